// Text services on POSIX: the ANSI code page is UTF-8, converted by hand to and from UTF-16;
// case mapping from a table of the common single-unit letter ranges.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "text/code_points.h"

namespace xvplat {
namespace {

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
    if (xv::IsHighSurrogate(code) && i < length && xv::IsLowSurrogate(units[i])) {
      code = xv::CombineSurrogates(code, units[i++]);
    } else if (xv::IsHighSurrogate(code) || xv::IsLowSurrogate(code)) {
      code = xv::kReplacementCharacter;
    }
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
  return written > INT32_MAX ? 0 : static_cast<int32_t>(written);
}

// A run of letters whose lower-case forms lie `delta` units above, or, for a paired run, whose
// capitals and small letters alternate (capital first).
struct CaseRange {
  unsigned short first;
  unsigned short last;
  int32_t delta;
  bool paired;
};

constexpr CaseRange kCaseRanges[] = {
    {0x0041, 0x005A, 32, false},   {0x00C0, 0x00D6, 32, false},  {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012F, 1, true},     {0x0132, 0x0137, 1, true},    {0x0139, 0x0148, 1, true},
    {0x014A, 0x0177, 1, true},     {0x0178, 0x0178, -121, false}, {0x0179, 0x017E, 1, true},
    {0x0181, 0x0181, 210, false},  {0x0182, 0x0185, 1, true},    {0x0186, 0x0186, 206, false},
    {0x0187, 0x0188, 1, true},     {0x0189, 0x018A, 205, false}, {0x018B, 0x018C, 1, true},
    {0x018E, 0x018E, 79, false},   {0x018F, 0x018F, 202, false}, {0x0190, 0x0190, 203, false},
    {0x0191, 0x0192, 1, true},     {0x0193, 0x0193, 205, false}, {0x0194, 0x0194, 207, false},
    {0x0196, 0x0196, 211, false},  {0x0197, 0x0197, 209, false}, {0x0198, 0x0199, 1, true},
    {0x019C, 0x019C, 211, false},  {0x019D, 0x019D, 213, false}, {0x019F, 0x019F, 214, false},
    {0x01A0, 0x01A5, 1, true},     {0x01A7, 0x01A8, 1, true},    {0x01A9, 0x01A9, 218, false},
    {0x01AC, 0x01AD, 1, true},     {0x01AE, 0x01AE, 218, false}, {0x01AF, 0x01B0, 1, true},
    {0x01B1, 0x01B2, 217, false},  {0x01B3, 0x01B6, 1, true},    {0x01B7, 0x01B7, 219, false},
    {0x01B8, 0x01B9, 1, true},     {0x01BC, 0x01BD, 1, true},    {0x01CD, 0x01DC, 1, true},
    {0x01DE, 0x01EF, 1, true},     {0x01F4, 0x01F5, 1, true},    {0x01F8, 0x021F, 1, true},
    {0x0222, 0x0233, 1, true},     {0x0246, 0x024F, 1, true},    {0x0243, 0x0243, -195, false},
    {0x01F6, 0x01F6, -97, false},  {0x023D, 0x023D, -163, false}, {0x0220, 0x0220, -130, false},
    {0x01A6, 0x01A6, 218, false},  {0x01F7, 0x01F7, -56, false}, {0x01C4, 0x01C4, 2, false},
    {0x01C7, 0x01C7, 2, false},    {0x01CA, 0x01CA, 2, false},   {0x01F1, 0x01F1, 2, false},
    {0x023A, 0x023A, 10795, false}, {0x023B, 0x023C, 1, true},   {0x023E, 0x023E, 10792, false},
    {0x2C7E, 0x2C7F, -10815, false}, {0x0241, 0x0242, 1, true},  {0x0244, 0x0244, 69, false},
    {0x0245, 0x0245, 71, false},   {0x0370, 0x0373, 1, true},    {0x0376, 0x0377, 1, true},
    {0x03FD, 0x03FF, -130, false}, {0x037F, 0x037F, 116, false}, {0x03CF, 0x03CF, 8, false},
    {0x03F9, 0x03F9, -7, false},   {0x03F7, 0x03F8, 1, true},    {0x03FA, 0x03FB, 1, true},
    {0x0386, 0x0386, 38, false},
    {0x0388, 0x038A, 37, false},   {0x038C, 0x038C, 64, false},  {0x038E, 0x038F, 63, false},
    {0x0391, 0x03A1, 32, false},   {0x03A3, 0x03AB, 32, false},  {0x03D8, 0x03EF, 1, true},
    {0x0400, 0x040F, 80, false},   {0x0410, 0x042F, 32, false},  {0x0460, 0x0481, 1, true},
    {0x048A, 0x04BF, 1, true},     {0x04C0, 0x04C0, 15, false},  {0x04C1, 0x04CE, 1, true},
    {0x04D0, 0x052F, 1, true},     {0x0531, 0x0556, 48, false},  {0x10A0, 0x10C5, 7264, false},
    {0x1E00, 0x1E95, 1, true},     {0x1EA0, 0x1EFF, 1, true},    {0x2160, 0x216F, 16, false},
    {0x24B6, 0x24CF, 26, false},   {0x2C00, 0x2C2F, 48, false},  {0xFF21, 0xFF3A, 32, false},
};

// Letters whose mapping has no way back: small letters without a capital of their own in the
// ranges above, and capitals whose small letter maps elsewhere.
struct OneWay {
  unsigned short from;
  unsigned short to;
};
constexpr OneWay kExtraUpper[] = {
    {0x00B5, 0x039C}, {0x0131, 0x0049}, {0x017F, 0x0053}, {0x01C5, 0x01C4}, {0x01C8, 0x01C7}, {0x01CB, 0x01CA},
    {0x01F2, 0x01F1}, {0x03C2, 0x03A3}, {0x03D0, 0x0392}, {0x03D1, 0x0398}, {0x03D5, 0x03A6}, {0x03D6, 0x03A0},
    {0x03F0, 0x039A}, {0x03F1, 0x03A1}, {0x03F5, 0x0395}};
constexpr OneWay kExtraLower[] = {{0x0130, 0x0069}, {0x01C5, 0x01C6}, {0x01C8, 0x01C9}, {0x01CB, 0x01CC},
                                  {0x01F2, 0x01F3}, {0x03F4, 0x03B8}, {0x1E9E, 0x00DF}};

unsigned short ToLowerUnit(unsigned short unit) {
  if (unit < 0x80) return unit >= 'A' && unit <= 'Z' ? static_cast<unsigned short>(unit + 32) : unit;
  for (const CaseRange& range : kCaseRanges) {
    if (unit < range.first || unit > range.last) continue;
    if (!range.paired) return static_cast<unsigned short>(unit + range.delta);
    return (unit - range.first) % 2 == 0 ? static_cast<unsigned short>(unit + 1) : unit;
  }
  for (const OneWay& extra : kExtraLower) {
    if (extra.from == unit) return extra.to;
  }
  return unit;
}

unsigned short ToUpperUnit(unsigned short unit) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? static_cast<unsigned short>(unit - 32) : unit;
  for (const CaseRange& range : kCaseRanges) {
    if (range.paired) {
      if (unit > range.first && unit <= range.last && (unit - range.first) % 2 == 1) {
        return static_cast<unsigned short>(unit - 1);
      }
    } else {
      int32_t capital = int32_t(unit) - range.delta;
      if (capital >= range.first && capital <= range.last) return static_cast<unsigned short>(capital);
    }
  }
  for (const OneWay& extra : kExtraUpper) {
    if (extra.from == unit) return extra.to;
  }
  return unit;
}

template <unsigned short (*Map)(unsigned short)>
void MapWide(unsigned short* units, size_t count) {
  for (size_t i = 0; i < count; ++i) units[i] = Map(units[i]);
}

template <unsigned short (*Map)(unsigned short)>
void MapNarrow(char* text, size_t count) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(text);
  int32_t length = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
  int32_t i = 0;
  while (i < length) {
    uint32_t code;
    int32_t size = xv::DecodeUtf8(bytes, i, length, &code);
    // Malformed bytes (decoded as U+FFFD) and four-byte characters stay as they are.
    if (code < 0xFFFF && code != xv::kReplacementCharacter) {
      unsigned char mapped[xv::kMaxUtf8Bytes];
      if (xv::EncodeUtf8(Map(static_cast<unsigned short>(code)), mapped) == size) {
        std::memcpy(bytes + i, mapped, size_t(size));
      }
    }
    i += size;
  }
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

void UpperCaseWide(unsigned short* units, size_t count) { MapWide<ToUpperUnit>(units, count); }
void LowerCaseWide(unsigned short* units, size_t count) { MapWide<ToLowerUnit>(units, count); }
void UpperCaseNarrow(char* text, size_t count) { MapNarrow<ToUpperUnit>(text, count); }
void LowerCaseNarrow(char* text, size_t count) { MapNarrow<ToLowerUnit>(text, count); }

int32_t CompareFoldedWide(const unsigned short* a, const unsigned short* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int32_t x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
    int32_t y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
    if (x != y) return x - y;
  }
  return 0;
}

}  // namespace xvplat
