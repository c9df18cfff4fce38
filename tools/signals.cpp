// The watched signals with sigaction: a handler that records the first signal, and the default
// action restored before the signal is raised again at the end.
#include "tools/signals.h"

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace xvtool {

namespace {

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set by the handler on whichever thread takes the signal and read by every thread that works:
// an atomic, which a handler may use where it is lock-free (a sig_atomic_t is safe only within
// one thread).
std::atomic<int> g_Signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores without a lock");

void OnSignal(int signal) {
  int none = 0;
  g_Signal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

}  // namespace

void WatchSignals() {
  for (int signal : kWatched) {
    struct sigaction old = {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    // Transfers carry on where the signal met them; the commands look at the flag between steps.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

bool Interrupted() { return g_Signal.load(std::memory_order_relaxed) != 0; }

int CaughtSignal() { return g_Signal.load(std::memory_order_relaxed); }

void EndByCaughtSignal() {
  const int signal = g_Signal.load(std::memory_order_relaxed);
  if (signal == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  if (signal == SIGQUIT) {
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
  }
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
}

}  // namespace xvtool
