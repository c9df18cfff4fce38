// The recursive lock on POSIX: an atomic state word with a spin phase, and a futex to sleep on
// when the lock stays taken. A free lock is entered with one compare-and-swap, no system call;
// while the process has a single thread, with plain stores.
#include <linux/futex.h>
#include <sys/single_threaded.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/cpu/spin_wait.h"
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

// True while the process has never had a second thread: no other thread can reach a lock before
// one is started, and starting one orders memory. The C library clears its flag before it starts
// the second thread, and never sets it again.
bool ProcessIsSingleThreaded() { return __libc_single_threaded != 0; }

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
  // Alone in the process, nobody else can hold or wait for the lock: plain stores do, without
  // the atomic read-modify-write instructions that are the bulk of an uncontended enter.
  if (ProcessIsSingleThreaded() && __atomic_load_n(&lock->LockState, __ATOMIC_RELAXED) == kFree) {
    __atomic_store_n(&lock->LockState, kHeld, __ATOMIC_RELAXED);
    return BecomeOwner(lock, self);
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
  if (ProcessIsSingleThreaded()) return __atomic_store_n(&lock->LockState, kFree, __ATOMIC_RELEASE);
  if (__atomic_exchange_n(&lock->LockState, kFree, __ATOMIC_RELEASE) == kHeldWithSleepers) {
    FutexWakeOne(&lock->LockState);
  }
}

}  // namespace xvplat
