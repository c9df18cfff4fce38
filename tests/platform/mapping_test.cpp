// File mappings: views that show and change the file, mapping objects that lengthen a writable
// file (reserving its blocks, or cutting it longer where the file system cannot reserve) and
// refuse what they cannot map, and wide views that follow a file as it grows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/system_calls.h"

namespace {

const uint32_t kG = xvplat::AllocationGranularity();

class FileMappingTest : public ::testing::Test {
 protected:
  // A file of `size` bytes 0, 1, 2, ... opened for reading and writing.
  xvplat::File* Make(const char* name, size_t size) {
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    xvplat::File* file = xvplat::FileOpen(folder_.File(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    uint32_t done = 0;
    EXPECT_NE(file, nullptr);
    if (file != nullptr && size > 0) {
      EXPECT_TRUE(xvplat::FileWriteAt(file, 0, bytes.data(), uint32_t(size), &done));
    }
    files_.push_back(file);
    return file;
  }
  static uint64_t Size(xvplat::File* file) {
    uint64_t size = 0;
    EXPECT_TRUE(xvplat::FileGetSize(file, &size));
    return size;
  }
  void TearDown() override {
    for (xvplat::File* file : files_) xvplat::FileClose(file);
  }

  xvtest::ScratchFolder folder_;
  std::vector<xvplat::File*> files_;
};

TEST_F(FileMappingTest, ViewsShowAndChangeTheFile) {
  xvplat::File* file = Make("viewed", 2 * kG);
  xvplat::FileMapping* mapping = xvplat::MappingCreate(file, 2 * kG, true);
  ASSERT_NE(mapping, nullptr);
  for (bool prefault : {false, true}) {
    unsigned char* view = static_cast<unsigned char*>(xvplat::MappingView(mapping, kG, kG, prefault));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[1], static_cast<unsigned char>((kG + 1) * 7));
    view[2] = prefault ? 0xAB : 0xCD;
    unsigned char back = 0;
    uint32_t done = 0;
    ASSERT_TRUE(xvplat::FileReadAt(file, kG + 2, &back, 1, &done));
    EXPECT_EQ(back, prefault ? 0xAB : 0xCD);
    xvplat::UnmapView(view, kG);
  }
  xvplat::MappingClose(mapping);
  // A read-only view of a file opened for reading.
  std::string name = folder_.File("viewed");
  xvplat::File* reader = xvplat::FileOpen(name.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0);
  ASSERT_NE(reader, nullptr);
  files_.push_back(reader);
  xvplat::FileMapping* reading = xvplat::MappingCreate(reader, kG, false);
  ASSERT_NE(reading, nullptr);
  const unsigned char* seen = static_cast<const unsigned char*>(xvplat::MappingView(reading, 0, kG, false));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen[5], 35);
  xvplat::UnmapView(const_cast<unsigned char*>(seen), kG);
  xvplat::MappingClose(reading);
  // A writable mapping of a file not opened for writing gives no view.
  xvplat::FileMapping* refused = xvplat::MappingCreate(reader, kG, true);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(xvplat::MappingView(refused, 0, kG, false), nullptr);
  EXPECT_EQ(xvplat::LastError(), EACCES);
  xvplat::MappingClose(refused);
  xvplat::UnmapView(nullptr, kG);  // does nothing
}

TEST_F(FileMappingTest, MappingsLengthenWritableFilesAndRefuseWhatTheyCannotMap) {
  xvplat::File* file = Make("mapped", 100);
  xvplat::FileMapping* mapping = xvplat::MappingCreate(file, 3 * kG, true);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(Size(file), 3u * kG);  // lengthened, the new bytes zero
  unsigned char* view = static_cast<unsigned char*>(xvplat::MappingView(mapping, kG, 2 * kG, false));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0);
  xvplat::UnmapView(view, 2 * kG);

  struct Case {
    const char* what;
    uint64_t offset;
    size_t length;
  } refused[] = {
      {"offset between granularities", 4096, kG},
      {"past the mapping's length", 2 * kG, 2 * kG},
      {"offset past the mapping", 4 * kG, kG},
      {"nothing", 0, 0},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    xvplat::SetLastError(0);
    EXPECT_EQ(xvplat::MappingView(mapping, c.offset, c.length, false), nullptr);
    EXPECT_EQ(xvplat::LastError(), EINVAL);
  }
  // Closing the mapping leaves a view of it and the file alone.
  view = static_cast<unsigned char*>(xvplat::MappingView(mapping, 0, kG, false));
  ASSERT_NE(view, nullptr);
  xvplat::MappingClose(mapping);
  EXPECT_EQ(view[3], 21);
  xvplat::UnmapView(view, kG);

  // Read only, a mapping cannot reach past the end of the file; no length is no mapping.
  xvplat::SetLastError(0);
  EXPECT_EQ(xvplat::MappingCreate(file, 4 * kG, false), nullptr);
  EXPECT_EQ(xvplat::LastError(), EINVAL);
  EXPECT_EQ(xvplat::MappingCreate(file, 0, true), nullptr);
  EXPECT_EQ(xvplat::LastError(), EINVAL);
  EXPECT_EQ(Size(file), 3u * kG);
  mapping = xvplat::MappingCreate(file, kG, false);  // shorter than the file: nothing changes
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(Size(file), 3u * kG);
  xvplat::MappingClose(mapping);
}

int g_ReserveError = 0;

int ReserveFails(int, off_t, off_t) { return g_ReserveError; }

// A full disk fails the mapping's creation (not a later store through a view); a file system that
// cannot reserve blocks gets the file cut longer instead.
TEST_F(FileMappingTest, ReservationFailuresAndFileSystemsWithoutIt) {
  xvplat::File* file = Make("reserved", 10);
  xvtest::SystemCallStandIns calls;
  calls->posix_fallocate = ReserveFails;
  g_ReserveError = ENOSPC;
  EXPECT_EQ(xvplat::MappingCreate(file, kG, true), nullptr);
  EXPECT_EQ(xvplat::LastError(), ENOSPC);
  EXPECT_EQ(Size(file), 10u);
  for (int unsupported : {EOPNOTSUPP, EINVAL}) {
    g_ReserveError = unsupported;
    xvplat::FileMapping* mapping = xvplat::MappingCreate(file, kG, true);
    ASSERT_NE(mapping, nullptr) << unsupported;
    EXPECT_EQ(Size(file), uint64_t{kG});
    xvplat::MappingClose(mapping);
    ASSERT_TRUE(xvplat::FileSetSize(file, 10));
  }
}

// One wide view serves a file that grows under it: the part the file covers shows its bytes.
TEST_F(FileMappingTest, WideViewsReachPastTheMappingAndFollowGrowth) {
  xvplat::File* file = Make("wide", kG);
  xvplat::FileMapping* mapping = xvplat::MappingCreate(file, kG, true);
  ASSERT_NE(mapping, nullptr);
  unsigned char* view = static_cast<unsigned char*>(xvplat::MappingWideView(mapping, 0, 4 * kG));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[kG - 1], static_cast<unsigned char>((kG - 1) * 7));
  ASSERT_TRUE(xvplat::FileSetSize(file, 2 * kG));
  const unsigned char grown[] = {9, 8, 7};
  uint32_t done = 0;
  ASSERT_TRUE(xvplat::FileWriteAt(file, kG + 10, grown, 3, &done));
  EXPECT_EQ(std::memcmp(view + kG + 10, grown, 3), 0);
  view[kG + 20] = 42;  // and stores there reach the file
  unsigned char back = 0;
  ASSERT_TRUE(xvplat::FileReadAt(file, kG + 20, &back, 1, &done));
  EXPECT_EQ(back, 42);
  xvplat::UnmapView(view, 4 * kG);
  EXPECT_EQ(xvplat::MappingWideView(mapping, 100, kG), nullptr);
  EXPECT_EQ(xvplat::LastError(), EINVAL);
  xvplat::MappingClose(mapping);
}

}  // namespace
