// Guarded copies on POSIX: a per-thread jump frame around memcpy, and one SIGSEGV/SIGBUS handler
// that jumps out of a faulting copy and hands every other fault to the handling it replaced. The
// handler is installed at the first guarded copy and removed at unload.
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/process_copy.h"

namespace xvplat {

namespace {

struct GuardFrame {
  sigjmp_buf jump;
  uintptr_t to, from;
  size_t size;

  // Faults of the copy lie in one of its two ranges. A non-canonical address faults without one
  // (SI_KERNEL, address 0), and is taken as the copy's too.
  bool Owns(const siginfo_t* info) const {
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    return info->si_code == SI_KERNEL || address - to < size || address - from < size;
  }
};

// The innermost guarded copy running on this thread. Initial-exec TLS never allocates, so the
// handler may read it on any thread, also one that never made a guarded copy.
__attribute__((tls_model("initial-exec"))) thread_local GuardFrame* t_guard = nullptr;

constexpr int kSignalCount = 2;
constexpr int kGuardedSignals[kSignalCount] = {SIGSEGV, SIGBUS};

// What each signal did before the guard's handler took over.
struct sigaction g_previous[kSignalCount];
// Set once a one-shot (SA_RESETHAND) previous handler has run: from then on the default applies.
std::atomic<bool> g_previousSpent[kSignalCount];

int SignalSlot(int signal) { return signal == SIGSEGV ? 0 : 1; }

// Signals sent with kill, raise or sigqueue carry a non-positive code; faults a positive one.
bool IsSent(const siginfo_t* info) { return info->si_code <= 0; }

void ApplyDefault(int signal, const siginfo_t* info) {
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  // A fault repeats when the handler returns and then meets the default action with the right
  // context; a sent signal has to be sent again.
  if (IsSent(info)) raise(signal);
}

void PassOn(int signal, siginfo_t* info, void* context) {
  int slot = SignalSlot(signal);
  const struct sigaction& previous = g_previous[slot];
  bool hasInfo = (previous.sa_flags & SA_SIGINFO) != 0;
  bool spent = g_previousSpent[slot].load(std::memory_order_relaxed);
  if (spent || (!hasInfo && previous.sa_handler == SIG_DFL)) {
    ApplyDefault(signal, info);
    return;
  }
  if (!hasInfo && previous.sa_handler == SIG_IGN) {
    // A fault cannot be ignored: returning would run the faulting instruction again forever.
    if (!IsSent(info)) ApplyDefault(signal, info);
    return;
  }
  if (previous.sa_flags & SA_RESETHAND) g_previousSpent[slot].store(true, std::memory_order_relaxed);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &previous.sa_mask, &saved);
  if (hasInfo) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  GuardFrame* guard = t_guard;
  if (guard != nullptr && !IsSent(info) && guard->Owns(info)) {
    // The copy was set up without saving the signal mask (that would cost a system call per
    // copy), so leave the handler with the mask the copy ran under.
    pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
    siglongjmp(guard->jump, 1);
  }
  int savedErrno = errno;
  PassOn(signal, info, context);
  errno = savedErrno;
}

bool IsGuardHandler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnFault;
}

// Guards the installation and the removal; a zeroed lock record is a lock. Held across a fork, so
// that a copy never sees the handler half installed.
CRITICAL_SECTION g_InstallLock;
std::atomic<bool> g_Installed{false};

// Under the lock. Returns 0 or the system error of the failed installation; a signal that already
// has the guard's handler (an earlier attempt failed half way) keeps the predecessor it recorded.
int InstallFaultHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = OnFault;
  // SA_ONSTACK keeps an application's alternate signal stack in use for stack overflows.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int slot = 0; slot < kSignalCount; ++slot) {
    struct sigaction current;
    if (sigaction(kGuardedSignals[slot], nullptr, &current) != 0) return errno;
    if (IsGuardHandler(current)) continue;
    // The previous action is recorded before the handler can run, so a fault arriving on another
    // thread in between is never passed on to a blank record.
    g_previous[slot] = current;
    g_previousSpent[slot].store(false, std::memory_order_relaxed);
    if (sigaction(kGuardedSignals[slot], &action, nullptr) != 0) return errno;
  }
  return 0;
}

bool EnsureFaultHandler() {
  if (g_Installed.load(std::memory_order_acquire)) return true;
  LockEnter(&g_InstallLock);
  int error = g_Installed.load(std::memory_order_relaxed) ? 0 : InstallFaultHandler();
  if (error == 0) g_Installed.store(true, std::memory_order_release);
  LockLeave(&g_InstallLock);
  return error == 0 || Fail(error);
}

// Runs `copy` under the calling thread's guard frame.
bool CopyUnderGuard(void* to, const void* from, size_t size, void (*copy)(void*, const void*, size_t)) {
  if (!EnsureFaultHandler()) return false;
  if (size == 0) return true;
  GuardFrame frame;
  frame.to = reinterpret_cast<uintptr_t>(to);
  frame.from = reinterpret_cast<uintptr_t>(from);
  frame.size = size;
  GuardFrame* outer = t_guard;
  if (sigsetjmp(frame.jump, 0) != 0) {
    t_guard = outer;
    return Fail(EFAULT);
  }
  t_guard = &frame;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  copy(to, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = outer;
  return true;
}

}  // namespace

bool GuardedCopy(void* to, const void* from, size_t size) { return CopyUnderGuard(to, from, size, CopyBytes); }

bool GuardedCopyUncached(void* to, const void* from, size_t size) {
  return CopyUnderGuard(to, from, size, CopyBytesUncached);
}

// A one-shot predecessor that has run is spent, as the system would have reset it: the default
// action goes back in its place.
void GuardedCopyRemoveHandler() {
  LockEnter(&g_InstallLock);
  for (int slot = 0; slot < kSignalCount; ++slot) {
    struct sigaction current;
    if (sigaction(kGuardedSignals[slot], nullptr, &current) != 0 || !IsGuardHandler(current)) continue;
    struct sigaction previous = g_previous[slot];
    if (g_previousSpent[slot].load(std::memory_order_relaxed)) {
      std::memset(&previous, 0, sizeof previous);
      previous.sa_handler = SIG_DFL;
      sigemptyset(&previous.sa_mask);
    }
    sigaction(kGuardedSignals[slot], &previous, nullptr);
  }
  g_Installed.store(false, std::memory_order_release);
  LockLeave(&g_InstallLock);
}

void GuardInstallHoldForCopy() { LockEnter(&g_InstallLock); }

void GuardInstallRelease() { LockLeave(&g_InstallLock); }

void GuardInstallResetInChild() { LockInit(&g_InstallLock, 0); }

}  // namespace xvplat
