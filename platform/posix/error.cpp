// The last-error value and system error texts on POSIX: a per-thread slot that only failing
// services and SetLastError write (errno is not it: any C library call may change errno), and
// the C library's strerror_r.
#include <cstring>

#include "platform/platform.h"

namespace xvplat {
namespace {

// Initial-exec TLS is one load from the thread pointer, and never allocates.
__attribute__((tls_model("initial-exec"))) thread_local int32_t t_LastError = 0;

}  // namespace

int32_t LastError() { return t_LastError; }

void SetLastError(int32_t error) { t_LastError = error; }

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
