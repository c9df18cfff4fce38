// The text of one floating-point conversion (%f %e %g %a and their upper-case forms), digit for
// digit as the C library prints it, without calling it: exact integer arithmetic for fixed
// notation with short precisions, the standard library's exact to_chars for the rest.
#ifndef XVBASE_TEXT_FORMAT_FLOAT_H
#define XVBASE_TEXT_FORMAT_FLOAT_H

#include <cstdint>

namespace xv {

struct FloatFlags {
  bool plus;       // '+': a sign on positive values too
  bool space;      // ' ': a space where a positive value has no sign
  bool alternate;  // '#': always a point; %g keeps its trailing zeros
};

// The conversion's text, pieces in order: head (whose first prefixLength characters, the sign
// and a hexadecimal 0x, come before any zero padding of the field), `zeros` zero digits, tail
// (the exponent). A huge precision only raises `zeros`: a double has at most 1074 fraction
// digits, 767 significant digits and 13 hexadecimal fraction digits that are not zero.
struct FloatText {
  static constexpr int32_t kHeadRoom = 1408;  // sign, 309 integer digits, point, 1074 fraction digits
  static constexpr int32_t kTailRoom = 16;    // e+308 / p-1074, with room for word moves

  char head[kHeadRoom];
  int32_t headLength;
  int32_t prefixLength;
  int64_t zeros;
  char tail[kTailRoom];
  int32_t tailLength;
  bool finite;  // infinity and not-a-number are padded with spaces even under the '0' flag
};

// precision < 0: the conversion's default. conversion is one of f F e E g G a A.
void FormatFloat(double value, char conversion, int32_t precision, const FloatFlags& flags, FloatText* text);

}  // namespace xv

#endif
