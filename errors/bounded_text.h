// Bounded formatting and appending into fixed-size text buffers: the result is always terminated
// and a cut is reported, never an overrun.
#ifndef XVBASE_ERRORS_BOUNDED_TEXT_H
#define XVBASE_ERRORS_BOUNDED_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace xv {

// Largest buffer size the routines accept, in characters.
constexpr size_t kBoundedMaxSize = 0x7FFFFFFF;

// Formats into at most size - 1 characters and terminates. Returns 0; E_INVALIDARG when size is 0
// or above kBoundedMaxSize (the buffer is untouched) or the format fails (the buffer is emptied);
// HRESULT_INSUFFICIENT_BUFFER when the text was cut to fit.
int32_t BoundedPrint(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t BoundedPrintV(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Appends `text` behind the terminated contents of buffer, with the same size rule and results; a
// buffer without a terminator within `size` is an invalid argument and is left as it was.
int32_t BoundedAppend(char* buffer, size_t size, const char* text);

}  // namespace xv

#endif
