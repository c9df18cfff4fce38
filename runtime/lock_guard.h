// Holds one of the library's own locks (a platform lock record: the allocator's registry and
// cache, the error registry) for a scope, so that every way out of it leaves the lock.
#ifndef XVBASE_RUNTIME_LOCK_GUARD_H
#define XVBASE_RUNTIME_LOCK_GUARD_H

#include "platform/platform.h"

namespace xv {

class LockGuard {
 public:
  explicit LockGuard(CRITICAL_SECTION* lock) : m_Lock(lock) { xvplat::LockEnter(m_Lock); }
  ~LockGuard() { xvplat::LockLeave(m_Lock); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  CRITICAL_SECTION* m_Lock;
};

}  // namespace xv

#endif
