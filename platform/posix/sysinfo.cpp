// Version, granularity, process identity and the monotonic clock on POSIX, from uname, getpid
// and clock_gettime.
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/failure.h"

namespace xvplat {

namespace {
// Reports the running kernel's version in a Windows-style record and answers two plain queries,
// keeping no state between calls.
constexpr uint32_t kAllocationGranularity = 65536;
}

bool QueryVersion(OSVERSIONINFOA* version) {
  struct utsname names;
  if (uname(&names) != 0) return Fail();
  // The kernel's release reads "major.minor.patch-extra".
  char* cursor = names.release;
  // strtoul leaves cursor behind the digits it read, so each field starts where the last one
  // ended: "5.15.0-91" gives 5, 15 and 0, and a missing field gives 0.
  version->dwMajorVersion = static_cast<uint32_t>(std::strtoul(cursor, &cursor, 10));
  if (*cursor == '.') ++cursor;
  version->dwMinorVersion = static_cast<uint32_t>(std::strtoul(cursor, &cursor, 10));
  if (*cursor == '.') ++cursor;
  version->dwBuildNumber = static_cast<uint32_t>(std::strtoul(cursor, &cursor, 10));
  version->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(version->szCSDVersion, 0, sizeof version->szCSDVersion);
  // Copying one byte less than the field holds keeps the last zero as terminator.
  std::strncpy(version->szCSDVersion, names.sysname, sizeof version->szCSDVersion - 1);
  return true;
}

uint32_t AllocationGranularity() { return kAllocationGranularity; }

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

// The coarse clock is read from the vDSO without a system call.
uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
}

}  // namespace xvplat
