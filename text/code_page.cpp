// The code-page conversion: UTF-8 to and from UTF-16 with surrogate pairs, replacement of
// malformed input, and the measuring and room rules of the system's conversions. ASCII stretches
// go in blocks; other text one character at a time until a block's worth of ASCII follows, so
// that text without long ASCII stretches pays for no block tests.
#include "text/code_page.h"

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "text/ascii_blocks.h"
#include "text/code_points.h"

namespace xv {
namespace {

constexpr int64_t kFailed = -1;

bool KnownCodePage(uint32_t codePage) { return codePage == kCodePageAnsi || codePage == kCodePageUtf8; }

// Ends a conversion with the system error number `error`.
int64_t Stop(int32_t error) {
  xvplat::SetLastError(error);
  return kFailed;
}

// Runs a conversion from `source` into `out` (null, or a room of 0: measure only) and returns the
// characters written or measured, or kFailed. `character(i, written, measuring)` converts the
// character at source[i], stores it unless measuring, moves i and written past it and returns
// its code point, or kFailed with the last error set.
template <class From, class To, class Character>
int64_t Convert(const From* source, int32_t length, To* out, int32_t room, Character character) {
  bool measuring = out == nullptr || room == 0;
  int64_t written = 0;
  int32_t i = 0;
  while (i < length) {
    int64_t ascii = measuring ? SkipAscii(source + i, length - i)
                              : CopyAscii(out + written, source + i, std::min<int64_t>(length - i, room - written));
    if (ascii != 0) {
      i += static_cast<int32_t>(ascii);
      written += ascii;
      continue;
    }
    for (int32_t asciiRun = 0; i < length && asciiRun < kAsciiBlock;) {
      int64_t code = character(i, written, measuring);
      if (code == kFailed) return kFailed;
      asciiRun = code < 0x80 ? asciiRun + 1 : 0;
    }
  }
  return written;
}

int32_t Utf8ToUtf16(const unsigned char* text, int32_t length, unsigned short* units, int32_t room) {
  int64_t written = Convert(text, length, units, room, [&](int32_t& i, int64_t& at, bool measuring) -> int64_t {
    uint32_t code;
    i += DecodeUtf8(text, i, length, &code);
    int32_t count = code >= kFirstSupplementary ? 2 : 1;
    if (!measuring) {
      if (at + count > room) return Stop(ERANGE);
      if (count == 2) {
        uint32_t offset = code - kFirstSupplementary;
        units[at] = static_cast<unsigned short>(kHighSurrogateFirst | (offset >> 10));
        units[at + 1] = static_cast<unsigned short>(kLowSurrogateFirst | (offset & 0x3FF));
      } else {
        units[at] = static_cast<unsigned short>(code);
      }
    }
    at += count;
    return code;
  });
  return written == kFailed ? 0 : static_cast<int32_t>(written);
}

int32_t Utf16ToUtf8(const unsigned short* units, int32_t length, unsigned char* text, int32_t room,
                    bool refuseUnpaired) {
  int64_t written = Convert(units, length, text, room, [&](int32_t& i, int64_t& at, bool measuring) -> int64_t {
    uint32_t code = units[i++];
    if (IsHighSurrogate(code) && i < length && IsLowSurrogate(units[i])) {
      code = CombineSurrogates(code, units[i++]);
    } else if (IsHighSurrogate(code) || IsLowSurrogate(code)) {
      if (refuseUnpaired) return Stop(EINVAL);
      code = kReplacementCharacter;
    }
    int32_t count = Utf8Length(code);
    if (!measuring) {
      if (at + count > room) return Stop(ERANGE);
      EncodeUtf8(code, text + at);  // writes exactly `count` bytes
    }
    at += count;
    return code;
  });
  return written == kFailed || written > INT32_MAX ? 0 : static_cast<int32_t>(written);
}

}  // namespace

int32_t NarrowToWide(uint32_t codePage, const char* text, int32_t length, unsigned short* units, int32_t room) {
  if (!KnownCodePage(codePage)) {
    xvplat::SetLastError(EINVAL);
    return 0;
  }
  return Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text), length, units, room);
}

int32_t WideToNarrow(uint32_t codePage, const unsigned short* units, int32_t length, char* text, int32_t room,
                     uint32_t flags) {
  if (!KnownCodePage(codePage)) {
    xvplat::SetLastError(EINVAL);
    return 0;
  }
  return Utf16ToUtf8(units, length, reinterpret_cast<unsigned char*>(text), room,
                     (flags & kRefuseUnpairedSurrogates) != 0);
}

}  // namespace xv
