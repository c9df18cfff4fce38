// The test program's own open: it passes every call to the kernel and, when a test armed it, runs
// the test's action once right after an exclusive create succeeded. Defined in the test program,
// it takes the place of the C library's for the library code linked in, so a test can act in the
// very moment between a file's creation and whatever the library does next.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <utility>

#include "fault_helpers.h"

namespace {
std::function<void(const char*)> g_AfterCreate;
}  // namespace

namespace faults {

void ArmAfterCreate(std::function<void(const char* path)> action) { g_AfterCreate = std::move(action); }

void DisarmAfterCreate() { g_AfterCreate = nullptr; }

}  // namespace faults

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
  if (fd >= 0 && (flags & O_EXCL) && g_AfterCreate) {
    std::function<void(const char*)> action = std::move(g_AfterCreate);
    g_AfterCreate = nullptr;
    action(path);
  }
  return fd;
}
