// The number parsers over arbitrary texts and lengths, narrow and wide. Checked against a
// reference that follows the parsing rules one step at a time: value and count (bit for bit for
// doubles), the count within the length, the sign rule of the count (a count of 0 or less means
// no number and the value 0), narrow and wide alike, a terminated text read as its own length,
// and no read past the given length (the texts sit in buffers of exactly that size).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "xvbase/numbers.h"

namespace {

constexpr int32_t kUnbounded = 0x7FFFFFFF;

template <class Unit>
bool IsSpace(Unit c) {
  return (c >= 9 && c <= 13) || c == 32;
}

template <class Unit>
bool IsDigit(Unit c) {
  return c >= '0' && c <= '9';
}

template <class Unit>
struct Cursor {
  const Unit* text;
  int32_t length;
  int32_t i = 0;
  bool AtEnd() const { return i >= length || (length == kUnbounded && text[i] == 0); }
  Unit Peek() const { return text[i]; }
};

// Skips white space and one sign; false when the text ends first (count already set).
template <class Unit>
bool Start(Cursor<Unit>& at, bool* minus, int32_t* count) {
  *minus = false;
  while (!at.AtEnd() && IsSpace(at.Peek())) ++at.i;
  if (at.AtEnd()) {
    *count = -at.i;
    return false;
  }
  if (at.Peek() == '-' || at.Peek() == '+') {
    *minus = at.Peek() == '-';
    ++at.i;
  }
  if (at.AtEnd()) {
    *count = -at.i;
    return false;
  }
  return true;
}

template <class Unit, class Value>
Value ReferenceInt(const Unit* text, int32_t length, int32_t* count, int digits, int digitsAfterMinus) {
  *count = 0;
  if (length == 0) return 0;
  Cursor<Unit> at{text, length < 0 ? kUnbounded : length};
  bool minus;
  if (!Start(at, &minus, count)) return 0;
  using Unsigned = typename std::make_unsigned<Value>::type;
  Unsigned value = 0;
  bool any = false;
  while (!at.AtEnd() && at.Peek() == '0') {
    ++at.i;
    any = true;
  }
  for (int n = minus ? digitsAfterMinus : digits; n > 0 && !at.AtEnd() && IsDigit(at.Peek()); --n) {
    value = static_cast<Unsigned>(value * 10u + static_cast<Unsigned>(at.Peek() - '0'));
    ++at.i;
    any = true;
  }
  if (minus) value = static_cast<Unsigned>(0u - value);
  *count = any ? at.i : -at.i;
  return static_cast<Value>(value);
}

template <class Unit>
double ReferenceDouble(const Unit* text, int32_t length, int32_t* count) {
  *count = 0;
  if (length == 0) return 0;
  Cursor<Unit> at{text, length < 0 ? kUnbounded : length};
  bool minus;
  if (!Start(at, &minus, count)) return minus ? -0.0 : 0.0;
  double value = 0;
  bool any = false;
  while (!at.AtEnd() && IsDigit(at.Peek())) {
    value = value * 10 + (at.Peek() - '0');
    ++at.i;
    any = true;
  }
  if (!at.AtEnd() && at.Peek() == '.') {
    ++at.i;
    any = true;
    double scale = 0.1;
    while (!at.AtEnd() && IsDigit(at.Peek())) {
      value = value + (at.Peek() - '0') * scale;
      scale = scale / 10;
      ++at.i;
    }
  }
  if (any && !at.AtEnd() && (at.Peek() == 'e' || at.Peek() == 'E' || at.Peek() == 'd' || at.Peek() == 'D')) {
    ++at.i;
    bool negative = false;
    if (!at.AtEnd() && (at.Peek() == '-' || at.Peek() == '+')) {
      negative = at.Peek() == '-';
      ++at.i;
    }
    while (!at.AtEnd() && at.Peek() == '0') ++at.i;
    int exponent = 0;
    for (int n = 0; n < 3 && !at.AtEnd() && IsDigit(at.Peek()); ++n) {
      exponent = exponent * 10 + (at.Peek() - '0');
      ++at.i;
    }
    for (int n = 0; n < exponent; ++n) value = negative ? value / 10 : value * 10;
  }
  if (minus) value = -value;
  *count = any ? at.i : -at.i;
  return value;
}

bool SameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// One parse against its reference: the same value and count, the count within the length, and
// the value 0 when no number was found.
void CheckParse(bool sameValue, bool isZero, int32_t count, int32_t expected, int32_t length, int32_t textLength) {
  FUZZ_CHECK(sameValue);
  FUZZ_CHECK(count == expected);
  int32_t limit = length < 0 ? textLength : length;
  FUZZ_CHECK(count <= limit && -count <= limit);
  FUZZ_CHECK(count > 0 || isZero);
}

template <class Unit>
void CheckAll(const Unit* text, int32_t length, int32_t textLength) {
  int32_t count = 0, expected = 0;
  int32_t i32 = a2int(text, length, &count);
  bool same = i32 == ReferenceInt<Unit, int32_t>(text, length, &expected, 10, 10);
  CheckParse(same, i32 == 0, count, expected, length, textLength);
  FUZZ_CHECK(a2int(text, length, nullptr) == i32);
  double d = a2double(text, length, &count);
  CheckParse(SameDouble(d, ReferenceDouble(text, length, &expected)), d == 0, count, expected, length, textLength);
}

void CheckNarrowOnly(const char* text, int32_t length, int32_t textLength) {
  int32_t count = 0, expected = 0;
  int64_t i64 = a2int64xv(text, length, &count);
  bool same = i64 == ReferenceInt<char, int64_t>(text, length, &expected, 20, 19);
  CheckParse(same, i64 == 0, count, expected, length, textLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  int32_t lengthChoice = data.ConsumeIntegralInRange<int32_t>(-2, 3);
  std::vector<uint8_t> rest = data.ConsumeRemainingBytes<uint8_t>();
  int32_t textLength = static_cast<int32_t>(rest.size());

  // Exactly textLength characters, no terminator: any read past the length is an overrun.
  std::vector<char> narrow(rest.begin(), rest.end());
  std::vector<unsigned short> wide(rest.begin(), rest.end());
  // A length within the text, or the whole text.
  int32_t length = lengthChoice > 0 && textLength > 0 ? textLength - (lengthChoice - 1) % textLength : textLength;
  if (length < 0) length = textLength;
  CheckAll(narrow.data(), length, textLength);
  CheckAll(wide.data(), length, textLength);
  CheckNarrowOnly(narrow.data(), length, textLength);

  // Narrow and wide agree character for character.
  int32_t narrowCount, wideCount;
  FUZZ_CHECK(a2int(narrow.data(), length, &narrowCount) == a2int(wide.data(), length, &wideCount));
  FUZZ_CHECK(narrowCount == wideCount);
  FUZZ_CHECK(SameDouble(a2double(narrow.data(), length, &narrowCount), a2double(wide.data(), length, &wideCount)));
  FUZZ_CHECK(narrowCount == wideCount);

  // A terminated text with a negative length reads as the text up to its terminator.
  size_t terminated = std::find(rest.begin(), rest.end(), 0) - rest.begin();
  std::vector<char> narrowZ(rest.begin(), rest.begin() + terminated);
  narrowZ.push_back(0);
  std::vector<unsigned short> wideZ(rest.begin(), rest.begin() + terminated);
  wideZ.push_back(0);
  int32_t zLength = static_cast<int32_t>(terminated);
  CheckAll(narrowZ.data(), -1, zLength);
  CheckAll(wideZ.data(), -1, zLength);
  CheckNarrowOnly(narrowZ.data(), -1, zLength);
  int32_t a, b;
  FUZZ_CHECK(a2int(narrowZ.data(), -1, &a) == a2int(narrowZ.data(), zLength, &b) && a == b);
  FUZZ_CHECK(a2int64xv(narrowZ.data(), -1, &a) == a2int64xv(narrowZ.data(), zLength, &b) && a == b);
  FUZZ_CHECK(SameDouble(a2double(wideZ.data(), -1, &a), a2double(wideZ.data(), zLength, &b)) && a == b);
  return 0;
}
