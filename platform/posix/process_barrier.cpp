// The process-wide barrier on Linux: the private expedited membarrier, which interrupts only the
// processors that run the process's threads. The process registers for it once, on first use.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.h"

namespace xvplat {
namespace {

constexpr int kUnknown = 0;
constexpr int kRegistered = 1;
constexpr int kUnavailable = 2;

int g_State = kUnknown;

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// Registering twice is harmless, so threads that race here agree without a lock.
int Register() {
  long supported = Membarrier(MEMBARRIER_CMD_QUERY);
  bool usable = supported >= 0 && (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
  int state = usable ? kRegistered : kUnavailable;
  __atomic_store_n(&g_State, state, __ATOMIC_RELEASE);
  return state;
}

}  // namespace

bool ProcessBarrier() {
  int state = __atomic_load_n(&g_State, __ATOMIC_ACQUIRE);
  if (state == kUnknown) state = Register();
  return state == kRegistered && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

}  // namespace xvplat
