// The last-error convention: a failing service records its error number at the failure, and
// nothing else changes it, neither successful services (also those that recover from a failed
// system call inside), nor errno, nor another thread's failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system_calls.h"

namespace {

int FailWithEio(int) {
  errno = EIO;
  return -1;
}

int RenameWithoutExclusiveMode(int, const char*, int, const char*, unsigned int) {
  errno = EINVAL;
  return -1;
}

TEST(LastError, StaysFromTheFailureUntilTheNextOne) {
  xvtest::ScratchFolder folder;
  std::string existing = folder.File("existing");
  std::ofstream(existing) << "bytes";

  EXPECT_EQ(xvplat::FileOpen(folder.File("missing").c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0), nullptr);
  ASSERT_EQ(xvplat::LastError(), ENOENT);

  // Successful services, the C library and errno leave it.
  errno = EBADF;
  xvplat::File* file = xvplat::FileOpen(existing.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
  ASSERT_NE(file, nullptr);
  uint64_t size = 0;
  EXPECT_TRUE(xvplat::FileGetSize(file, &size));
  void* heap = xvplat::HeapAllocZeroed(100);
  xvplat::HeapRelease(heap);
  void* area = xvplat::VirtualCommit(65536);
  ASSERT_NE(area, nullptr);
  xvplat::VirtualRelease(area, 65536);
  EXPECT_EQ(xvplat::LastError(), ENOENT);

  // A service that recovers from a failed system call inside succeeds and leaves it too: without
  // an exclusive rename the move falls back to a link.
  {
    xvtest::SystemCallStandIns calls;
    calls->renameat2 = RenameWithoutExclusiveMode;
    EXPECT_TRUE(xvplat::FileMove(existing.c_str(), folder.File("moved").c_str(), false));
    EXPECT_EQ(xvplat::LastError(), ENOENT);
    // The next failure replaces it, whatever the system call left in errno afterwards.
    calls->fsync = FailWithEio;
    EXPECT_FALSE(xvplat::FileFlush(file));
    errno = 0;
    EXPECT_EQ(xvplat::LastError(), EIO);
  }
  xvplat::FileClose(file);
  EXPECT_EQ(xvplat::LastError(), EIO);

  // Each thread has its own.
  std::thread other([&] {
    EXPECT_EQ(xvplat::LastError(), 0);
    EXPECT_EQ(xvplat::FileOpen(folder.Path().c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0), nullptr);
    EXPECT_EQ(xvplat::LastError(), EISDIR);
  });
  other.join();
  EXPECT_EQ(xvplat::LastError(), EIO);
  xvplat::SetLastError(0);
  EXPECT_EQ(xvplat::LastError(), 0);
}

}  // namespace
