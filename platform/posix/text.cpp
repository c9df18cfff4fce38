// Text services on POSIX: the ANSI code page is UTF-8, converted by hand to and from UTF-16.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "text/code_points.h"

namespace xvplat {
namespace {

// Converts text between UTF-8 and UTF-16. Both entry points refuse an unknown code page with
// EINVAL, then hand over to a converter that walks exactly length input units and neither seeks
// nor adds a terminator. Without an output buffer or with zero room it only counts, so a caller
// can measure first and convert second.
constexpr uint64_t kHighBits = 0x8080808080808080ull;

bool KnownCodePage(uint32_t codePage) { return codePage == kCodePageAnsi || codePage == kCodePageUtf8; }

int32_t Utf8ToUtf16(const unsigned char* text, int32_t length, unsigned short* units, int32_t room) {
  bool measuring = units == nullptr || room == 0;
  int64_t written = 0;
  int32_t i = 0;
  while (i < length) {
    // ASCII runs move eight bytes at a time.
    if (length - i >= 8) {
      uint64_t word;
      std::memcpy(&word, text + i, 8);
      if ((word & kHighBits) == 0) {
        if (!measuring) {
          // Eight ASCII bytes need eight units, so the text cannot fit; the break leaves i below
          // length, which reports ERANGE after the loop.
          if (written + 8 > room) break;
          for (int k = 0; k < 8; ++k) units[written + k] = text[i + k];
        }
        written += 8;
        i += 8;
        continue;
      }
    }
    uint32_t code;
    int32_t size = xv::DecodeUtf8(text, i, length, &code);
    int32_t count = code >= xv::kFirstSupplementary ? 2 : 1;
    if (!measuring) {
      if (written + count > room) break;
      if (count == 2) {
        // U+1F600 less 0x10000 is 0xF600: the upper ten bits give 0xD83D, the lower ten 0xDE00.
        code -= xv::kFirstSupplementary;
        units[written] = static_cast<unsigned short>(xv::kHighSurrogateFirst | (code >> 10));
        units[written + 1] = static_cast<unsigned short>(xv::kLowSurrogateFirst | (code & 0x3FF));
      } else {
        units[written] = static_cast<unsigned short>(code);
      }
    }
    written += count;
    i += size;
  }
  if (i < length) {
    SetLastError(ERANGE);
    return 0;
  }
  return static_cast<int32_t>(written);
}

int32_t Utf16ToUtf8(const unsigned short* units, int32_t length, unsigned char* text, int32_t room) {
  bool measuring = text == nullptr || room == 0;
  int64_t written = 0;
  int32_t i = 0;
  while (i < length) {
    uint32_t code = units[i++];
    // Checking i first keeps a high surrogate at the very end from reading past the input;
    // unpaired, it becomes the replacement character.
    if (xv::IsHighSurrogate(code) && i < length && xv::IsLowSurrogate(units[i])) {
      code = xv::CombineSurrogates(code, units[i++]);
    } else if (xv::IsHighSurrogate(code) || xv::IsLowSurrogate(code)) {
      code = xv::kReplacementCharacter;
    }
    // Encoding into a local buffer first means that a character is written whole or not at all.
    unsigned char bytes[xv::kMaxUtf8Bytes];
    int32_t count = xv::EncodeUtf8(code, bytes);
    if (!measuring) {
      if (written + count > room) {
        SetLastError(ERANGE);
        return 0;
      }
      std::memcpy(text + written, bytes, size_t(count));
    }
    written += count;
  }
  // One unit can grow to three bytes, hence the 64-bit count.
  return written > INT32_MAX ? 0 : static_cast<int32_t>(written);
}

}  // namespace

int32_t NarrowToWide(uint32_t codePage, const char* text, int32_t length, unsigned short* units, int32_t room) {
  if (!KnownCodePage(codePage)) {
    SetLastError(EINVAL);
    return 0;
  }
  return Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text), length, units, room);
}

int32_t WideToNarrow(uint32_t codePage, const unsigned short* units, int32_t length, char* text, int32_t room) {
  if (!KnownCodePage(codePage)) {
    SetLastError(EINVAL);
    return 0;
  }
  return Utf16ToUtf8(units, length, reinterpret_cast<unsigned char*>(text), room);
}

}  // namespace xvplat
