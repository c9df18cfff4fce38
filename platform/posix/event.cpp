// Named events on POSIX: a file per name in the user's runtime folder, held with a shared file
// lock and removed by the last holder, so that the name exists exactly while a process holds it.
// A copy of the process (fork) holds each event with a lock of its own: an inherited descriptor
// shares the parent's lock, so either process's close could remove the name under the other.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/named_event.h"
#include "platform/posix/process_copy.h"
#include "platform/posix/system_calls.h"

namespace xvplat {
namespace {

constexpr int kOpenAttempts = 16;
constexpr size_t kEventPathSize = 512;

struct NamedEvent {
  int fd;
  int copyFd;             // while a fork is under way: the lock the copy will hold, or -1
  bool sharesParentLock;  // a copy that got no lock of its own: it never removes the name
  NamedEvent* next;
  char path[kEventPathSize];
};

// The events this process holds, for a copy of the process to hold them too. A zeroed lock record
// is a lock.
CRITICAL_SECTION g_EventsLock;
NamedEvent* g_Events = nullptr;

void Link(NamedEvent* event) {
  LockEnter(&g_EventsLock);
  event->next = g_Events;
  g_Events = event;
  LockLeave(&g_EventsLock);
}

void Unlink(NamedEvent* event) {
  LockEnter(&g_EventsLock);
  for (NamedEvent** link = &g_Events; *link != nullptr; link = &(*link)->next) {
    if (*link == event) {
      *link = event->next;
      break;
    }
  }
  LockLeave(&g_EventsLock);
}

bool IsFolder(const char* path) {
  struct stat folder;
  return path != nullptr && path[0] == '/' && g_SystemCalls.stat(path, &folder) == 0 && S_ISDIR(folder.st_mode);
}

// Like a session's local namespace: processes that share a runtime folder see the same names.
const char* EventFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (IsFolder(runtime)) return runtime;
  return IsFolder("/dev/shm") ? "/dev/shm" : "/tmp";
}

bool StillLinked(int fd, const char* path) {
  struct stat held, named;
  return g_SystemCalls.fstat(fd, &held) == 0 && g_SystemCalls.stat(path, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

bool NamedEventPath(const char* name, char* path, size_t size) {
  const char* dir = EventFolder();
  for (const char* c = name; *c; ++c) {
    if (*c == '/') return false;
  }
  int written = std::snprintf(path, size, "%s/xvbase-event-%u-%s", dir, static_cast<unsigned>(getuid()), name);
  return written > 0 && static_cast<size_t>(written) < size;
}

void* NamedEventCreate(const char* name) {
  NamedEvent* event = static_cast<NamedEvent*>(std::calloc(1, sizeof(NamedEvent)));
  if (event == nullptr) return FailNull();
  if (!NamedEventPath(name, event->path, sizeof event->path)) {
    std::free(event);
    return FailNull(EINVAL);
  }
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = g_SystemCalls.open(event->path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) break;
    if (g_SystemCalls.flock(fd, LOCK_SH) == 0 && StillLinked(fd, event->path)) {
      event->fd = fd;
      event->copyFd = -1;
      Link(event);
      return event;
    }
    // The last holder removed the file between our open and our lock: start again.
    g_SystemCalls.close(fd);
  }
  int error = errno;
  std::free(event);
  return FailNull(error);
}

// Only the last holder can take the lock exclusively and so removes the file. A process that dies
// releases its shared lock with it, so whether a name is held shows in the lock, not the file.
void NamedEventClose(void* handle) {
  NamedEvent* event = static_cast<NamedEvent*>(handle);
  if (event == nullptr) return;
  Unlink(event);
  if (!event->sharesParentLock && g_SystemCalls.flock(event->fd, LOCK_EX | LOCK_NB) == 0) {
    g_SystemCalls.unlink(event->path);
  }
  g_SystemCalls.close(event->fd);
  std::free(event);
}

// The copy's lock is taken before the fork, so that it exists from the copy's first instant: a
// close in the parent right after the fork then finds the name held by the copy.
void NamedEventsHoldForCopy() {
  LockEnter(&g_EventsLock);
  for (NamedEvent* event = g_Events; event != nullptr; event = event->next) {
    int fd = g_SystemCalls.open(event->path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0 && g_SystemCalls.flock(fd, LOCK_SH) != 0) {
      g_SystemCalls.close(fd);
      fd = -1;
    }
    event->copyFd = fd;
  }
}

void NamedEventsRelease() {
  for (NamedEvent* event = g_Events; event != nullptr; event = event->next) {
    if (event->copyFd >= 0) g_SystemCalls.close(event->copyFd);
    event->copyFd = -1;
  }
  LockLeave(&g_EventsLock);
}

// The parent's lock stays with the parent's descriptor.
void NamedEventsHoldAgainInChild() {
  for (NamedEvent* event = g_Events; event != nullptr; event = event->next) {
    if (event->copyFd >= 0) {
      g_SystemCalls.close(event->fd);
      event->fd = event->copyFd;
    } else {
      event->sharesParentLock = true;
    }
    event->copyFd = -1;
  }
  LockInit(&g_EventsLock, 0);
}

}  // namespace xvplat
