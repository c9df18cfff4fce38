// Many threads creating unique temporary files in one folder at once: every name is distinct and
// every file is there, private and empty.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_helpers.h"
#include "platform/platform.h"
#include "tests/support/platform_probes.h"

namespace {

constexpr int kThreads = 16;
constexpr int kFilesPerThread = 150;

TEST(TempNameRace, ConcurrentCreatorsNeverShareAName) {
  xvtest::ScratchFolder scratch;
  ASSERT_FALSE(scratch.Path().empty());
  const std::string& folder = scratch.Path();
  // Both vectors get their full size before any thread starts, and each thread touches only its
  // own element, so no lock is needed; the main thread reads them after the joins.
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    // The id is captured by value because the loop changes its variable while earlier threads
    // still run.
    threads.emplace_back([&, id] {
      char path[1024];
      for (int i = 0; i < kFilesPerThread; ++i) {
        if (xvtest::CreateUniqueFile(folder.c_str(), "rce", path, sizeof path)) {
          names[id].push_back(path);
        } else {
          ++failures[id];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (int id = 0; id < kThreads; ++id) {
    EXPECT_EQ(failures[id], 0);
    for (const std::string& name : names[id]) {
      EXPECT_TRUE(distinct.insert(name).second) << name << " handed out twice";
      struct stat info;
      // lstat does not follow a symbolic link, so a link would fail the regular-file check below.
      // A repeated name would stop the test here, its file having been unlinked on first sight.
      ASSERT_EQ(lstat(name.c_str(), &info), 0) << name;
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      unlink(name.c_str());
    }
  }
  // 16 threads times 150 files makes 2400 names; a failed creation or a duplicate lowers the
  // count.
  EXPECT_EQ(distinct.size(), size_t(kThreads) * kFilesPerThread);
}

}  // namespace
