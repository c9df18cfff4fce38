// Code points between UTF-16 and UTF-8: the surrogate ranges and the UTF-8 encoding of one code
// point, shared by the text converters and the file-name conversion.
#ifndef XVBASE_TEXT_CODE_POINTS_H
#define XVBASE_TEXT_CODE_POINTS_H

#include <cstdint>

namespace xv {

constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;
constexpr uint32_t kFirstSupplementary = 0x10000;  // first code point that needs a surrogate pair
constexpr int32_t kMaxUtf8Bytes = 4;                // bytes of the longest UTF-8 sequence

inline bool IsHighSurrogate(uint32_t unit) { return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast; }

inline bool IsLowSurrogate(uint32_t unit) { return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast; }

// The code point of a high surrogate followed by a low one.
inline uint32_t CombineSurrogates(uint32_t high, uint32_t low) {
  return kFirstSupplementary + ((high - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
}

// Writes the UTF-8 sequence of code (at most U+10FFFF) into bytes, which has room for
// kMaxUtf8Bytes, and returns its length: 1 to 4.
inline int32_t EncodeUtf8(uint32_t code, unsigned char* bytes) {
  if (code < 0x80) {
    bytes[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < kFirstSupplementary) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
  bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
  bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 4;
}

}  // namespace xv

#endif
