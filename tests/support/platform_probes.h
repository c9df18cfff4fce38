// What the tests ask of the system beyond the platform's contract, which holds only what the
// library uses: the page size, how many pages of an area have memory behind them, whether a named
// event is held, and a unique file made and closed again. The calls go through the back end's
// system-call table (platform/posix/system_calls.h), so stand-ins apply to them as they do to the
// library; the library asks nothing about residency, so that question goes to the system directly.
#ifndef XVBASE_TESTS_SUPPORT_PLATFORM_PROBES_H
#define XVBASE_TESTS_SUPPORT_PLATFORM_PROBES_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/file_internal.h"
#include "platform/posix/named_event.h"
#include "platform/posix/system_calls.h"

namespace xvtest {

// The system's page size.
inline size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// How many of the pages that hold [address, address + size) have memory behind them (-1 when the
// system cannot tell).
inline long ResidentPages(const void* address, size_t size) {
  size_t page = PageSize();
  uintptr_t begin = reinterpret_cast<uintptr_t>(address) / page * page;
  uintptr_t end = (reinterpret_cast<uintptr_t>(address) + size + page - 1) / page * page;
  long resident = 0;
  for (uintptr_t at = begin; at < end; at += page) {
    unsigned char state = 0;
    if (::mincore(reinterpret_cast<void*>(at), page, &state) != 0) return -1;
    resident += state & 1;
  }
  return resident;
}

// True when some process holds the named event `name` (xvplat::NamedEventCreate): its file can
// then not be locked exclusively.
inline bool NamedEventExists(const char* name) {
  char path[512];
  if (!xvplat::NamedEventPath(name, path, sizeof path)) return false;
  int fd = xvplat::g_SystemCalls.open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool held = xvplat::g_SystemCalls.flock(fd, LOCK_EX | LOCK_NB) != 0;
  xvplat::g_SystemCalls.close(fd);
  return held;
}

// The file that xvplat::CreateTempFile would hand over, closed again and kept, its path in `path`.
// False with the thread's last error set, as a platform service fails.
inline bool CreateUniqueFile(const char* folder, const char* prefix, char* path, size_t size) {
  int fd = xvplat::CreateUniqueDescriptor(folder, prefix, path, size);
  if (fd < 0) {
    xvplat::SetLastError(errno);
    return false;
  }
  xvplat::g_SystemCalls.close(fd);
  return true;
}

}  // namespace xvtest

#endif
