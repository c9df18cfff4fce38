// Decimal digits of unsigned integers written two at a time from a table of the hundred pairs,
// which halves the divisions of a digit-by-digit loop.
#ifndef XVBASE_TEXT_DECIMAL_DIGITS_H
#define XVBASE_TEXT_DECIMAL_DIGITS_H

#include <cstdint>
#include <cstring>

namespace xv {

struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};

inline constexpr DigitPairs kDigitPairs{};

// Writes the digits of value so that they end just before `end` (at least one digit, no leading
// zeros) and returns where they start. The room before end holds at least 20 characters.
template <class Value>
inline char* WritePairsBackward(char* end, Value value) {
  while (value >= 100) {
    Value rest = value / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * (value - rest * 100), 2);
    value = rest;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs.text + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

// Values that fit 32 bits take the cheaper 32-bit divisions.
inline char* WriteDecimalBackward(char* end, uint64_t value) {
  return value <= UINT32_MAX ? WritePairsBackward(end, static_cast<uint32_t>(value)) : WritePairsBackward(end, value);
}

}  // namespace xv

#endif
