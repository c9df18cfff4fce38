// The access rule that both file stream kinds open their files by: the flags a stream keeps and
// the system access they ask for.
#ifndef XVBASE_IO_FILE_ACCESS_H
#define XVBASE_IO_FILE_ACCESS_H

#include <cstdint>

#include "xvbase/stream.h"
#include "xvbase/wintypes.h"

namespace xvio {

// The stream access bits of `requested`, write bringing read with it, since a file opened for
// writing can always be read back; 0 (a refused open) when neither bit is set.
inline uint32_t FileStreamAccess(uint32_t requested) {
  uint32_t access = requested & XVIO_ACCESS_MASK;
  return (access & XVIO_ACCESS_WRITE) ? access | XVIO_ACCESS_READ : access;
}

// The system access that opens a file for the stream access flags `access`.
inline uint32_t SystemFileAccess(uint32_t access) {
  return GENERIC_READ | ((access & XVIO_ACCESS_WRITE) ? GENERIC_WRITE : 0);
}

}  // namespace xvio

#endif
