// Shared pieces of the fault tests: stand-ins for the system calls (a pinned random source, an
// action right after a create, a read-only folder), a child process for checks that need a fresh
// process, and the allocation-failure sweep.
#ifndef XVBASE_TESTS_RELIABILITY_FAULT_HELPERS_H
#define XVBASE_TESTS_RELIABILITY_FAULT_HELPERS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/allocator_layout.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system_calls.h"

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

// Every random value the library asks for is `value` for one scope, so that the unique names
// made from it are known in advance.
class PinnedRandom {
 public:
  explicit PinnedRandom(uint32_t value) {
    Value() = value;
    m_Calls->getrandom = PinnedGetrandom;
  }

 private:
  static uint32_t& Value() {
    static uint32_t value = 0;
    return value;
  }
  static ssize_t PinnedGetrandom(void* buffer, size_t length, unsigned int) {
    unsigned char* bytes = static_cast<unsigned char*>(buffer);
    uint32_t value = Value();
    for (size_t i = 0; i < length; i += sizeof value) {
      std::memcpy(bytes + i, &value, length - i < sizeof value ? length - i : sizeof value);
    }
    return static_cast<ssize_t>(length);
  }

  xvtest::SystemCallStandIns m_Calls;
};

// Runs `action` with the path once, right after the library's next exclusive create of a file
// succeeded and before it goes on; armed for one scope.
class AfterCreate {
 public:
  explicit AfterCreate(std::function<void(const char* path)> action) {
    Action() = std::move(action);
    m_Calls->open = OpenThenAct;
  }
  ~AfterCreate() { Action() = nullptr; }
  AfterCreate(const AfterCreate&) = delete;
  AfterCreate& operator=(const AfterCreate&) = delete;

 private:
  static std::function<void(const char*)>& Action() {
    static std::function<void(const char*)> action;
    return action;
  }
  static int OpenThenAct(const char* path, int flags, mode_t mode) {
    int fd = xvplat::kCLibraryCalls.open(path, flags, mode);
    if (fd >= 0 && (flags & O_EXCL) && Action()) {
      std::function<void(const char*)> action = std::move(Action());
      Action() = nullptr;
      action(path);
    }
    return fd;
  }

  xvtest::SystemCallStandIns m_Calls;
};

// A read-only folder for one scope, as a read-only mount would make it: opening a file in it for
// writing, cutting one or creating one fails with EROFS, and so do removing and renaming there;
// reading works.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& folder) {
    Folder() = folder + "/";
    m_Calls->open = RefusingOpen;
    m_Calls->unlink = RefusingUnlink;
    m_Calls->rename = RefusingRename;
    m_Calls->renameat2 = RefusingRenameat2;
    m_Calls->link = RefusingLink;
  }

 private:
  static std::string& Folder() {
    static std::string folder;
    return folder;
  }
  static bool Inside(const char* path) { return std::string(path).rfind(Folder(), 0) == 0; }
  static int Refuse() {
    errno = EROFS;
    return -1;
  }
  static int RefusingOpen(const char* path, int flags, mode_t mode) {
    struct stat info;
    bool creates = (flags & O_CREAT) && xvplat::kCLibraryCalls.lstat(path, &info) != 0;
    bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
    if (Inside(path) && (creates || writes)) return Refuse();
    return xvplat::kCLibraryCalls.open(path, flags, mode);
  }
  static int RefusingUnlink(const char* path) {
    return Inside(path) ? Refuse() : xvplat::kCLibraryCalls.unlink(path);
  }
  static int RefusingRename(const char* from, const char* to) {
    return Inside(from) || Inside(to) ? Refuse() : xvplat::kCLibraryCalls.rename(from, to);
  }
  static int RefusingRenameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    if (Inside(from) || Inside(to)) return Refuse();
    return xvplat::kCLibraryCalls.renameat2(fromFolder, from, toFolder, to, flags);
  }
  static int RefusingLink(const char* from, const char* to) {
    return Inside(from) || Inside(to) ? Refuse() : xvplat::kCLibraryCalls.link(from, to);
  }

  xvtest::SystemCallStandIns m_Calls;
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
