// UTF-16 file names to UTF-8 through the code-page conversion, refusing unpaired surrogates:
// a guessed byte would name another file.
#include "text/wide_path.h"

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "text/code_page.h"
#include "xvbase/allocator.h"

namespace xv {

namespace {

constexpr int32_t kMaxBytesPerUnit = 3;  // a pair of units takes four bytes, a lone unit three
// Longer names could need more than 32 bits of bytes; no system takes a name near that long.
constexpr int32_t kMaxNameUnits = INT32_MAX / kMaxBytesPerUnit;

}  // namespace

WidePath::WidePath(const unsigned short* name) : m_Bytes(nullptr), m_Error(0) {
  if (name == nullptr) {
    Fail(EINVAL);
    return;
  }
  size_t units = 0;
  while (name[units] != 0) ++units;
  if (units > size_t(kMaxNameUnits)) {
    Fail(ENOMEM);
    return;
  }
  int32_t length = static_cast<int32_t>(units);
  int32_t bytes = WideToNarrow(kCodePageUtf8, name, length, nullptr, 0, kRefuseUnpairedSurrogates);
  if (bytes == 0 && length != 0) {
    Fail(EINVAL);  // an unpaired surrogate
    return;
  }
  m_Bytes = static_cast<char*>(MKallocI(static_cast<uint32_t>(bytes) + 1, MKA_AUTO));
  if (m_Bytes == nullptr) {
    Fail(ENOMEM);
    return;
  }
  if (bytes != 0) WideToNarrow(kCodePageUtf8, name, length, m_Bytes, bytes, kRefuseUnpairedSurrogates);
  m_Bytes[bytes] = 0;
}

WidePath::~WidePath() { MKfree(m_Bytes); }

void WidePath::Fail(int32_t error) {
  m_Error = error;
  xvplat::SetLastError(error);
}

}  // namespace xv
