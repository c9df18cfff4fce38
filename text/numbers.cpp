// The number parsers: one pass over the characters, the same code for bytes and wide units.
#include "xvbase/numbers.h"

// a2double's result depends on every product being rounded before it is added; the build turns
// off fused multiply-adds for the library (-ffp-contract=off), whatever the target offers.

namespace {

constexpr int32_t kUnbounded = INT32_MAX;
constexpr int kIntDigits = 10;
constexpr int kInt64Digits = 20;
constexpr int kInt64NegativeDigits = 19;
constexpr int kExponentDigits = 3;

template <class Unit>
bool IsDigit(Unit c) {
  return c >= '0' && c <= '9';
}

// Tab to carriage return (9 to 13) and the space, as bits of a word indexed by the character.
constexpr uint64_t kSpaces = 0x3Eull << 8 | 1ull << ' ';

template <class Unit>
bool IsSpace(Unit c) {
  return static_cast<uint32_t>(c) <= ' ' && (kSpaces >> c & 1) != 0;  // negative chars wrap high
}

// The reading position over a text of a known (or unbounded) length.
template <class Unit>
struct Reader {
  const Unit* text;
  int32_t length;
  int32_t i = 0;

  bool More() const { return i < length; }
  bool At(char c) const { return i < length && text[i] == static_cast<Unit>(c); }
  bool AtDigit() const { return i < length && IsDigit(text[i]); }
  int Digit() { return text[i++] - '0'; }
};

// White space and a sign. False when the text ends there; `count` then holds the result.
template <class Unit>
bool Start(Reader<Unit>& r, bool& negative, int32_t* count) {
  if (r.length < 0) r.length = kUnbounded;
  negative = false;
  while (r.More() && IsSpace(r.text[r.i])) ++r.i;
  if (r.More()) {  // the sign is taken without a branch: signed and unsigned numbers mix freely
    negative = r.text[r.i] == '-';
    r.i += negative | (r.text[r.i] == '+');
  }
  if (r.More()) return true;
  if (count != nullptr) *count = -r.i;
  return false;
}

template <class Unit, class Value>
Value ParseInteger(const Unit* text, int32_t length, int32_t* count, int maxDigits, int maxNegativeDigits) {
  Reader<Unit> r{text, length};
  bool negative;
  if (!Start(r, negative, count)) return 0;
  int32_t first = r.i;
  while (r.At('0')) ++r.i;
  // One bound for the digit loop: the end of the text or the last digit that is read.
  int32_t most = negative ? maxNegativeDigits : maxDigits;
  int32_t end = r.length - r.i > most ? r.i + most : r.length;
  Value value = 0;
  for (; r.i < end; ++r.i) {
    Value digit = static_cast<Value>(r.text[r.i]) - '0';  // characters below '0' wrap to large values
    if (digit > 9) break;
    value = value * 10 + digit;
  }
  if (negative) value = 0 - value;
  if (count != nullptr) *count = r.i > first ? r.i : -r.i;
  return value;
}

template <class Unit>
double ParseDouble(const Unit* text, int32_t length, int32_t* count) {
  Reader<Unit> r{text, length};
  bool negative;
  if (!Start(r, negative, count)) return negative ? -0.0 : 0.0;
  bool number = false;
  double value = 0.0;
  while (r.AtDigit()) {
    value = value * 10.0 + r.Digit();
    number = true;
  }
  if (r.At('.')) {
    ++r.i;
    number = true;
    double scale = 0.1;
    while (r.AtDigit()) {
      value = value + r.Digit() * scale;
      scale = scale / 10.0;
    }
  }
  if (number && (r.At('e') || r.At('E') || r.At('d') || r.At('D'))) {
    ++r.i;
    bool negativeExponent = false;
    if (r.At('-') || r.At('+')) negativeExponent = r.text[r.i++] == '-';
    while (r.At('0')) ++r.i;
    int exponent = 0;
    for (int n = kExponentDigits; n > 0 && r.AtDigit(); --n) exponent = exponent * 10 + r.Digit();
    for (; exponent > 0; --exponent) value = negativeExponent ? value / 10.0 : value * 10.0;
  }
  if (negative) value = -value;
  if (count != nullptr) *count = number ? r.i : -r.i;
  return value;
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
