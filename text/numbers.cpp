// The number parsers: one pass over the characters, the same code for bytes and wide units. The
// common shape, a number right at the start, goes straight to the digits; narrow texts read
// runs of eight digits as one word.
#include "xvbase/numbers.h"

#include <cstring>

// a2double's result depends on every product being rounded before it is added; the build turns
// off fused multiply-adds for the library (-ffp-contract=off), whatever the target offers.

namespace {

constexpr int32_t kUnbounded = INT32_MAX;
constexpr int kIntDigits = 10;
constexpr int kInt64Digits = 20;
constexpr int kInt64NegativeDigits = 19;
constexpr int kExponentDigits = 3;
constexpr int kWordDigits = 8;

template <class Unit>
bool IsDigit(Unit c) {
  return c >= '0' && c <= '9';
}

// The digit's value, or a value above 9 for any other character (those below '0' wrap).
template <class Unit>
uint32_t DigitOf(Unit c) {
  return static_cast<uint32_t>(c) - '0';
}

// Tab to carriage return (9 to 13) and the space, as bits of a word indexed by the character.
constexpr uint64_t kSpaces = 0x3Eull << 8 | 1ull << ' ';

template <class Unit>
bool IsSpace(Unit c) {
  return static_cast<uint32_t>(c) <= ' ' && (kSpaces >> c & 1) != 0;  // negative chars wrap high
}

// The value of eight digit characters read as one little-endian word, when all eight are digits.
[[gnu::always_inline]] inline bool EightDigits(const char* text, uint32_t* value) {
  uint64_t word;
  std::memcpy(&word, text, sizeof word);
  constexpr uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0ull;
  constexpr uint64_t kDigitNibble = 0x3030303030303030ull;
  constexpr uint64_t kPastNine = 0x0606060606060606ull;  // pushes ':' to '?' out of the 0x30 row
  // A byte is a digit when its high nibble is 3 and stays 3 once 6 is added; a carry out of a
  // byte of F0-FF spoils only bytes after a non-digit, which the test fails anyway.
  if ((((word & kHighNibbles) ^ kDigitNibble) | (((word + kPastNine) & kHighNibbles) ^ kDigitNibble)) != 0) return false;
  // The first character is the most significant digit: pairs, then fours, then all eight.
  uint64_t digits = word & 0x0F0F0F0F0F0F0F0Full;
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FFull;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFFull;
  digits = (digits * 10000 + (digits >> 32)) & 0xFFFFFFFFull;
  *value = static_cast<uint32_t>(digits);
  return true;
}

constexpr uint32_t kWordScale = 100000000;  // 10^8, the scale of eight digits

// Reads at most `most` digits from text[i] (before `length`) into value, modulo the width of
// Value; advances i past them. Short numbers end within the first digits, read one at a time;
// longer ones go on eight at a time, from a text of a known length only (`counted`): a
// terminated one may end right after its terminator.
template <class Unit, class Value>
[[gnu::always_inline]] inline Value ReadDigits(const Unit* text, int32_t length, bool counted, int32_t& i, int most,
                                               Value value) {
  int32_t end = length - i > most ? i + most : length;
  if (i < end) {
    uint32_t digit = DigitOf(text[i]);
    if (digit > 9) return value;
    value = value * 10 + digit;
    ++i;
  }
  if constexpr (sizeof(Unit) == 1) {
    uint32_t eight;
    // Three single characters decide first whether the word can be all digits, so that numbers
    // of two to six digits do not pay for a word that fails.
    while (counted && end - i >= kWordDigits && DigitOf(text[i]) <= 9 && DigitOf(text[i + 3]) <= 9 &&
           DigitOf(text[i + 7]) <= 9 && EightDigits(text + i, &eight)) {
      value = value * kWordScale + eight;
      i += kWordDigits;
    }
  }
  for (; i < end; ++i) {
    uint32_t digit = DigitOf(text[i]);
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  return value;
}

// White space and a sign from text[0]. False when the text ends there; `count` then holds the
// result.
template <class Unit>
[[gnu::always_inline]] inline bool Start(const Unit* text, int32_t length, int32_t& i, bool& negative, int32_t* count) {
  negative = false;
  while (i < length && IsSpace(text[i])) ++i;
  if (i < length) {  // the sign is taken without a branch: signed and unsigned numbers mix freely
    negative = text[i] == '-';
    i += negative | (text[i] == '+');
  }
  if (i < length) return true;
  if (count != nullptr) *count = -i;
  return false;
}

// Any other shape: white space, a sign, leading zeros.
template <class Unit, class Value>
[[gnu::noinline]] Value ParseIntegerInFull(const Unit* text, int32_t length, bool counted, int32_t* count, int maxDigits,
                                            int maxNegativeDigits) {
  int32_t i = 0;
  bool negative;
  if (!Start(text, length, i, negative, count)) return 0;
  int32_t first = i;
  while (i < length && text[i] == static_cast<Unit>('0')) ++i;
  Value value = ReadDigits<Unit, Value>(text, length, counted, i, negative ? maxNegativeDigits : maxDigits, 0);
  if (negative) value = 0 - value;
  if (count != nullptr) *count = i > first ? i : -i;
  return value;
}

// The digits of a number whose first digit (1-9) is at `at`, after a minus when `minus` is set.
// Called with constants for both, so that the count depends on the branches that led here (which
// the processor predicts) and not on the characters loaded: the caller's next number can start
// before these are read.
template <class Unit, class Value>
[[gnu::always_inline]] inline Value CommonShape(const Unit* text, int32_t length, bool counted, int32_t* count,
                                                int32_t at, bool minus, int most) {
  int32_t i = at + 1;
  Value value = ReadDigits<Unit, Value>(text, length, counted, i, most - 1, DigitOf(text[at]));
  if (count != nullptr) *count = i;
  return minus ? 0 - value : value;
}

template <class Unit, class Value>
Value ParseInteger(const Unit* text, int32_t length, int32_t* count, int maxDigits, int maxNegativeDigits) {
  bool counted = length >= 0;
  if (!counted) length = kUnbounded;
  // The common shapes first: a number right at the start or after the one space that separates
  // it from the one before, with or without a minus, without leading zeros.
  if (__builtin_expect(length > 2, 1)) {
    auto nonZeroDigit = [&](int32_t at) { return DigitOf(text[at]) - 1 <= 8; };
    if (text[0] == static_cast<Unit>(' ')) {
      if (text[1] == static_cast<Unit>('-')) {
        if (nonZeroDigit(2)) return CommonShape<Unit, Value>(text, length, counted, count, 2, true, maxNegativeDigits);
      } else if (nonZeroDigit(1)) {
        return CommonShape<Unit, Value>(text, length, counted, count, 1, false, maxDigits);
      }
    } else if (text[0] == static_cast<Unit>('-')) {
      if (nonZeroDigit(1)) return CommonShape<Unit, Value>(text, length, counted, count, 1, true, maxNegativeDigits);
    } else if (nonZeroDigit(0)) {
      return CommonShape<Unit, Value>(text, length, counted, count, 0, false, maxDigits);
    }
  } else if (length == 0) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  return ParseIntegerInFull<Unit, Value>(text, length, counted, count, maxDigits, maxNegativeDigits);
}

// The fraction's digit scales, 0.1 and then each the one before divided by 10, as the parser
// makes them one after the other: the table holds the same doubles, so the products do not
// wait on a division each. Past the table the scale has reached 0 and stays there.
constexpr int kScaleCount = 400;
struct FractionScales {
  double scale[kScaleCount];
  constexpr FractionScales() : scale() {
    double s = 0.1;
    for (int k = 0; k < kScaleCount; ++k) {
      scale[k] = s;
      s = s / 10.0;
    }
  }
};
constexpr FractionScales kFractionScales{};
static_assert(kFractionScales.scale[kScaleCount - 1] == 0.0, "the scales reach zero inside the table");

// The number from text[i] on, after white space and sign (`negative`); i is a constant where
// the caller's branches found the shape, so that the count follows predicted branches.
template <class Unit>
[[gnu::always_inline]] inline double DoubleFrom(const Unit* text, int32_t length, int32_t i, bool negative,
                                               int32_t* count) {
  bool number = false;
  double value = 0.0;
  for (uint32_t digit; i < length && (digit = DigitOf(text[i])) <= 9; ++i) {
    value = value * 10.0 + digit;
    number = true;
  }
  if (i < length && text[i] == '.') {
    ++i;
    number = true;
    int32_t k = 0;
    for (uint32_t digit; i < length && (digit = DigitOf(text[i])) <= 9; ++i, ++k) {
      value = value + digit * (k < kScaleCount ? kFractionScales.scale[k] : 0.0);
    }
  }
  if (number && i < length && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    ++i;
    bool negativeExponent = false;
    if (i < length && (text[i] == '-' || text[i] == '+')) negativeExponent = text[i++] == '-';
    while (i < length && text[i] == '0') ++i;
    int exponent = 0;
    for (int n = kExponentDigits; n > 0 && i < length && IsDigit(text[i]); --n) exponent = exponent * 10 + (text[i++] - '0');
    for (; exponent > 0; --exponent) value = negativeExponent ? value / 10.0 : value * 10.0;
  }
  if (negative) value = -value;
  if (count != nullptr) *count = number ? i : -i;
  return value;
}

template <class Unit>
[[gnu::noinline]] double DoubleInFull(const Unit* text, int32_t length, int32_t* count) {
  int32_t i = 0;
  bool negative;
  if (!Start(text, length, i, negative, count)) return negative ? -0.0 : 0.0;
  return DoubleFrom(text, length, i, negative, count);
}

template <class Unit>
double ParseDouble(const Unit* text, int32_t length, int32_t* count) {
  if (length < 0) length = kUnbounded;
  // The common shapes first, as for the integers: a digit at the start or after one space, with
  // or without a minus.
  if (__builtin_expect(length > 2, 1)) {
    if (DigitOf(text[0]) <= 9) return DoubleFrom(text, length, 0, false, count);
    if (text[0] == static_cast<Unit>(' ')) {
      if (DigitOf(text[1]) <= 9) return DoubleFrom(text, length, 1, false, count);
      if (text[1] == static_cast<Unit>('-') && DigitOf(text[2]) <= 9) return DoubleFrom(text, length, 2, true, count);
    } else if (text[0] == static_cast<Unit>('-') && DigitOf(text[1]) <= 9) {
      return DoubleFrom(text, length, 1, true, count);
    }
  }
  return DoubleInFull(text, length, count);
}

}  // namespace

int32_t a2int(const char* text, int32_t length, int32_t* count) {
  return static_cast<int32_t>(ParseInteger<char, uint32_t>(text, length, count, kIntDigits, kIntDigits));
}

int32_t a2int(const unsigned short* text, int32_t length, int32_t* count) {
  return static_cast<int32_t>(ParseInteger<unsigned short, uint32_t>(text, length, count, kIntDigits, kIntDigits));
}

int64_t a2int64xv(const char* text, int32_t length, int32_t* count) {
  return static_cast<int64_t>(
      ParseInteger<char, uint64_t>(text, length, count, kInt64Digits, kInt64NegativeDigits));
}

double a2double(const char* text, int32_t length, int32_t* count) { return ParseDouble(text, length, count); }

double a2double(const unsigned short* text, int32_t length, int32_t* count) {
  return ParseDouble(text, length, count);
}
