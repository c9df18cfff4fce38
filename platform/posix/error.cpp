// Last-error value and system error texts on POSIX: errno and the C library's strerror_r.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace xvplat {

int32_t LastError() { return errno; }

void SetLastError(int32_t error) { errno = error; }

size_t SystemErrorText(int32_t error, char* buffer, size_t size) {
  char text[256];
  // The GNU strerror_r returns a pointer to the text, which need not be `text`.
  const char* message = strerror_r(error, text, sizeof text);
  if (message == nullptr || message[0] == '\0') return 0;
  size_t length = std::strlen(message);
  if (buffer == nullptr || length + 1 > size) return 0;
  std::memcpy(buffer, message, length + 1);
  return length;
}

}  // namespace xvplat
