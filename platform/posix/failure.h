// The failure exits of the POSIX services: each records the error number of the failure as the
// calling thread's last error at the moment it fails and gives the service's failure value.
// Helpers inside the back end leave errno as the system calls do; only a service's own exit
// records it, so that a service that succeeds leaves the last error as it was.
#ifndef XVBASE_PLATFORM_POSIX_FAILURE_H
#define XVBASE_PLATFORM_POSIX_FAILURE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace xvplat {

inline bool Fail(int32_t error = errno) {
  SetLastError(error);
  return false;
}

inline std::nullptr_t FailNull(int32_t error = errno) {
  SetLastError(error);
  return nullptr;
}

}  // namespace xvplat

#endif
