// UTF-16 file names to UTF-8: strict conversion, since a guessed byte would name another file.
#include "io/wide_path.h"

#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "xvbase/allocator.h"

namespace xvio {

namespace {

constexpr uint32_t kMaxBytesPerUnit = 3;  // a pair of units takes four bytes, a lone unit three

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Writes the UTF-8 bytes of `name` into out (large enough); false at an unpaired surrogate.
bool Encode(const unsigned short* name, char* out) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
  for (const unsigned short* unit = name; *unit != 0; ++unit) {
    uint32_t code = *unit;
    if (IsHighSurrogate(code) && IsLowSurrogate(unit[1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit[1] - 0xDC00u);
      ++unit;
    } else if (IsHighSurrogate(code) || IsLowSurrogate(code)) {
      return false;
    }
    if (code < 0x80) {
      *bytes++ = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
      *bytes++ = static_cast<unsigned char>(0xC0 | (code >> 6));
      *bytes++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *bytes++ = static_cast<unsigned char>(0xE0 | (code >> 12));
      *bytes++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *bytes++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else {
      *bytes++ = static_cast<unsigned char>(0xF0 | (code >> 18));
      *bytes++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      *bytes++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *bytes++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    }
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
