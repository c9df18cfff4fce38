// Case mapping through two-level delta tables generated from the Unicode data: two loads a unit,
// no search; runs of ASCII by arithmetic on whole words.
#include "text/case_mapping.h"

#include <cstring>

#include "text/code_points.h"

namespace xv {
namespace {

#include "text/case_tables.inc"

inline uint32_t MapUnit(const uint8_t* index, uint32_t unit) {
  uint32_t slot = (uint32_t(index[unit >> kCaseBlockShift]) << kCaseBlockShift) | (unit & kCaseBlockMask);
  return (unit + kCaseDeltas[slot]) & 0xFFFF;
}

constexpr unsigned kAsciiLetters = 26;
constexpr int kAsciiCaseDistance = 'a' - 'A';
constexpr uint64_t kLanes = 0x0001000100010001ull;  // one in each unit of a 64-bit word
constexpr uint64_t kNonAscii = kLanes * 0xFF80;     // the bits that make a unit non-ASCII
constexpr size_t kRunWords = 4;
constexpr size_t kRun = kRunWords * sizeof(uint64_t) / sizeof(unsigned short);  // units per run

// ASCII letters from First move by Shift, as the tables would move them; other units stay.
template <unsigned short First, int Shift>
inline unsigned short MapAscii(unsigned short unit) {
  bool letter = static_cast<unsigned short>(unit - First) < kAsciiLetters;
  return static_cast<unsigned short>(unit + (letter ? Shift : 0));
}

// The same for four ASCII units in a word at once: adding 0x80 - First sets a unit's bit 7 from
// First on, adding 0x80 - (First + 26) from past the last letter; the units never carry into one
// another. The letters then move by the case distance, 0x20, in their own units.
template <unsigned short First, int Shift>
inline uint64_t MapAsciiWord(uint64_t word) {
  uint64_t fromFirst = word + kLanes * (0x80 - First);
  uint64_t pastLast = word + kLanes * (0x80 - (First + kAsciiLetters));
  uint64_t moves = ((fromFirst & ~pastLast) & (kLanes * 0x80)) >> 2;
  return Shift < 0 ? word - moves : word + moves;
}

// Runs of ASCII, the common case, map a word at a time; other runs go through the tables.
template <unsigned short First, int Shift>
void MapWide(const uint8_t* index, unsigned short* units, size_t count) {
  static_assert(Shift == kAsciiCaseDistance || Shift == -kAsciiCaseDistance, "ASCII letters move by 0x20");
  size_t i = 0;
  for (; i + kRun <= count; i += kRun) {
    uint64_t words[kRunWords];
    std::memcpy(words, units + i, sizeof words);
    uint64_t any = 0;
    for (uint64_t word : words) any |= word;
    if ((any & kNonAscii) == 0) {
      for (uint64_t& word : words) word = MapAsciiWord<First, Shift>(word);
      std::memcpy(units + i, words, sizeof words);
    } else {
      for (size_t k = i; k < i + kRun; ++k) units[k] = static_cast<unsigned short>(MapUnit(index, units[k]));
    }
  }
  for (; i < count; ++i) units[i] = static_cast<unsigned short>(MapUnit(index, units[i]));
}

template <unsigned short First, int Shift>
void MapNarrow(const uint8_t* index, char* text, size_t count) {
  unsigned char* bytes = reinterpret_cast<unsigned char*>(text);
  int32_t length = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
  int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      bytes[i] = static_cast<unsigned char>(MapAscii<First, Shift>(bytes[i]));
      ++i;
      continue;
    }
    uint32_t code;
    int32_t size = DecodeUtf8(bytes, i, length, &code);
    // Malformed bytes decode as U+FFFD, which maps to itself, so they are never rewritten.
    if (code < kFirstSupplementary) {
      uint32_t mapped = MapUnit(index, code);
      if (mapped != code && Utf8Length(mapped) == size) EncodeUtf8(mapped, bytes + i);
    }
    i += size;
  }
}

}  // namespace

void UpperCaseWide(unsigned short* units, size_t count) {
  MapWide<'a', -kAsciiCaseDistance>(kUpperCaseIndex, units, count);
}
void LowerCaseWide(unsigned short* units, size_t count) {
  MapWide<'A', kAsciiCaseDistance>(kLowerCaseIndex, units, count);
}
void UpperCaseNarrow(char* text, size_t count) {
  MapNarrow<'a', -kAsciiCaseDistance>(kUpperCaseIndex, text, count);
}
void LowerCaseNarrow(char* text, size_t count) {
  MapNarrow<'A', kAsciiCaseDistance>(kLowerCaseIndex, text, count);
}

int32_t CompareFoldedWide(const unsigned short* a, const unsigned short* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    int32_t x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
    int32_t y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
    if (x != y) return x - y;
  }
  return 0;
}

}  // namespace xv
