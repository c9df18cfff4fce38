// Conversion between narrow text in a code page and UTF-16, as the string classes, formatting
// and file names need it. The ANSI code page is UTF-8, so both code pages name one conversion.
#ifndef XVBASE_TEXT_CODE_PAGE_H
#define XVBASE_TEXT_CODE_PAGE_H

#include <cstdint>

namespace xv {

constexpr uint32_t kCodePageAnsi = 0;
constexpr uint32_t kCodePageUtf8 = 65001;

// Flag of WideToNarrow: an unpaired surrogate fails the call (EINVAL) instead of becoming the
// bytes of U+FFFD, for names, where a guessed character would name another file.
constexpr uint32_t kRefuseUnpairedSurrogates = 1;

// Converts `length` (>= 0) bytes of narrow text into 16-bit units, as MultiByteToWideChar does.
// Null units (or a room of 0) measure: the result is the number of units the conversion gives.
// Otherwise the units are written and their number returned, or 0 (last error ERANGE) when they
// do not all fit in `room`. Four-byte sequences become surrogate pairs, a byte-order mark stays
// U+FEFF and malformed bytes become U+FFFD. An unknown code page gives 0 (last error EINVAL).
// Nothing is terminated.
int32_t NarrowToWide(uint32_t codePage, const char* text, int32_t length, unsigned short* units, int32_t room);
// The reverse, as WideCharToMultiByte does, with the same measuring and room rules; an unpaired
// surrogate becomes the bytes of U+FFFD, or fails the call under kRefuseUnpairedSurrogates. A
// measure that does not fit 32 bits gives 0.
int32_t WideToNarrow(uint32_t codePage, const unsigned short* units, int32_t length, char* text, int32_t room,
                     uint32_t flags = 0);

}  // namespace xv

#endif
