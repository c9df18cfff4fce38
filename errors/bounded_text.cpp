// Bounded formatting and appending for the diagnostics' fixed-size line buffers.
#include "errors/bounded_text.h"

#include <cstdio>
#include <cstring>

#include "xvbase/wintypes.h"

namespace xv {

int32_t BoundedPrintV(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0 || size > kBoundedMaxSize) return E_INVALIDARG;
  int needed = std::vsnprintf(buffer, size, format, args);
  if (needed < 0) {
    buffer[0] = '\0';
    return E_INVALIDARG;
  }
  // A text of exactly `size` characters leaves no room for the zero: that is a cut too.
  return static_cast<size_t>(needed) < size ? 0 : HRESULT_INSUFFICIENT_BUFFER;
}

int32_t BoundedPrint(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int32_t result = BoundedPrintV(buffer, size, format, args);
  va_end(args);
  return result;
}

int32_t BoundedAppend(char* buffer, size_t size, const char* text) {
  if (size == 0 || size > kBoundedMaxSize) return E_INVALIDARG;
  const void* end = std::memchr(buffer, '\0', size);
  if (end == nullptr) return E_INVALIDARG;
  size_t used = static_cast<size_t>(static_cast<const char*>(end) - buffer);
  size_t room = size - used - 1;
  size_t length = std::strlen(text);
  size_t copied = length < room ? length : room;
  std::memcpy(buffer + used, text, copied);
  buffer[used + copied] = '\0';
  return copied == length ? 0 : HRESULT_INSUFFICIENT_BUFFER;
}

}  // namespace xv
