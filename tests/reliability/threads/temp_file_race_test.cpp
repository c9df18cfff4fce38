// Many threads making temporary file streams in one folder at once: every stream gets a file of
// its own, writes and reads it, and every file is gone after its stream closes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fault_helpers.h"
#include "xvbase/dstring.h"
#include "xvbase/tempfile.h"

namespace {

constexpr int kThreads = 12;
constexpr int kFilesPerThread = 25;

TEST(TempFileRace, ConcurrentStreamsKeepTheirFilesApart) {
  xvtest::ScratchFolder scratch;
  ASSERT_FALSE(scratch.Path().empty());
  const std::string& folder = scratch.Path();
  std::vector<unsigned short> where(folder.begin(), folder.end());
  where.push_back(0);
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) {
    threads.emplace_back([&, id] {
      // Each thread keeps its files open until the end, so that every name is in use at once.
      std::vector<DTempFile> files(kFilesPerThread);
      for (int i = 0; i < kFilesPerThread; ++i) {
        DStringW name;
        if (files[i].Create(nullptr, where.data(), &name) != 0) {
          ++failures[id];
          continue;
        }
        names[id].push_back(static_cast<const char*>(DString(name)));
        unsigned char stamp[2] = {static_cast<unsigned char>(id), static_cast<unsigned char>(i)};
        if (files[i].Write(stamp, 2) != 2) ++failures[id];
      }
      for (int i = 0; i < kFilesPerThread; ++i) {
        unsigned char back[2] = {0, 0};
        if (files[i].IsInited() && (files[i].RandomRead(back, 2, 0, 0) != 2 || back[0] != id || back[1] != i)) {
          ++failures[id];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (int id = 0; id < kThreads; ++id) {
    EXPECT_EQ(failures[id], 0);
    for (const std::string& name : names[id]) EXPECT_TRUE(distinct.insert(name).second) << name;
  }
  EXPECT_EQ(distinct.size(), size_t(kThreads) * kFilesPerThread);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
