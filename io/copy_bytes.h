// Byte copies that accept the null buffers callers may pass with a count of 0.
#ifndef XVBASE_IO_COPY_BYTES_H
#define XVBASE_IO_COPY_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace xvio {

// Overlapping areas (a block copied into itself through CopyFrom) go by memmove; others by the
// platform's copy, which keeps its speed between buffers a few bytes apart modulo the page.
inline void CopyBytes(void* to, const void* from, size_t count) {
  if (count == 0) return;
  uintptr_t out = reinterpret_cast<uintptr_t>(to), in = reinterpret_cast<uintptr_t>(from);
  if (out < in + count && in < out + count) {
    std::memmove(to, from, count);
  } else {
    xvplat::CopyBytes(to, from, count);
  }
}

}  // namespace xvio

#endif
