// The recursive lock on POSIX: an atomic state word with a spin phase, and a futex to sleep on
// when the lock stays taken. A free lock is entered with one compare-and-swap, no system call.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.h"

namespace xvplat {
namespace {

constexpr int32_t kFree = 0;
constexpr int32_t kHeld = 1;
constexpr int32_t kHeldWithSleepers = 2;

// The thread pointer names the running thread as pthread_self does, without a call into libc.
uintptr_t CurrentThread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }

void FutexWait(int32_t* word, int32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(int32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

bool TryTake(CRITICAL_SECTION* lock) {
  int32_t expected = kFree;
  return __atomic_compare_exchange_n(&lock->LockState, &expected, kHeld, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED);
}

void BecomeOwner(CRITICAL_SECTION* lock, uintptr_t self) {
  __atomic_store_n(&lock->OwningThread, self, __ATOMIC_RELAXED);
  lock->RecursionCount = 1;
}

bool OwnedBy(CRITICAL_SECTION* lock, uintptr_t self) {
  return __atomic_load_n(&lock->OwningThread, __ATOMIC_RELAXED) == self;
}

}  // namespace

void LockInit(CRITICAL_SECTION* lock, uint32_t spinCount) {
  lock->LockState = kFree;
  lock->RecursionCount = 0;
  lock->OwningThread = 0;
  lock->SpinCount = spinCount;
  lock->Reserved = 0;
}

void LockDelete(CRITICAL_SECTION* lock) { LockInit(lock, 0); }

void LockEnter(CRITICAL_SECTION* lock) {
  uintptr_t self = CurrentThread();
  if (OwnedBy(lock, self)) {
    ++lock->RecursionCount;
    return;
  }
  if (TryTake(lock)) return BecomeOwner(lock, self);
  for (uint32_t spin = 0; spin < lock->SpinCount; ++spin) {
    if (__atomic_load_n(&lock->LockState, __ATOMIC_RELAXED) == kFree && TryTake(lock)) {
      return BecomeOwner(lock, self);
    }
    CpuRelax();
  }
  // Sleep until the holder leaves; the state stays "with sleepers" so that every leave wakes one.
  while (__atomic_exchange_n(&lock->LockState, kHeldWithSleepers, __ATOMIC_ACQUIRE) != kFree) {
    FutexWait(&lock->LockState, kHeldWithSleepers);
  }
  BecomeOwner(lock, self);
}

bool LockTryEnter(CRITICAL_SECTION* lock) {
  uintptr_t self = CurrentThread();
  if (OwnedBy(lock, self)) {
    ++lock->RecursionCount;
    return true;
  }
  if (!TryTake(lock)) return false;
  BecomeOwner(lock, self);
  return true;
}

void LockLeave(CRITICAL_SECTION* lock) {
  if (--lock->RecursionCount > 0) return;
  __atomic_store_n(&lock->OwningThread, 0, __ATOMIC_RELAXED);
  if (__atomic_exchange_n(&lock->LockState, kFree, __ATOMIC_RELEASE) == kHeldWithSleepers) {
    FutexWakeOne(&lock->LockState);
  }
}

}  // namespace xvplat
