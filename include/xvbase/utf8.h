/// @file
/// Conversion between UTF-16 text and UTF-8 bytes.
#ifndef XVBASE_UTF8_H
#define XVBASE_UTF8_H

#include <cstdint>

#include "xvbase/export.h"

/// Copies at most size - 1 units of the terminated source and always writes a terminator (an
/// empty text for a null source), so the destination needs room for at least one unit. Returns
/// the destination.
XVBASE_API unsigned short* xv_strcpyn(unsigned short* destination, const unsigned short* source, int32_t size);

/// @name UTF-16 and UTF-8 converters
/// The two converters handle one- to three-byte sequences only: every 16-bit unit is one
/// character (a surrogate is encoded alone, never paired). Neither allocates nor terminates its
/// output. A negative length means a terminated source; a null or empty source gives 0. With a
/// null destination or a size of 0 they measure and return the size the output needs; otherwise
/// they return what they wrote, cutting the output at the destination's size. The destination
/// must not overlap the source.
/// @{

/// UTF-16 to UTF-8. The output always starts with the byte-order mark EF BB BF, taken from the
/// source's own first unit when that is U+FEFF. The cut may fall inside a sequence.
XVBASE_API int32_t Unicode2UTF8(const unsigned short* source, int32_t length, unsigned char* destination,
                                uint32_t size);

/// UTF-8 to UTF-16. A leading mark is skipped. Lead bytes C0-DF start two-byte and E0-FF
/// three-byte sequences, any other byte is one unit of its low seven bits; continuation bytes are
/// not checked, and missing ones at the end count as zero bits. Stops after size units.
XVBASE_API int32_t UTF8toUnicode(const unsigned char* source, int32_t length, unsigned short* destination,
                                 uint32_t size);
/// @}

#endif
