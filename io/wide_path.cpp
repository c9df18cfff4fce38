// UTF-16 file names to UTF-8: strict conversion, since a guessed byte would name another file.
#include "io/wide_path.h"

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "text/code_points.h"
#include "xvbase/allocator.h"

namespace xvio {

namespace {

constexpr uint32_t kMaxBytesPerUnit = 3;  // a pair of units takes four bytes, a lone unit three

// Writes the UTF-8 bytes of `name` into out (large enough); false at an unpaired surrogate.
bool Encode(const unsigned short* name, char* out) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  for (const unsigned short* unit = name; *unit != 0; ++unit) {
    uint32_t code = *unit;
    if (xv::IsHighSurrogate(code) && xv::IsLowSurrogate(unit[1])) {
      code = xv::CombineSurrogates(code, unit[1]);
      ++unit;
    } else if (xv::IsHighSurrogate(code) || xv::IsLowSurrogate(code)) {
      return false;
    }
    bytes += xv::EncodeUtf8(code, bytes);
  }
  *bytes = 0;
  return true;
}

}  // namespace

WidePath::WidePath(const unsigned short* name) : m_Bytes(nullptr) {
  if (name == nullptr) {
    xvplat::SetLastError(EINVAL);
    return;
  }
  size_t units = 0;
  while (name[units] != 0) ++units;
  size_t size = units * kMaxBytesPerUnit + 1;
  if (size > UINT32_MAX) {
    xvplat::SetLastError(ENOMEM);
    return;
  }
  m_Bytes = static_cast<char*>(MKallocI(static_cast<uint32_t>(size), MKA_AUTO));
  if (m_Bytes == nullptr) {
    xvplat::SetLastError(ENOMEM);
  } else if (!Encode(name, m_Bytes)) {
    MKfree(m_Bytes);
    m_Bytes = nullptr;
    xvplat::SetLastError(EINVAL);
  }
}

WidePath::~WidePath() { MKfree(m_Bytes); }

}  // namespace xvio
