/// @file
/// Number parsing from narrow and wide texts.
///
/// Each parser reads a decimal number at the start of `length` characters (negative: a
/// terminated text, read up to its terminator at the latest): white space (9-13, 32), one sign,
/// digits '0'-'9' and, for a2double, a '.' fraction and an exponent marked e, E, d or D. No locale,
/// no radix prefix, no allocation. `count` (may be null) receives the characters consumed, white
/// space and sign included: positive when a number was found, else the negated number skipped.
#ifndef XVBASE_NUMBERS_H
#define XVBASE_NUMBERS_H

#include <cstdint>

#include "xvbase/export.h"

/// The value modulo 2^32: at most 10 digits after the leading zeros are read.
///@{
XVBASE_API int32_t a2int(const char* text, int32_t length, int32_t* count);
XVBASE_API int32_t a2int(const unsigned short* text, int32_t length, int32_t* count);
///@}

/// The value modulo 2^64: at most 20 digits (19 after a minus) after the leading zeros.
XVBASE_API int64_t a2int64xv(const char* text, int32_t length, int32_t* count);

/// Built one double operation at a time in a fixed order (value * 10 + digit; fraction digits
/// scaled by 0.1, 0.01, ...; the exponent, at most three digits, applied by repeated * or / 10),
/// so '0.3' gives 0.30000000000000004. A '.' alone counts as a number.
///@{
XVBASE_API double a2double(const char* text, int32_t length, int32_t* count);
XVBASE_API double a2double(const unsigned short* text, int32_t length, int32_t* count);
///@}

#endif
