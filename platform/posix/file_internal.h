// The POSIX file record, shared by the file and mapping back ends.
#ifndef XVBASE_PLATFORM_POSIX_FILE_INTERNAL_H
#define XVBASE_PLATFORM_POSIX_FILE_INTERNAL_H

#include <sys/types.h>

#include "platform/platform.h"

namespace xvplat {

struct File {
  int fd;
  char* deleteOnClose;  // path to remove at close, or null
  dev_t device;         // the file's identity, so that a delete-on-close removes the name only
  ino_t inode;          // while it still names this file
};

inline int FileDescriptor(const File* file) { return file->fd; }

}  // namespace xvplat

#endif
