// Code points between UTF-16 and UTF-8: the surrogate ranges and the UTF-8 encoding and strict
// decoding of one code point, shared by the text converters, formatting, case mapping and the
// file-name conversion.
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
constexpr uint32_t kReplacementCharacter = 0xFFFD;  // stands for malformed or unpaired input

inline bool IsHighSurrogate(uint32_t unit) { return unit >= kHighSurrogateFirst && unit <= kHighSurrogateLast; }

inline bool IsLowSurrogate(uint32_t unit) { return unit >= kLowSurrogateFirst && unit <= kLowSurrogateLast; }

// The code point of a high surrogate followed by a low one.
inline uint32_t CombineSurrogates(uint32_t high, uint32_t low) {
  return kFirstSupplementary + ((high - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
}

// Bytes of the UTF-8 sequence of code (at most U+10FFFF): 1 to 4.
inline int32_t Utf8Length(uint32_t code) { return code < 0x80 ? 1 : code < 0x800 ? 2 : code < kFirstSupplementary ? 3 : 4; }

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

// Decodes one UTF-8 sequence at text[i] (i < length) into a code point and returns its byte
// count. Malformed input (overlong forms, encoded surrogates, values above U+10FFFF, a missing
// continuation) yields U+FFFD for its longest valid-looking start, at least one byte. A zero byte
// is never taken as a continuation, so a terminated text is not read past its terminator.
inline int32_t DecodeUtf8(const unsigned char* text, int32_t i, int32_t length, uint32_t* code) {
  unsigned char lead = text[i];
  int32_t size;
  uint32_t value;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *code = kReplacementCharacter;
    return 1;
  }
  int32_t used = 1;
  for (; used < size; ++used) {
    if (i + used >= length) break;
    unsigned char next = text[i + used];
    if (used == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) break;
    value = (value << 6) | (next & 0x3F);
  }
  *code = used == size ? value : kReplacementCharacter;
  return used;
}

}  // namespace xv

#endif
