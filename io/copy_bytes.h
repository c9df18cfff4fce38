// Byte copies that accept the null buffers callers may pass with a count of 0.
#ifndef XVBASE_IO_COPY_BYTES_H
#define XVBASE_IO_COPY_BYTES_H

#include <cstddef>
#include <cstring>

namespace xvio {

// memmove, since a block may be copied into itself through CopyFrom.
inline void CopyBytes(void* to, const void* from, size_t count) {
  if (count != 0) std::memmove(to, from, count);
}

}  // namespace xvio

#endif
