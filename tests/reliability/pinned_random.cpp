// The test program's own getrandom: it passes every request to the kernel unless a test pinned
// the value, so that the unique names made from it are known in advance. Defined in the test
// program, it takes the place of the C library's for the library code linked in.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "fault_helpers.h"

namespace {
bool g_Pinned = false;
uint32_t g_Value = 0;
}  // namespace

namespace faults {

void PinRandom(uint32_t value) {
  g_Value = value;
  g_Pinned = true;
}

void UnpinRandom() { g_Pinned = false; }

}  // namespace faults

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (!g_Pinned) return syscall(SYS_getrandom, buffer, length, flags);
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  for (size_t i = 0; i < length; i += sizeof g_Value) {
    std::memcpy(bytes + i, &g_Value, length - i < sizeof g_Value ? length - i : sizeof g_Value);
  }
  return static_cast<ssize_t>(length);
}
