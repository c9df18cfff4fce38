// Decimal digits of unsigned integers written two at a time from a table of the hundred pairs,
// which halves the divisions of a digit-by-digit loop; in bytes or in 16-bit units.
#ifndef XVBASE_TEXT_DECIMAL_DIGITS_H
#define XVBASE_TEXT_DECIMAL_DIGITS_H

#include <cstdint>
#include <cstring>

namespace xv {

template <class Char>
struct DigitPairs {
  Char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<Char>('0' + i / 10);
      text[2 * i + 1] = static_cast<Char>('0' + i % 10);
    }
  }
};

template <class Char>
inline constexpr DigitPairs<Char> kDigitPairs{};

template <class Char, class Value>
inline Char* WritePairsBackward(Char* end, Value value) {
  while (value >= 100) {
    Value rest = value / 100;
    end -= 2;
    std::memcpy(end, kDigitPairs<Char>.text + 2 * (value - rest * 100), 2 * sizeof(Char));
    value = rest;
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs<Char>.text + 2 * value, 2 * sizeof(Char));
  } else {
    *--end = static_cast<Char>('0' + value);
  }
  return end;
}

// Writes the digits of value so that they end just before `end` (at least one digit, no leading
// zeros) and returns where they start. The room before end holds at least 20 characters. Values
// that fit 32 bits take the cheaper 32-bit divisions.
template <class Char>
inline Char* WriteDecimalBackward(Char* end, uint64_t value) {
  return value <= UINT32_MAX ? WritePairsBackward(end, static_cast<uint32_t>(value)) : WritePairsBackward(end, value);
}

}  // namespace xv

#endif
