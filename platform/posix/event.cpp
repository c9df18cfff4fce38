// Named events on POSIX: a file per name in the user's runtime folder, held with a shared file
// lock and removed by the last holder, so that the name exists exactly while a process holds it.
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
#include "platform/posix/system_calls.h"

namespace xvplat {
namespace {

constexpr int kOpenAttempts = 16;
constexpr size_t kEventPathSize = 512;

struct NamedEvent {
  int fd;
  char path[kEventPathSize];
};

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
  if (g_SystemCalls.flock(event->fd, LOCK_EX | LOCK_NB) == 0) g_SystemCalls.unlink(event->path);
  g_SystemCalls.close(event->fd);
  std::free(event);
}

}  // namespace xvplat
