// The library's own formatted printing over 16-bit units and bytes. In a wide format %s takes a
// wide text and %S a narrow (UTF-8) one; in a narrow format %s is narrow and %S wide.
#ifndef XVBASE_TEXT_FORMAT_H
#define XVBASE_TEXT_FORMAT_H

#include <cstdarg>
#include <cstdint>

namespace xv {

// A memory range to watch: `touched` is set when the format or a text argument points into
// [start, end), so that a caller printing into that memory knows to print elsewhere.
struct FormatWatch {
  const void* start;
  const void* end;
  bool touched;
};

// Formats into out, writing at most room - 1 units and a terminator (nothing when out is null or
// room is 0). Returns the number of units the whole output needs, terminator excluded, or -1
// when the format is bad (an unknown conversion, %n, a lone %) or the output passes 2^31 - 2.
int32_t FormatUnits(unsigned short* out, int32_t room, const unsigned short* format, va_list args,
                    FormatWatch* watch = nullptr);
int32_t FormatUnits(char* out, int32_t room, const char* format, va_list args, FormatWatch* watch = nullptr);

}  // namespace xv

#endif
