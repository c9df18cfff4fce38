// Where lock buffers start: every buffer that a lock or AllocTempBuf hands out starts on a cache
// line, and on a page when it is a page or more, in both access modes of the mapped kind and for
// the memory kind's shifted rows, whether the buffer is new or kept from the last lock. Its rows
// keep their pitch, and the lock reads what the raster holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fb_fixture.h"

namespace {

using fbtest::PatternByte;

constexpr uint32_t kWidth = 3000;  // 8 bits per pixel: a byte per pixel, 3000-byte rows
constexpr uint32_t kHeight = 400;
constexpr uint32_t kSeed = 9;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The boundary a buffer of `bytes` must start on.
uintptr_t BoundaryFor(uint64_t bytes) { return bytes >= 4096 ? 4096 : 64; }

uint32_t RowPitch(uint32_t width) { return (width + 3) / 4 * 4; }

class LockBufferAlignment : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(fb.SetUseReadWrite(GetParam() ? 1 : 0), 0);
    ASSERT_EQ(fb.Init(fbtest::Wide(folder.File("raster")), 2u << 20), 0);
    ASSERT_EQ(fb.InitStore(kWidth, kHeight, 8, 4), 0);
    fbtest::WritePattern(fb, kSeed);
  }

  xvtest::ScratchFolder folder;
  DMappedFrameBuffer fb;
};

// Rectangles whose buffers lie around a page, around the 64 KiB from which a buffer is kept for
// the next lock, and far beyond.
struct Area {
  uint32_t left, top, width, height;
};
const Area kAreas[] = {
    {0, 0, 10, 1},      {7, 3, 1020, 4},    {0, 5, 1021, 4},    {1, 2, 1025, 4},  // 40, 4080, 4096, 4112
    {100, 7, 2044, 32}, {3, 9, 2047, 32},   {0, 1, 2049, 32},                      // 65408, 65536, 65664
    {0, 10, 3000, 350}, {5, 20, 2000, 300},                                        // 1050000, then kept
};

TEST_P(LockBufferAlignment, LockedAreas) {
  for (const Area& area : kAreas) {
    SCOPED_TRACE(testing::Message() << area.width << "x" << area.height);
    const RECT rect = {int32_t(area.left), int32_t(area.top), int32_t(area.left + area.width),
                       int32_t(area.top + area.height)};
    const uint32_t pitch = RowPitch(area.width);
    // A second lock of the same area may get the buffer the first one left.
    for (int round = 0; round < 2; ++round) {
      DBitsData data = {};
      ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ, &data), 0);
      EXPECT_EQ(Address(data.bits) % BoundaryFor(uint64_t{pitch} * area.height), 0u)
          << "at " << Address(data.bits) % 4096 << " mod 4096";
      ASSERT_EQ(uint32_t(data.pitch), pitch);
      for (uint32_t y = 0; y < area.height; ++y) {
        const unsigned char* row = data.bits + uint64_t{y} * pitch;
        for (uint32_t x = 0; x < area.width; ++x) {
          ASSERT_EQ(row[x], PatternByte(area.top + y, area.left + x, kSeed)) << y << "," << x;
        }
      }
      ASSERT_EQ(fb.UnlockRect(&data), 0);
    }
    DBitsData written = {};
    ASSERT_EQ(fb.LockRect(&rect, FBLOCK_WRITE, &written), 0);
    EXPECT_EQ(Address(written.bits) % BoundaryFor(uint64_t{pitch} * area.height), 0u);
    for (uint32_t y = 0; y < area.height; ++y) {
      for (uint32_t x = 0; x < area.width; ++x) {
        written.bits[uint64_t{y} * pitch + x] = PatternByte(area.top + y, area.left + x, kSeed);
      }
    }
    ASSERT_EQ(fb.UnlockRect(&written), 0);
  }
}

TEST_P(LockBufferAlignment, RowsAndTemporaryBuffers) {
  DBitsData data = {};
  int32_t result = -1;
  unsigned char* row = fb.LockRow(17, FBLOCK_READ, &data, result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(Address(row) % 64, 0u);
  EXPECT_EQ(row[123], PatternByte(17, 123, kSeed));
  ASSERT_EQ(fb.UnlockRow(&data), 0);

  for (const Area& area : kAreas) {
    SCOPED_TRACE(testing::Message() << area.width << "x" << area.height);
    DBitsData temp = {};
    ASSERT_EQ(fb.AllocTempBuf(&temp, area.width, area.height), int32_t(FBLOCK_USERBUF));
    EXPECT_EQ(uint32_t(temp.pitch), RowPitch(area.width));
    EXPECT_EQ(Address(temp.bits) % BoundaryFor(uint64_t{RowPitch(area.width)} * area.height), 0u);
    ASSERT_EQ(fb.FreeTempBuf(&temp, FBLOCK_USERBUF), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LockBufferAlignment, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReadWrite" : "Mapping"; });

// The memory kind hands out pointers into its store, except for 1-bit rows that start inside a
// byte, which it shifts into a buffer of its own.
TEST(MemoryLockBufferAlignment, ShiftedRows) {
  DMemFrameBuffer fb;
  ASSERT_EQ(fb.InitStore(65536, 16, 1, 4), 0);  // 8192-byte rows
  for (uint32_t width : {20u, 32765u, 32766u, 65000u}) {  // buffers of 3 and 4096 bytes a row
    for (uint32_t height : {1u, 2u, 16u}) {
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      const RECT rect = {3, 0, int32_t(3 + width), int32_t(height)};
      DBitsData data = {};
      ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
      uint32_t rowBytes = (width + 7) / 8;
      EXPECT_EQ(uint32_t(data.pitch), rowBytes);
      EXPECT_EQ(Address(data.bits) % BoundaryFor(uint64_t{rowBytes} * height), 0u);
      ASSERT_EQ(fb.UnlockRect(&data), 0);
    }
  }
  DBitsData temp = {};
  EXPECT_EQ(fb.AllocTempBuf(&temp, 100, 100), 0);
}

// Other locks of the memory kind point into its store, whose row 0 starts on a page when the store
// is a page or more, and on a cache line below that once it is past the pool's sizes.
TEST(MemoryLockBufferAlignment, StoreRows) {
  struct Store {
    uint32_t width, height;
    uintptr_t boundary;
  };
  for (const Store& s : {Store{1100, 1, 64}, Store{1024, 4, 4096}, Store{3000, 400, 4096}}) {
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
    DMemFrameBuffer fb;
    ASSERT_EQ(fb.InitStore(s.width, s.height, 8, 4), 0);
    const RECT all = {0, 0, int32_t(s.width), int32_t(s.height)};
    DBitsData data = {};
    ASSERT_EQ(fb.LockRect(&all, FBLOCK_READ, &data), 0);
    EXPECT_EQ(Address(data.bits) % s.boundary, 0u);
    EXPECT_EQ(data.pitch, fb.GetStride());
    ASSERT_EQ(fb.UnlockRect(&data), 0);
  }
}

}  // namespace
