// The POSIX file record, shared by the file and mapping back ends.
#ifndef XVBASE_PLATFORM_POSIX_FILE_INTERNAL_H
#define XVBASE_PLATFORM_POSIX_FILE_INTERNAL_H

#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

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
// turns every later write into an update of the inode as well.
inline bool FileEnd(int fd, uint64_t* size) {
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

}  // namespace xvplat

#endif
