// The POSIX file record, shared by the file and mapping back ends, the transfers they share, and
// the exclusive create of unique names.
#ifndef XVBASE_PLATFORM_POSIX_FILE_INTERNAL_H
#define XVBASE_PLATFORM_POSIX_FILE_INTERNAL_H

#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/system_calls.h"

namespace xvplat {

struct File {
  int fd;
  char* deleteOnClose;  // path to remove at close, or null
  dev_t device;         // the file's identity, so that a delete-on-close removes the name only
  ino_t inode;          // while it still names this file
};

inline int FileDescriptor(const File* file) { return file->fd; }

// The length of the open file, found by seeking to its end (the descriptor's offset is used by
// no transfer here, all of which are positioned). Not by fstat: once a file's times have been
// asked for, some file systems record the next write's change time at full precision, which
// turns every later write into an update of the inode as well. False with errno.
inline bool FileEnd(int fd, uint64_t* size) {
  off_t end = g_SystemCalls.lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

// Positioned transfers run to completion: *done receives the bytes moved, less than size only at
// the end of the file (reads) or on failure (false with errno).
bool ReadFully(int fd, uint64_t offset, void* buffer, uint32_t size, uint32_t* done);
bool WriteFully(int fd, uint64_t offset, const void* buffer, uint32_t size, uint32_t* done);

// Creates "<folder>/<prefix><unique>.tmp" (prefix: its first three characters) exclusively with
// mode 0600, never through a link, stores its path and returns its descriptor open for reading
// and writing; -1 with errno on failure. CreateTempFile hands the file over; the tests take the
// name alone (tests/support/platform_probes.h).
int CreateUniqueDescriptor(const char* folder, const char* prefix, char* path, size_t size);

}  // namespace xvplat

#endif
