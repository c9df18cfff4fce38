// Shared pieces of the fault tests: a child process for faults that change process-wide state
// (resource limits, mount namespaces), and the allocation-failure sweep.
#ifndef XVBASE_TESTS_RELIABILITY_FAULT_HELPERS_H
#define XVBASE_TESTS_RELIABILITY_FAULT_HELPERS_H

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/allocator_layout.h"
#include "tests/support/scratch_folder.h"

namespace faults {

// A terminated wide copy of an ASCII path, for the wide-named interfaces.
inline std::vector<unsigned short> WidePath(const std::string& path) {
  std::vector<unsigned short> wide(path.begin(), path.end());
  wide.push_back(0);
  return wide;
}

// Writes a whole file (replacing it); false on any failure.
inline bool WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Exit codes of a child: 0 passed, kSkipped when the fault could not be set up here.
constexpr int kSkipped = 77;

// Runs `body` in a forked child and returns its exit code (128 + signal when it was killed).
// The body returns 0 on success or a small number naming the check that failed.
inline int RunInChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// In a child: a private copy of the mount table, so that mounts made for a fault (a read-only
// folder) touch nothing outside the child. Root passes permission bits,
// so these faults need mounts. False where the process may not make one.
inline bool EnterPrivateMounts() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Every random value the library asks for is `value` until UnpinRandom, so that the unique names
// made from it are known in advance (tests/reliability/pinned_random.cpp).
void PinRandom(uint32_t value);
void UnpinRandom();

// Pins the random source for one scope.
class PinnedRandom {
 public:
  explicit PinnedRandom(uint32_t value) { PinRandom(value); }
  ~PinnedRandom() { UnpinRandom(); }
  PinnedRandom(const PinnedRandom&) = delete;
  PinnedRandom& operator=(const PinnedRandom&) = delete;
};

// Runs `action` with the path once, right after the next exclusive create of a file succeeded and
// before the library goes on (tests/reliability/create_hook.cpp).
void ArmAfterCreate(std::function<void(const char* path)> action);
void DisarmAfterCreate();

// Arms the hook for one scope.
class AfterCreate {
 public:
  explicit AfterCreate(std::function<void(const char* path)> action) { ArmAfterCreate(std::move(action)); }
  ~AfterCreate() { DisarmAfterCreate(); }
  AfterCreate(const AfterCreate&) = delete;
  AfterCreate& operator=(const AfterCreate&) = delete;
};

// Someone who may rename files in a folder, acting the moment the next file is created there: the
// new file moves to `moved` and its name gets a symbolic link to `victim` (link) or a file of
// their own holding "planted". Armed for one scope; Name() is the name swapped, empty until then.
class NameSwap {
 public:
  NameSwap(bool link, const std::string& victim, const std::string& moved)
      : m_Hook([this, link, victim, moved](const char* created) {
          bool replaced = rename(created, moved.c_str()) == 0 &&
                          (link ? symlink(victim.c_str(), created) == 0 : WriteWholeFile(created, "planted"));
          if (replaced) m_Name = created;
        }) {}
  const std::string& Name() const { return m_Name; }

 private:
  std::string m_Name;
  AfterCreate m_Hook;
};

// Runs a child and turns its exit code into a test result.
#define EXPECT_CHILD_PASSES(...)                                                    \
  do {                                                                              \
    int childResult = faults::RunInChild(__VA_ARGS__);                              \
    if (childResult == faults::kSkipped) GTEST_SKIP() << "fault not available here"; \
    EXPECT_EQ(childResult, 0) << "the child's check " << childResult << " failed";  \
  } while (0)

constexpr int64_t kMaxSweep = 10000;  // no scenario here makes that many allocations

// Runs step(n) for n = 0, 1, 2, ...: the step makes the n-th allocation of its scenario fail and
// returns whether that failure happened. The sweep ends after the first step that met none, that
// is once every allocation of the scenario has failed once.
inline void SweepAllocationFailures(const std::function<bool(int64_t)>& step) {
  for (int64_t n = 0; n < kMaxSweep; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    if (!step(n) || ::testing::Test::HasFatalFailure()) return;
  }
  ADD_FAILURE() << "the scenario never ran out of allocations";
}

// The sweep in this process: the scenario runs with the n-th allocation failing and checks the
// result codes and that the object is still usable.
inline void ForEachAllocationFailure(const std::function<void()>& scenario) {
  SweepAllocationFailures([&](int64_t n) {
    xv::SetAllocationFailureCountdown(n);
    scenario();
    bool injected = xv::InjectedAllocationFailures() > 0;
    xv::SetAllocationFailureCountdown(-1);
    return injected;
  });
}

}  // namespace faults

#endif
