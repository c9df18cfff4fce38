// The library's own formatted printing over 16-bit units and bytes. In a wide format %s takes a
// wide text and %S a narrow (UTF-8) one; in a narrow format %s is narrow and %S wide.
#ifndef XVBASE_TEXT_FORMAT_H
#define XVBASE_TEXT_FORMAT_H

#include <cstdarg>
#include <cstdint>

namespace xv {

// Formats into out, writing at most room - 1 units and a terminator (nothing when out is null or
// room is 0). Returns the number of units the whole output needs, terminator excluded, or -1
// when the format is bad (an unknown conversion, %n, a lone %) or the output passes 2^31 - 2.
int32_t FormatUnits(unsigned short* out, int32_t room, const unsigned short* format, va_list args);
int32_t FormatUnits(char* out, int32_t room, const char* format, va_list args);

// Where a growing format left its output: in the caller's scratch buffer, or in a block of the
// allocator of blockCapacity units that the caller now owns (and frees with MKfree).
template <class Unit>
struct FormattedUnits {
  Unit* units;
  bool block;
  int64_t blockCapacity;
};

// Formats the whole output in one pass: into scratch (room units) while it fits, then into
// blocks taken from the allocator. Returns the output's length (the units are terminated), or -1
// for a bad format, an output past 2^31 - 2 units or memory that could not be had; a block is
// handed over in `result` either way.
int32_t FormatGrowing(unsigned short* scratch, int32_t room, const unsigned short* format, va_list args,
                      FormattedUnits<unsigned short>* result);
int32_t FormatGrowing(char* scratch, int32_t room, const char* format, va_list args, FormattedUnits<char>* result);

}  // namespace xv

#endif
