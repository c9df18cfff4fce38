// Floating-point conversions digit for digit as the C library prints them (round half to even
// on the exact binary value): fixed notation with up to 19 fraction digits by exact 128-bit
// integer arithmetic, everything else through std::to_chars with a precision, which is exact.
#include "text/format_float.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "text/decimal_digits.h"

namespace xv {
namespace {

constexpr int32_t kDefaultPrecision = 6;
// Beyond these every further digit is zero, so to_chars is asked for no more.
constexpr int32_t kMaxFractionDigits = 1074;  // of 2^-1074, the smallest subnormal
constexpr int32_t kMaxSignificantDigits = 767;
constexpr int32_t kMaxHexDigits = 13;  // 52 fraction bits
// %g without '#' drops trailing zeros: past this many significant digits nothing is rounded, so
// a larger precision prints the same text.
constexpr int32_t kGeneralPrecisionCap = kMaxSignificantDigits + 1;
constexpr int32_t kExactFixedMaxPrecision = 19;  // 10^19 < 2^64, so mantissa x 10^p fits 128 bits
constexpr int32_t kMantissaBits = 52;
constexpr int32_t kExponentBias = 1075;  // value = mantissa x 2^(field - bias)

using Wide = unsigned __int128;

constexpr uint64_t kPowersOfTen[kExactFixedMaxPrecision + 1] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull, 100000000000000ull,
    1000000000000000ull, 10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
    10000000000000000000ull};

// round(magnitude x 10^precision), ties to even, when it fits 64 bits; false otherwise.
bool ScaledExactly(double magnitude, int32_t precision, uint64_t* scaled) {
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  uint64_t mantissa = bits & ((uint64_t(1) << kMantissaBits) - 1);
  int32_t field = static_cast<int32_t>(bits >> kMantissaBits);
  int32_t exponent;
  if (field == 0) {
    exponent = 1 - kExponentBias;
  } else {
    mantissa |= uint64_t(1) << kMantissaBits;
    exponent = field - kExponentBias;
  }
  Wide product = Wide(mantissa) * kPowersOfTen[precision];  // below 2^117
  if (exponent >= 0) {
    if (exponent > 63 || (product >> (64 - exponent)) != 0) return false;
    *scaled = static_cast<uint64_t>(product << exponent);
    return true;
  }
  int32_t shift = -exponent;
  if (shift >= 128) {  // the product is below half a unit: it rounds to 0
    *scaled = 0;
    return true;
  }
  Wide quotient = product >> shift;
  Wide remainder = product - (quotient << shift);
  Wide half = Wide(1) << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
  if ((quotient >> 64) != 0) return false;
  *scaled = static_cast<uint64_t>(quotient);
  return true;
}

class Builder {
 public:
  explicit Builder(FloatText* text) : m_Text(text) {
    text->headLength = 0;
    text->prefixLength = 0;
    text->zeros = 0;
    text->tailLength = 0;
    text->finite = true;
  }

  char* End() { return m_Text->head + m_Text->headLength; }
  char* Limit() { return m_Text->head + FloatText::kHeadRoom; }
  void Add(char c) { m_Text->head[m_Text->headLength++] = c; }
  void Grew(char* end) { m_Text->headLength = static_cast<int32_t>(end - m_Text->head); }
  void AddText(const char* text) {
    while (*text != 0) Add(*text++);
  }
  void EndPrefix() { m_Text->prefixLength = m_Text->headLength; }

  // Moves what to_chars wrote from `start` on: the exponent part, if any, goes to the tail.
  void SplitExponent(char* start, char* end, char marker) {
    char* exponent = static_cast<char*>(std::memchr(start, marker, size_t(end - start)));
    if (exponent == nullptr) {
      Grew(end);
      return;
    }
    m_Text->tailLength = static_cast<int32_t>(end - exponent);
    std::memcpy(m_Text->tail, exponent, size_t(m_Text->tailLength));
    Grew(exponent);
  }

  bool HasPoint(int32_t from) const {
    return std::memchr(m_Text->head + from, '.', size_t(m_Text->headLength - from)) != nullptr;
  }

  FloatText* Text() { return m_Text; }

 private:
  FloatText* m_Text;
};

// The exponent of a tail "e+05" / "e-123" that to_chars wrote. (std::from_chars is not used: its
// digit table would be a unique symbol that keeps the library from being unloaded.)
int32_t ExponentOf(const char* tail, int32_t length) {
  int32_t exponent = 0;
  for (int32_t i = 2; i < length; ++i) exponent = exponent * 10 + (tail[i] - '0');
  return tail[1] == '-' ? -exponent : exponent;
}

// Writes to_chars's form of magnitude (with a precision, or the shortest when it is negative)
// at the end of the head. The head has room for any form that a capped precision gives.
void ToChars(Builder& b, double magnitude, std::chars_format format, int32_t precision, char marker) {
  char* start = b.End();
  std::to_chars_result result = precision < 0 ? std::to_chars(start, b.Limit(), magnitude, format)
                                              : std::to_chars(start, b.Limit(), magnitude, format, precision);
  b.SplitExponent(start, result.ptr, marker);
}

int32_t Cap(int32_t precision, int32_t most) { return precision < most ? precision : most; }

void Fixed(Builder& b, double magnitude, int32_t precision, bool alternate) {
  uint64_t scaled;
  if (precision <= kExactFixedMaxPrecision && ScaledExactly(magnitude, precision, &scaled)) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* first = WriteDecimalBackward(end, scaled);
    while (end - first <= precision) *--first = '0';  // at least one integer digit
    int32_t integerDigits = static_cast<int32_t>(end - first) - precision;
    char* out = b.End();
    std::memcpy(out, first, size_t(integerDigits));
    out += integerDigits;
    if (precision > 0 || alternate) *out++ = '.';
    std::memcpy(out, first + integerDigits, size_t(precision));
    b.Grew(out + precision);
    return;
  }
  int32_t asked = Cap(precision, kMaxFractionDigits);
  ToChars(b, magnitude, std::chars_format::fixed, asked, 0);
  b.Text()->zeros = int64_t(precision) - asked;
  if (precision == 0 && alternate) b.Add('.');
}

// Scientific notation with `precision` fraction digits; returns the decimal exponent.
int32_t Scientific(Builder& b, double magnitude, int32_t precision, bool alternate) {
  int32_t asked = Cap(precision, kMaxSignificantDigits);
  ToChars(b, magnitude, std::chars_format::scientific, asked, 'e');
  b.Text()->zeros = int64_t(precision) - asked;
  if (precision == 0 && alternate) b.Add('.');
  return ExponentOf(b.Text()->tail, b.Text()->tailLength);
}

// The decimal exponent of magnitude before any rounding.
int32_t ExactExponent(double magnitude) {
  char digits[kMaxSignificantDigits + 16];
  std::to_chars_result result =
      std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::scientific, kMaxSignificantDigits);
  const char* marker = static_cast<const char*>(std::memchr(digits, 'e', size_t(result.ptr - digits)));
  return ExponentOf(marker, static_cast<int32_t>(result.ptr - marker));
}

void General(Builder& b, double magnitude, int32_t precision, bool alternate) {
  if (precision == 0) precision = 1;
  if (!alternate) {
    ToChars(b, magnitude, std::chars_format::general, Cap(precision, kGeneralPrecisionCap), 'e');
    return;
  }
  // '#' keeps the trailing zeros: the style is chosen by the exponent that rounding to
  // `precision` significant digits gives, as %e would print it.
  int32_t start = b.Text()->headLength;
  int32_t exponent = Scientific(b, magnitude, precision - 1, false);
  if (exponent == precision && ExactExponent(magnitude) == precision - 1) {
    // Rounding carried into a new digit where fixed notation without fraction digits had been
    // chosen: the C library then prints "1." and the exponent, without the fraction digits.
    b.Text()->headLength = start + 1;
    b.Text()->zeros = 0;
    b.Add('.');
    return;
  }
  if (exponent < -4 || exponent >= precision) {
    if (!b.HasPoint(start)) b.Add('.');
    return;
  }
  b.Text()->headLength = start;
  b.Text()->tailLength = 0;
  b.Text()->zeros = 0;
  Fixed(b, magnitude, precision - 1 - exponent, true);
}

void Hexadecimal(Builder& b, double magnitude, int32_t precision, bool alternate) {
  int32_t start = b.Text()->headLength;
  // Without a precision: the shortest exact form, as the C library prints it.
  int32_t asked = precision < 0 ? -1 : Cap(precision, kMaxHexDigits);
  ToChars(b, magnitude, std::chars_format::hex, asked, 'p');
  if (precision >= 0) b.Text()->zeros = int64_t(precision) - asked;
  if (alternate && !b.HasPoint(start)) b.Add('.');
}

void UpperCase(char* text, int32_t length) {
  for (int32_t i = 0; i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
}

}  // namespace

void FormatFloat(double value, char conversion, int32_t precision, const FloatFlags& flags, FloatText* text) {
  Builder b(text);
  if (std::signbit(value)) {
    b.Add('-');
  } else if (flags.plus) {
    b.Add('+');
  } else if (flags.space) {
    b.Add(' ');
  }
  char lower = static_cast<char>(conversion | 0x20);
  bool upper = conversion != lower;
  double magnitude = std::fabs(value);
  if (!std::isfinite(value)) {
    text->finite = false;
    b.EndPrefix();
    b.AddText(std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"));
    return;
  }
  if (lower == 'a') {
    b.Add('0');
    b.Add(upper ? 'X' : 'x');
  }
  b.EndPrefix();
  int32_t digitsFrom = text->headLength;
  switch (lower) {
    case 'f':
      Fixed(b, magnitude, precision < 0 ? kDefaultPrecision : precision, flags.alternate);
      break;
    case 'e':
      Scientific(b, magnitude, precision < 0 ? kDefaultPrecision : precision, flags.alternate);
      break;
    case 'g':
      General(b, magnitude, precision < 0 ? kDefaultPrecision : precision, flags.alternate);
      break;
    default:
      Hexadecimal(b, magnitude, precision, flags.alternate);
      break;
  }
  if (upper) {
    UpperCase(text->head + digitsFrom, text->headLength - digitsFrom);
    UpperCase(text->tail, text->tailLength);
  }
}

}  // namespace xv
