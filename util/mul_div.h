// a * b / c with Win32's MulDiv rounding, the arithmetic of the progress shares.
#ifndef XVBASE_UTIL_MUL_DIV_H
#define XVBASE_UTIL_MUL_DIV_H

#include <cstdint>
#include <cstdlib>

namespace xv {

// a * b / c computed in 64 bits and rounded to the nearest integer, halves away from zero. -1
// when c is 0 or the result does not fit 32 bits.
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t product = int64_t{a} * b;
  int64_t quotient = product / c;
  int64_t remainder = product % c;
  // Twice the remainder against the divisor decides the rounding exactly, without overflow.
  if (2 * std::llabs(remainder) >= std::llabs(int64_t{c})) quotient += ((product < 0) != (c < 0)) ? -1 : 1;
  if (quotient > INT32_MAX || quotient < INT32_MIN) return -1;
  return static_cast<int32_t>(quotient);
}

}  // namespace xv

#endif
