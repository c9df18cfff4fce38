// Guarded copies: faults inside a copy end it with false and the process goes on; faults outside
// reach the handling the application had (its handler, ignoring, the default action).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/scratch_folder.h"

namespace {

// Drives GuardedCopy into real memory faults, using pages mapped without access or read-only and a
// file view whose file has shrunk. The first tests run in the test process and check the result,
// the last error, the signal mask and independence between threads. The chaining tests each run a
// child that sets up signal handling, makes one guarded copy fault, and then faults or sends a
// signal outside a copy. The child's exit code or fatal signal tells which handling was reached.
constexpr size_t kPage = 4096;

// One page that faults on every access, and one that faults on stores.
class GuardedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    noAccess_ = Map(PROT_NONE);
    readOnly_ = Map(PROT_READ);
    ASSERT_NE(noAccess_, nullptr);
    ASSERT_NE(readOnly_, nullptr);
  }
  void TearDown() override {
    munmap(noAccess_, kPage);
    munmap(readOnly_, kPage);
  }
  static char* Map(int protection) {
    void* page = mmap(nullptr, kPage, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<char*>(page);
  }

  char* noAccess_ = nullptr;
  char* readOnly_ = nullptr;
};

bool SignalBlocked(int signal) {
  sigset_t mask;
  // With a null set nothing is changed; the call only reads this thread's mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

TEST_F(GuardedCopyTest, CopiesWithoutFaults) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{100000}}) {
    // The target has one byte more than is copied, and its 0xEE shows a write past the end.
    std::vector<unsigned char> from(size), to(size + 1, 0xEE);
    for (size_t i = 0; i < size; ++i) from[i] = static_cast<unsigned char>(i * 31 + 7);
    ASSERT_TRUE(xvplat::GuardedCopy(to.data(), from.data(), size)) << size;
    EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin())) << size;
    EXPECT_EQ(to[size], 0xEE) << "copied past the end, size " << size;
  }
}

TEST_F(GuardedCopyTest, FaultsEndTheCopyAndLeaveSignalsUnblocked) {
  char buffer[kPage] = {};
  struct Case {
    const char* what;
    void* to;
    const void* from;
  } cases[] = {
      {"unreadable source", buffer, noAccess_},
      {"unwritable target", noAccess_, buffer},
      {"read-only target", readOnly_, buffer},
  };
  for (const Case& c : cases) {
    // Cleared in each round, so EFAULT must come from this copy and not from the one before.
    xvplat::SetLastError(0);
    EXPECT_FALSE(xvplat::GuardedCopy(c.to, c.from, kPage)) << c.what;
    EXPECT_EQ(xvplat::LastError(), EFAULT) << c.what;
    // A signal is normally blocked while its handler runs. If the copy left the handler without
    // restoring the mask, the signal would stay blocked and the next fault would kill the process.
    EXPECT_FALSE(SignalBlocked(SIGSEGV)) << c.what;
    EXPECT_FALSE(SignalBlocked(SIGBUS)) << c.what;
  }
  char more[16] = "still copying";
  char target[16] = {};
  EXPECT_TRUE(xvplat::GuardedCopy(target, more, sizeof more));
  EXPECT_STREQ(target, "still copying");
}

TEST_F(GuardedCopyTest, ViewOfAFileCutShortRaisesBusAndIsCaught) {
  xvtest::ScratchFolder folder("xvguard");
  std::string path = folder.File("view");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The open descriptor and the mapping keep the file alive without its name.
  unlink(path.c_str());
  ASSERT_EQ(ftruncate(fd, 4 * kPage), 0);
  void* view = mmap(nullptr, 4 * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(view, MAP_FAILED);
  std::vector<char> buffer(4 * kPage, 'x');
  EXPECT_TRUE(xvplat::GuardedCopy(view, buffer.data(), buffer.size()));
  // The view still spans four pages but the file now backs only the first. Touching the other
  // three raises SIGBUS, whether the view is read or written, while a copy of the first page alone
  // still works.
  ASSERT_EQ(ftruncate(fd, kPage), 0);
  EXPECT_FALSE(xvplat::GuardedCopy(buffer.data(), view, buffer.size()));
  EXPECT_FALSE(xvplat::GuardedCopy(view, buffer.data(), buffer.size()));
  EXPECT_TRUE(xvplat::GuardedCopy(buffer.data(), view, kPage));
  munmap(view, 4 * kPage);
  close(fd);
}

TEST_F(GuardedCopyTest, GuardIsPerThread) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char from[256], to[256];
      // Each thread copies its own number, so bytes from another thread's copy would show in the
      // comparison.
      std::memset(from, t, sizeof from);
      for (int round = 0; round < kRounds; ++round) {
        // Every thread alternates between faulting and clean copies, and neighbouring threads
        // start opposite: in round 0 thread 0 faults and thread 1 does not.
        bool faulting = (round + t) % 2 == 0;
        bool copied = xvplat::GuardedCopy(to, faulting ? noAccess_ : from, sizeof to);
        // Equal values are wrong both ways: a faulting copy that reported success, or a clean one
        // that reported failure.
        if (copied == faulting) wrong.fetch_add(1);
        if (!faulting && std::memcmp(to, from, sizeof to) != 0) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The chaining tests run in fresh processes, so the application's handling is in place before the
// first guarded copy installs the guard's handler.
class GuardChainingDeathTest : public GuardedCopyTest {
 protected:
  void SetUp() override {
    // Must be set before the first EXPECT_EXIT. In this style the child starts the test program
    // anew and runs this SetUp itself, so it maps its own pages.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedCopyTest::SetUp();
  }
  // A guarded copy that faults must come back false without the application seeing anything.
  void GuardedFault() {
    // No test expects exit code 3, so an unexpected success fails whichever test called this.
    char buffer[64];
    if (xvplat::GuardedCopy(buffer, noAccess_, sizeof buffer)) std::_Exit(3);
  }
  // Volatile keeps the compiler from dropping a store whose result is never read.
  void FaultOutsideGuard() { *reinterpret_cast<volatile char*>(noAccess_) = 1; }
};

// Installs the three-argument handler if there is one, otherwise plain, which then needs
// SA_SIGINFO left out of flags.
void InstallHandler(int signal, void (*handler)(int, siginfo_t*, void*), void (*plain)(int), int flags) {
  struct sigaction action = {};
  if (handler != nullptr) {
    action.sa_sigaction = handler;
    flags |= SA_SIGINFO;
  } else {
    action.sa_handler = plain;
  }
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

std::atomic<void*> g_faultAddress{nullptr};

// Exits with 42 only if the fault address arrives intact, and with 43 otherwise, so the signal
// details must be passed along too.
void ApplicationInfoHandler(int, siginfo_t* info, void*) {
  if (info->si_addr == g_faultAddress.load()) _exit(42);
  _exit(43);
}

void ApplicationPlainHandler(int signal) { _exit(signal == SIGSEGV ? 44 : 45); }

// The application's handler goes in first, and the guarded copy then installs the guard over it.
// The later store outside a copy must be handed back to that handler with its address.
TEST_F(GuardChainingDeathTest, ApplicationHandlerGetsFaultsOutsideCopies) {
  EXPECT_EXIT(
      {
        InstallHandler(SIGSEGV, ApplicationInfoHandler, nullptr, 0);
        g_faultAddress = noAccess_;
        GuardedFault();
        FaultOutsideGuard();
      },
      ::testing::ExitedWithCode(42), "");
}

TEST_F(GuardChainingDeathTest, PlainApplicationHandlerIsCalled) {
  EXPECT_EXIT(
      {
        InstallHandler(SIGSEGV, nullptr, ApplicationPlainHandler, 0);
        GuardedFault();
        FaultOutsideGuard();
      },
      ::testing::ExitedWithCode(44), "");
}

TEST_F(GuardChainingDeathTest, DefaultActionStillKills) {
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_DFL);
        GuardedFault();
        FaultOutsideGuard();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// A SIGSEGV sent with kill is dropped, so the child lives to exit with 7. A real fault cannot be
// ignored: returning to the faulting store would only repeat it, so the process has to die of the
// signal.
TEST_F(GuardChainingDeathTest, IgnoredSignalStaysIgnoredButFaultsKill) {
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_IGN);
        GuardedFault();
        kill(getpid(), SIGSEGV);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_IGN);
        GuardedFault();
        FaultOutsideGuard();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// The guarded fault raises SIGSEGV while the signal sent is SIGBUS, so one guarded copy must leave
// the handling of both in order. Code 45 comes from the handler, 0 from carrying on past raise.
TEST_F(GuardChainingDeathTest, SentSignalReachesApplication) {
  EXPECT_EXIT(
      {
        InstallHandler(SIGBUS, nullptr, ApplicationPlainHandler, 0);
        GuardedFault();
        raise(SIGBUS);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(45), "");
}

std::atomic<int> g_oneShotCalls{0};

void OneShotHandler(int) { g_oneShotCalls.fetch_add(1); }

// SA_RESETHAND must hold even with the guard in between. The first raise runs the handler once, or
// the child exits with 5; the second must kill it, and exit code 6 would mean it survived.
TEST_F(GuardChainingDeathTest, OneShotHandlerRunsOnceThenTheDefaultApplies) {
  EXPECT_EXIT(
      {
        InstallHandler(SIGSEGV, nullptr, OneShotHandler, SA_RESETHAND);
        GuardedFault();
        raise(SIGSEGV);
        if (g_oneShotCalls.load() != 1) std::_Exit(5);
        raise(SIGSEGV);
        std::_Exit(6);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
