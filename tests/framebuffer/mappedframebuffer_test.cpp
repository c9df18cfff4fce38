// The mapped frame buffer in both access modes: budget and size limits, the scratch file on disk,
// band-by-band work on a raster larger than the budget, shifted 1-bit rows, caller buffers,
// failures, and the folder probe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "fb_fixture.h"
#include "tests/support/mapped_views.h"
#include "tests/support/system_calls.h"
#include "xvbase/mappedfile.h"
#include "xvbase/mappedframebuffer.h"

namespace {

using fbtest::FileBytes;
using xvtest::ScratchFolder;
using fbtest::Wide;

// Every test runs in read/write mode (true) and in mapping mode (false).
class MappedFrameBuffer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_EQ(fb.SetUseReadWrite(GetParam() ? 1 : 0), 0); }
  void TearDown() override { xv::SetAllocationFailureCountdown(-1); }

  int32_t Init(uint32_t budget) { return fb.Init(Wide(path), budget); }
  uint64_t FileSize() const { return std::filesystem::file_size(path); }
  bool ReadWrite() const { return GetParam(); }

  ScratchFolder folder;
  std::string path = folder.File("raster.bin");
  DMappedFrameBuffer fb;
};

TEST_P(MappedFrameBuffer, BudgetSetsTheSizeLimits) {
  ASSERT_EQ(Init(1000), 0);
  EXPECT_EQ(fb.GetMaxRows(0), 0u);  // no store yet
  EXPECT_EQ(fb.GetMaxSquare(), 0u);
  EXPECT_EQ(fb.InitStore(100, 100, 33, 4), XV_FB_INVALID_ARGUMENT);  // a pixel has 1 to 32 bits
  // A width or height above INT32_MAX is refused; up to it, and a stride of INT32_MAX, read/write
  // mode takes them (its store is a file it has not written yet).
  EXPECT_EQ(fb.InitStore(0x80000000u, 1, 1, 1), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.InitStore(1, 0x80000000u, 8, 1), XV_FB_INVALID_ARGUMENT);
  if (ReadWrite()) {
    EXPECT_EQ(fb.InitStore(INT32_MAX, 1, 1, 1), 0);
    EXPECT_EQ(fb.InitStore(1, INT32_MAX, 8, 1), 0);
    EXPECT_EQ(fb.InitStore(INT32_MAX, 1, 8, 1), 0);
    EXPECT_EQ(fb.GetStride(), INT32_MAX);
  }
  ASSERT_EQ(Init(1000), 0);
  ASSERT_EQ(fb.InitStore(100, 100, 24, 4), 0);
  EXPECT_EQ(fb.GetStride(), 300);
  EXPECT_EQ(fb.GetMaxRows(0), 3u);
  EXPECT_EQ(fb.GetMaxRows(10), 33u);
  EXPECT_EQ(fb.GetMaxColumns(0), 3u);
  EXPECT_EQ(fb.GetMaxColumns(1), 100u);
  EXPECT_EQ(fb.GetMaxSquare(), 18u);
  EXPECT_EQ(fb.GetType(), fbtMapped);

  ASSERT_EQ(fb.FreeStore(), 0);
  EXPECT_EQ(fb.GetMaxRows(0), 3u);  // the geometry outlives the store

  ASSERT_EQ(Init(100), 0);
  ASSERT_EQ(fb.InitStore(100, 10, 24, 4), 0);  // the budget grows to one stride
  EXPECT_EQ(fb.GetMaxRows(0), 1u);
}

TEST_P(MappedFrameBuffer, ScratchFileHoldsRawRowsAndIsEmptiedAndDeleted) {
  ASSERT_EQ(Init(100000), 0);
  EXPECT_TRUE(fb.GetFileNameW().IsEqual(Wide(path), 0));
  EXPECT_EQ(FileSize(), 0u);
  ASSERT_EQ(fb.InitStore(100, 10, 24, 4), 0);
  EXPECT_EQ(FileSize(), ReadWrite() ? 0u : 3000u);  // mapping mode sizes the file to the raster

  DBitsData data = {};
  RECT band = {0, 0, 100, 5};
  ASSERT_EQ(fb.LockRect(&band, FBLOCK_READ, &data), 0);
  EXPECT_EQ(data.pitch, 300);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(data.bits[i], 0) << i;  // nothing written yet
  ASSERT_EQ(fb.UnlockRect(&data), 0);

  ASSERT_EQ(fb.LockRect(&band, FBLOCK_WRITE, &data), 0);
  for (int i = 0; i < 1500; ++i) data.bits[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  EXPECT_EQ(FileSize(), ReadWrite() ? 1500u : 3000u);
  std::vector<unsigned char> bytes = FileBytes(path);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;

  DBitsData again = {};
  ASSERT_EQ(fb.LockRect(&band, FBLOCK_READ, &again), 0);
  EXPECT_EQ(std::memcmp(again.bits, bytes.data(), 1500), 0);
  ASSERT_EQ(fb.UnlockRect(&again), 0);

  if (!ReadWrite()) {
    EXPECT_GT(xvtest::ViewsOf(path), 0);  // the raster's view
  }
  ASSERT_EQ(fb.FreeStore(), 0);
  EXPECT_EQ(FileSize(), 0u);
  EXPECT_EQ(xvtest::ViewsOf(path), 0);

  std::string other = folder.File("destroyed.bin");
  {
    DMappedFrameBuffer* scoped = new DMappedFrameBuffer;
    ASSERT_EQ(scoped->Init(Wide(other), 4096), 0);
    ASSERT_EQ(scoped->InitStore(8, 8, 8, 4), 0);
    EXPECT_TRUE(std::filesystem::exists(other));
    delete scoped;
  }
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_P(MappedFrameBuffer, RowsWithSlackAreWrittenWithoutIt) {
  ASSERT_EQ(Init(4096), 0);
  ASSERT_EQ(fb.InitStore(10, 4, 24, 4), 0);  // line 30 bytes, stride 32
  fbtest::WritePattern(fb, 3);
  std::vector<unsigned char> bytes = FileBytes(path);
  ASSERT_GE(bytes.size(), 3u * 32 + 30);
  if (ReadWrite()) {
    EXPECT_EQ(bytes.size(), 3u * 32 + 30);
  }
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 32; ++x) {
      if (y * 32 + x >= bytes.size()) break;
      EXPECT_EQ(bytes[y * 32 + x], x < 30 ? fbtest::PatternByte(y, x, 3) : 0) << y << "," << x;
    }
  }
  EXPECT_TRUE(fbtest::HoldsPattern(fb, 3));
}

TEST_P(MappedFrameBuffer, RasterLargerThanTheBudgetIsWorkedBandByBand) {
  const uint32_t width = 64, height = 1000;
  ASSERT_EQ(Init(4096), 0);
  ASSERT_EQ(fb.InitStore(width, height, 32, 4), 0);
  uint32_t band = fb.GetMaxRows(0);
  ASSERT_EQ(band, 16u);
  for (uint32_t top = 0; top < height; top += band) {
    RECT rect = {0, static_cast<int32_t>(top), static_cast<int32_t>(width), static_cast<int32_t>(std::min(top + band, height))};
    DBitsData data = {};
    ASSERT_EQ(fb.LockRect(&rect, FBLOCK_WRITE, &data), 0);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (uint32_t x = 0; x < width * 4; ++x) data.bits[(y - rect.top) * data.pitch + x] = fbtest::PatternByte(y, x, 1);
    }
    ASSERT_EQ(fb.UnlockRect(&data), 0);
  }
  EXPECT_EQ(FileSize(), uint64_t{width} * 4 * height);
  // Read back in squares of another size.
  uint32_t side = fb.GetMaxSquare();
  ASSERT_EQ(side, 32u);
  for (uint32_t top = 0; top < height; top += side) {
    for (uint32_t left = 0; left < width; left += side) {
      RECT rect = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(std::min(left + side, width)),
                   static_cast<int32_t>(std::min(top + side, height))};
      DBitsData data = {};
      ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ, &data), 0);
      for (int32_t y = rect.top; y < rect.bottom; ++y) {
        for (int32_t x = rect.left * 4; x < rect.right * 4; ++x) {
          ASSERT_EQ(data.bits[(y - rect.top) * data.pitch + (x - rect.left * 4)], fbtest::PatternByte(y, x, 1)) << y << "," << x;
        }
      }
      ASSERT_EQ(fb.UnlockRect(&data), 0);
    }
  }
}

// Bands of whole rows from a MiB up are written back as one area (past the caches in mapping mode);
// bands that start and end anywhere, and a band below that size, land on their own rows.
TEST_P(MappedFrameBuffer, LargeBandsOfWholeRowsReadBackAsWritten) {
  const uint32_t width = 1000, height = 700;
  ASSERT_EQ(Init(4 << 20), 0);
  ASSERT_EQ(fb.InitStore(width, height, 32, 4), 0);
  for (int32_t top : {0, 301, 650}) {
    RECT rect = {0, top, int32_t(width), top == 0 ? 301 : top == 301 ? 650 : int32_t(height)};
    DBitsData data = {};
    ASSERT_EQ(fb.LockRect(&rect, FBLOCK_WRITE, &data), 0);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (uint32_t x = 0; x < width * 4; ++x) data.bits[(y - rect.top) * data.pitch + x] = fbtest::PatternByte(y, x, 5);
    }
    ASSERT_EQ(fb.UnlockRect(&data), 0);
  }
  EXPECT_TRUE(fbtest::HoldsPattern(fb, 5));
}

TEST_P(MappedFrameBuffer, ManyRowsInOneLockAndNarrowWritesKeepTheirNeighbours) {
  const uint32_t width = 5, height = 3000;  // 15-byte rows, stride 16: more rows than one batch
  ASSERT_EQ(Init(1u << 20), 0);
  ASSERT_EQ(fb.InitStore(width, height, 24, 4), 0);
  RECT all = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  DBitsData data = {};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_WRITE, &data), 0);
  ASSERT_EQ(data.pitch, 16);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < 15; ++x) data.bits[y * 16 + x] = fbtest::PatternByte(y, x, 8);
    data.bits[y * 16 + 15] = 0xEE;  // padding of the buffer, not part of the raster
  }
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  std::vector<unsigned char> bytes = FileBytes(path);
  ASSERT_GE(bytes.size(), (height - 1) * 16u + 15);
  // The slack stays zero; in read/write mode the file ends before the last row's.
  for (size_t at = 15; at < bytes.size(); at += 16) ASSERT_EQ(bytes[at], 0) << at / 16;

  RECT column = {1, 10, 2, 2990};  // one pixel wide
  ASSERT_EQ(fb.LockRect(&column, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
  for (uint32_t y = 0; y < 2980; ++y) {
    ASSERT_EQ(data.bits[y * data.pitch], fbtest::PatternByte(y + 10, 3, 8)) << y;
    std::memset(data.bits + y * data.pitch, 0x11, 3);
  }
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_READ, &data), 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < 15; ++x) {
      bool changed = y >= 10 && y < 2990 && x >= 3 && x < 6;
      ASSERT_EQ(data.bits[y * 16 + x], changed ? 0x11 : fbtest::PatternByte(y, x, 8)) << y << "," << x;
    }
  }
  ASSERT_EQ(fb.UnlockRect(&data), 0);
}

// A lock buffer of 64 KiB or more is kept for the next lock, which then allocates nothing, and
// it is handed out as a new one would be: the file's bytes where the read reaches, zeros in the
// row padding and past the end of the file (read/write mode) or of what was written (mapping
// mode), all zeros without FBLOCK_READ. FreeStore frees it.
TEST_P(MappedFrameBuffer, KeptLockBufferLooksNew) {
  ASSERT_EQ(Init(1u << 20), 0);
  ASSERT_EQ(fb.InitStore(1000, 200, 24, 4), 0);  // 3000-byte rows
  // Rows 0 to 49 and the first 900 bytes of row 50: in read/write mode the file ends there.
  const RECT written[] = {{0, 0, 1000, 50}, {0, 50, 300, 51}};
  for (const RECT& rect : written) {
    DBitsData data = {};
    ASSERT_EQ(fb.LockRect(&rect, FBLOCK_WRITE, &data), 0);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (uint32_t x = 0; x < data.width * 3; ++x) data.bits[(y - rect.top) * data.pitch + x] = fbtest::PatternByte(y, x, 4);
    }
    ASSERT_EQ(fb.UnlockRect(&data), 0);
  }
  auto fileByte = [](uint32_t y, uint32_t x) -> unsigned char {
    return y < 50 || (y == 50 && x < 900) ? fbtest::PatternByte(y, x, 4) : 0;
  };
  const RECT area = {1, 20, 700, 120};  // rows of 2097 bytes from byte 3, padded to 2100
  const uint32_t pitch = 2100, rows = 100, rowBytes = 2097;

  DBitsData data = {};
  ASSERT_EQ(fb.LockRect(&area, FBLOCK_READ, &data), 0);
  ASSERT_EQ(static_cast<uint32_t>(data.pitch), pitch);
  unsigned char* first = data.bits;
  std::memset(data.bits, 0xEE, pitch * rows);  // a read-only lock writes nothing back
  ASSERT_EQ(fb.UnlockRect(&data), 0);

  xv::SetAllocationFailureCountdown(0);
  ASSERT_EQ(fb.LockRect(&area, FBLOCK_READ, &data), 0);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(data.bits, first);
  for (uint32_t y = 0; y < rows; ++y) {
    for (uint32_t x = 0; x < pitch; ++x) {
      unsigned char expected = x < rowBytes ? fileByte(20 + y, 3 + x) : 0;
      ASSERT_EQ(data.bits[y * pitch + x], expected) << "row " << 20 + y << " byte " << x;
    }
  }
  std::memset(data.bits, 0xEE, pitch * rows);
  ASSERT_EQ(fb.UnlockRect(&data), 0);

  // Without FBLOCK_READ the whole buffer is zeros; what the caller puts there is stored.
  RECT smaller = {0, 150, 1000, 180};
  ASSERT_EQ(fb.LockRect(&smaller, FBLOCK_WRITE, &data), 0);
  EXPECT_EQ(data.bits, first);
  for (uint32_t i = 0; i < 3000u * 30; ++i) ASSERT_EQ(data.bits[i], 0) << i;
  for (uint32_t i = 0; i < 3000u * 30; ++i) data.bits[i] = static_cast<unsigned char>(i % 7);
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  ASSERT_EQ(fb.LockRect(&smaller, FBLOCK_READ, &data), 0);
  for (uint32_t i = 0; i < 3000u * 30; ++i) ASSERT_EQ(data.bits[i], i % 7) << i;
  ASSERT_EQ(fb.UnlockRect(&data), 0);

  ASSERT_EQ(fb.FreeStore(), 0);
  ASSERT_EQ(fb.InitStore(1000, 200, 24, 4), 0);
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(fb.LockRect(&area, FBLOCK_READ, &data), XV_FB_OUT_OF_MEMORY);
}

// The same at 1 bit per pixel for rows that start on a byte: a kept buffer reads as zeros where
// the rows lie past what was written.
TEST_P(MappedFrameBuffer, KeptOneBitBufferLooksNewPastTheWrittenRows) {
  ASSERT_EQ(Init(1u << 20), 0);
  ASSERT_EQ(fb.InitStore(8000, 200, 1, 4), 0);  // 1000-byte rows
  const RECT written = {0, 0, 8000, 50};
  DBitsData data = {};
  ASSERT_EQ(fb.LockRect(&written, FBLOCK_WRITE, &data), 0);
  for (uint32_t i = 0; i < 50000; ++i) data.bits[i] = fbtest::PatternByte(i / 1000, i % 1000, 6);
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  const RECT area = {8, 0, 8000, 100};  // 999 bytes a row from byte 1, padded to 1000
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(fb.LockRect(&area, FBLOCK_READ, &data), 0);
    ASSERT_EQ(data.pitch, 1000);
    for (uint32_t y = 0; y < 100; ++y) {
      for (uint32_t x = 0; x < 1000; ++x) {
        unsigned char expected = y < 50 && x < 999 ? fbtest::PatternByte(y, x + 1, 6) : 0;
        ASSERT_EQ(data.bits[y * 1000 + x], expected) << "pass " << pass << ", row " << y << " byte " << x;
      }
    }
    std::memset(data.bits, 0xEE, 100000);  // a read-only lock writes nothing back
    ASSERT_EQ(fb.UnlockRect(&data), 0);
  }
}

TEST_P(MappedFrameBuffer, ShiftedOneBitRowsMergeIntoTheFile) {
  ASSERT_EQ(Init(4096), 0);
  ASSERT_EQ(fb.InitStore(24, 2, 1, 1), 0);
  DBitsData data = {};
  RECT all = {0, 0, 24, 2};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_WRITE, &data), 0);
  const unsigned char initial[6] = {0b10110011, 0b01011100, 0b11001010, 0xFF, 0x00, 0xFF};
  for (int y = 0; y < 2; ++y) std::memcpy(data.bits + y * data.pitch, initial + y * 3, 3);
  ASSERT_EQ(fb.UnlockRect(&data), 0);

  RECT rect = {3, 0, 12, 2};  // nine pixels from bit 3: touches bytes 0 and 1
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
  EXPECT_EQ(data.pitch, 4);
  EXPECT_EQ(data.bits[0], 0b10011010);
  EXPECT_EQ(data.bits[1], 0b10000000);  // pixel 11, then cleared past the right edge
  EXPECT_EQ(data.bits[4], 0b11111000);
  EXPECT_EQ(data.bits[5], 0b00000000);
  data.bits[0] = 0b01100101;
  data.bits[1] = 0b00000000;
  data.bits[4] = 0b00000000;
  data.bits[5] = 0b10000000;
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  std::vector<unsigned char> bytes = FileBytes(path);
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(bytes[0], 0b10101100);
  EXPECT_EQ(bytes[1], 0b10101100);
  EXPECT_EQ(bytes[2], 0b11001010);
  EXPECT_EQ(bytes[3], 0b11100000);
  EXPECT_EQ(bytes[4], 0b00010000);
  EXPECT_EQ(bytes[5], 0xFF);
}

TEST_P(MappedFrameBuffer, CallerBuffersFromAllocTempBuf) {
  ASSERT_EQ(Init(4096), 0);
  ASSERT_EQ(fb.InitStore(20, 8, 24, 4), 0);
  fbtest::WritePattern(fb, 5);
  DBitsData data = {};
  data.width = 11;
  data.height = 12;
  int32_t flags = fb.AllocTempBuf(&data, 10, 5);
  ASSERT_EQ(flags, static_cast<int32_t>(FBLOCK_USERBUF));
  EXPECT_EQ(data.pitch, 32);
  RECT rect = {2, 1, 12, 6};
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ | static_cast<uint32_t>(flags), &data), 0);
  EXPECT_EQ(data.width, 11u);
  EXPECT_EQ(data.height, 12u);
  EXPECT_EQ(data.index, 0);
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 30; ++x) ASSERT_EQ(data.bits[y * 32 + x], fbtest::PatternByte(y + 1, x + 6, 5));
  }
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  EXPECT_NE(data.bits, nullptr);  // the caller's buffer is never freed by the unlock
  EXPECT_EQ(fb.FreeTempBuf(&data, static_cast<uint32_t>(flags)), 0);
  EXPECT_EQ(data.bits, nullptr);
  EXPECT_EQ(data.pitch, 0);
}

TEST_P(MappedFrameBuffer, RowLocksUseTheLineBytes) {
  ASSERT_EQ(Init(4096), 0);
  ASSERT_EQ(fb.InitStore(10, 3, 24, 4), 0);
  fbtest::WritePattern(fb, 9);
  DBitsData data = {};
  int32_t result = -1;
  unsigned char* row = fb.LockRow(2, FBLOCK_READ, &data, result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(data.pitch, 30);
  EXPECT_EQ(data.width, 10u);
  EXPECT_EQ(data.height, 1u);
  EXPECT_EQ(row[29], fbtest::PatternByte(2, 29, 9));
  RECT overlap = {0, 2, 1, 3};
  DBitsData other = {};
  EXPECT_EQ(fb.LockRect(&overlap, FBLOCK_READ, &other), XV_FB_RECT_INTERSECTS);
  EXPECT_EQ(fb.LockRow(1, FBLOCK_READ, &other, result), other.bits);
  EXPECT_EQ(fb.LockRow(0, FBLOCK_READ, &other, result), nullptr);
  EXPECT_EQ(result, XV_FB_TOO_MANY_RECTS);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 0);
  ASSERT_EQ(fb.FreeStore(), 0);  // frees both row buffers
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
}

TEST_P(MappedFrameBuffer, FailedLocksRecordNothing) {
  ASSERT_EQ(Init(4096), 0);
  DBitsData data = {};
  RECT rect = {0, 0, 4, 4};
  EXPECT_EQ(fb.LockRect(&rect, FBLOCK_READ, &data), XV_FB_NOT_INITIALISED);
  ASSERT_EQ(fb.InitStore(16, 16, 8, 4), 0);
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(fb.LockRect(&rect, FBLOCK_READ, &data), XV_FB_OUT_OF_MEMORY);
  xv::SetAllocationFailureCountdown(0);
  int32_t result = 0;
  EXPECT_EQ(fb.LockRow(3, FBLOCK_READ, &data, result), nullptr);
  EXPECT_EQ(result, XV_FB_OUT_OF_MEMORY);
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(fb.AllocTempBuf(&data, 4, 4), XV_FB_OUT_OF_MEMORY);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  // Arguments outside the raster or empty.
  EXPECT_EQ(fb.LockRow(16, FBLOCK_READ, &data, result), nullptr);
  EXPECT_EQ(result, XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.LockRow(3, FBLOCK_READ, nullptr, result), nullptr);
  EXPECT_EQ(result, XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.AllocTempBuf(&data, 0, 4), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.AllocTempBuf(&data, 4, 0), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.FreeTempBuf(nullptr, FBLOCK_USERBUF), 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  // A shifted write-back that cannot get its row buffer still frees the slot and reports it.
  ASSERT_EQ(fb.InitStore(16, 16, 1, 1), 0);
  RECT shifted = {3, 0, 9, 2};
  ASSERT_EQ(fb.LockRect(&shifted, FBLOCK_WRITE, &data), 0);
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(fb.UnlockRect(&data), XV_FB_OUT_OF_MEMORY);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  DBitsData bad = {};
  bad.index = 2;
  EXPECT_EQ(fb.UnlockRect(&bad), XV_FB_INVALID_ARGUMENT);
}

TEST_P(MappedFrameBuffer, ALockWithoutFlagsStillFreesItsBuffer) {
  ASSERT_EQ(Init(4096), 0);
  ASSERT_EQ(fb.InitStore(16, 16, 8, 4), 0);
  fbtest::ExpectFlaglessLockFreed(fb, RECT{0, 0, 10, 10}, 12 * 10);  // rows padded to 4 bytes
}

TEST_P(MappedFrameBuffer, ModeIsChosenOnlyWithoutAStore) {
  ASSERT_EQ(Init(4096), 0);
  ASSERT_EQ(fb.InitStore(4, 4, 8, 4), 0);
  EXPECT_EQ(fb.SetUseReadWrite(ReadWrite() ? 0 : 1), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.GetUseReadWrite(), ReadWrite() ? 1 : 0);
  ASSERT_EQ(fb.FreeStore(), 0);
  EXPECT_EQ(fb.SetUseReadWrite(ReadWrite() ? 0 : 1), 0);
}

TEST_P(MappedFrameBuffer, InitFailureLeavesNoFileAndReinitReplacesTheOld) {
  EXPECT_EQ(fb.InitStore(4, 4, 8, 4), XV_FB_NOT_INITIALISED);
  std::string missing = folder.File("no/such/folder/raster.bin");
  EXPECT_EQ(fb.Init(Wide(missing), 4096), RC_FROM_SYSTEM(ENOENT));
  EXPECT_EQ(fb.GetFileNameW().IsEmpty(), 1);
  EXPECT_EQ(fb.Init(nullptr, 4096), RC_FROM_SYSTEM(EINVAL));

  ASSERT_EQ(Init(4096), 0);
  std::string second = folder.File("second.bin");
  ASSERT_EQ(fb.Init(Wide(second), 4096), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(second));
  // Init replaces an existing file of that name with an empty one.
  { std::ofstream(path) << "old contents"; }
  ASSERT_EQ(Init(4096), 0);
  EXPECT_EQ(FileSize(), 0u);
  EXPECT_FALSE(std::filesystem::exists(second));
}

// A symbolic link at the name is not a file of that name to replace: Init refuses it, and neither
// the link nor its target (existing or not) is written, cut, created or removed.
TEST_P(MappedFrameBuffer, InitRefusesASymbolicLinkAtTheName) {
  std::string target = folder.File("target.bin");
  std::string dangling = folder.File("nothing-here.bin");
  { std::ofstream(target) << "precious"; }
  for (const std::string& pointee : {target, dangling}) {
    SCOPED_TRACE(pointee);
    std::filesystem::remove(path);
    ASSERT_EQ(symlink(pointee.c_str(), path.c_str()), 0);
    {
      DMappedFrameBuffer refused;
      ASSERT_EQ(refused.SetUseReadWrite(ReadWrite() ? 1 : 0), 0);
      EXPECT_EQ(refused.Init(Wide(path), 4096), RC_FROM_SYSTEM(ELOOP));
      EXPECT_EQ(refused.GetFileNameW().IsEmpty(), 1);
      EXPECT_EQ(refused.InitStore(4, 4, 8, 4), XV_FB_NOT_INITIALISED);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(std::filesystem::read_symlink(path), pointee);
  }
  EXPECT_EQ(fbtest::FileBytes(target), std::vector<unsigned char>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_FALSE(std::filesystem::exists(dangling));
  // A link in the folder's part of the name is the caller's way to the folder and is followed.
  std::string linkedFolder = folder.File("linked");
  ASSERT_EQ(symlink(folder.Path().c_str(), linkedFolder.c_str()), 0);
  ASSERT_EQ(fb.Init(Wide(linkedFolder + "/through.bin"), 4096), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.File("through.bin")));
}

INSTANTIATE_TEST_SUITE_P(Modes, MappedFrameBuffer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ReadWrite" : "Mapping"; });

TEST(MappedFrameBufferMapping, ReservesTheRastersSpaceInTheFile) {
  ScratchFolder folder;
  std::string path = folder.File("raster.bin");
  DMappedFrameBuffer fb;
  ASSERT_EQ(fb.SetUseReadWrite(0), 0);
  ASSERT_EQ(fb.Init(Wide(path), 1 << 20), 0);
  ASSERT_EQ(fb.InitStore(1000, 100, 32, 4), 0);
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 400000);
  // Blocks on the disk, not a hole that a store through a view would fill, or fail to, later,
  // where the file system can reserve space.
  int probe = open(folder.File("probe").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(probe, 0);
  bool reserves = posix_fallocate(probe, 0, 4096) == 0;
  close(probe);
  if (!reserves) GTEST_SKIP() << "the file system reserves no space";
  EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, 400000u);
}

// The scratch file is cut short under a raster in mapping mode: copies through the view fault,
// which fails the lock with the read fault code and the unlock with the write fault code (also
// where a shifted or partial row is read for merging first), frees their buffers and slots, and
// lets the process and the frame buffer go on.
TEST(MappedFrameBufferMapping, AFileCutUnderTheRasterFailsLocksNotTheProcess) {
  struct Case {
    uint32_t bpp;
    RECT rect;
  } cases[] = {
      {24, {0, 10, 1000, 30}},  // whole rows
      {32, {0, 0, 1000, 300}},  // whole rows of more than a MiB, written back as one area
      {24, {3, 40, 500, 45}},   // rows from inside the line
      {1, {3, 40, 500, 45}},    // shifted rows, merged into the file's bytes
      {4, {3, 40, 500, 45}},    // rows sharing their first and last byte with other pixels
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bits, from pixel " << c.rect.left);
    ScratchFolder folder;
    std::string path = folder.File("raster.bin");
    DMappedFrameBuffer fb;
    ASSERT_EQ(fb.SetUseReadWrite(0), 0);
    ASSERT_EQ(fb.Init(Wide(path), 2 << 20), 0);
    ASSERT_EQ(fb.InitStore(1000, 300, c.bpp, 4), 0);
    fbtest::WritePattern(fb, 2);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);

    DBitsData data = {};
    EXPECT_EQ(fb.LockRect(&c.rect, FBLOCK_READ, &data), XVIO_E_READ_FAULT);
    EXPECT_EQ(data.bits, nullptr);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
    ASSERT_EQ(fb.LockRect(&c.rect, FBLOCK_WRITE, &data), 0);
    EXPECT_EQ(fb.UnlockRect(&data), XVIO_E_WRITE_FAULT);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
    DBitsData row = {};
    int32_t result = 0;
    EXPECT_EQ(fb.LockRow(5, FBLOCK_READ, &row, result), nullptr);
    EXPECT_EQ(result, XVIO_E_READ_FAULT);

    // A new store maps the file afresh.
    ASSERT_EQ(fb.InitStore(1000, 300, c.bpp, 4), 0);
    fbtest::WritePattern(fb, 3);
    EXPECT_TRUE(fbtest::HoldsPattern(fb, 3));
  }
}

// Without the address space for a view of the whole raster, mapping mode maps a view of each area
// it moves, from the granularity boundary below the area's first byte. Rows whose file offsets lie
// off such boundaries (strides of 3000, 500, 128 and 125 bytes) read and write exactly the bytes
// that read/write mode does: row locks, whole and partial rows, a column over many granularities,
// and rows of 1 and 4 bits that are shifted or merged.
TEST(MappedFrameBufferMapping, AreasOffTheGranularityWithoutRoomForTheRastersView) {
  constexpr uint32_t kWidth = 1000, kHeight = 2000;
  struct Case {
    uint32_t bpp, align;
    RECT rect;
  } cases[] = {
      {24, 4, {0, 1021, 1000, 1040}},  // whole rows
      {24, 4, {7, 1501, 611, 1505}},   // rows from inside the line
      {24, 4, {999, 3, 1000, 700}},    // one pixel of each row, 2 MiB of the file
      {1, 4, {3, 1500, 500, 1505}},    // shifted rows, merged into the file's bytes
      {4, 4, {3, 1500, 500, 1505}},    // rows sharing their first and last byte with other pixels
      {1, 1, {3, 1830, 10, 1836}},     // shifted rows whose last byte is the first of a page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bits, rows " << c.rect.top << " to " << c.rect.bottom);
    const uint32_t stride = (kWidth * c.bpp + 8 * c.align - 1) / (8 * c.align) * c.align;
    ScratchFolder folder;
    DMappedFrameBuffer mapped, plain;
    ASSERT_EQ(mapped.SetUseReadWrite(0), 0);
    ASSERT_EQ(mapped.Init(Wide(folder.File("mapped.bin")), 8 << 20), 0);
    ASSERT_EQ(plain.Init(Wide(folder.File("plain.bin")), 8 << 20), 0);
    xvtest::ViewRoom room(size_t{stride} * kHeight / 2);
    for (DMappedFrameBuffer* fb : {&mapped, &plain}) {
      ASSERT_EQ(fb->InitStore(kWidth, kHeight, c.bpp, c.align), 0);
      fbtest::WritePattern(*fb, 2);
    }
    EXPECT_TRUE(fbtest::HoldsPattern(mapped, 2));
    DBitsData views = {}, rows = {};
    ASSERT_EQ(mapped.LockRect(&c.rect, FBLOCK_READ | FBLOCK_WRITE, &views), 0);
    ASSERT_EQ(plain.LockRect(&c.rect, FBLOCK_READ | FBLOCK_WRITE, &rows), 0);
    ASSERT_EQ(views.pitch, rows.pitch);
    const size_t bytes = size_t(views.pitch) * views.height;
    EXPECT_EQ(std::memcmp(views.bits, rows.bits, bytes), 0);
    for (size_t i = 0; i < bytes; ++i) views.bits[i] = rows.bits[i] = static_cast<unsigned char>(i * 11 + 3);
    ASSERT_EQ(mapped.UnlockRect(&views), 0);
    ASSERT_EQ(plain.UnlockRect(&rows), 0);
    // Read/write mode's file ends after the last row's pixels; the mapped one holds the raster.
    std::vector<unsigned char> expected = FileBytes(folder.File("plain.bin"));
    expected.resize(size_t{stride} * kHeight, 0);
    EXPECT_TRUE(FileBytes(folder.File("mapped.bin")) == expected);
    EXPECT_EQ(xvtest::ViewsOf(folder.File("mapped.bin")), 0);  // each area's view went with its move
  }
}

// Every product of the geometry is checked before a buffer is sized: a pitch that does not fit
// 32 bits, or rows whose bytes do not, fail instead of wrapping to a small buffer.
TEST(MappedFrameBufferTempBuf, GeometryTooLargeForABufferFailsCleanly) {
  ScratchFolder folder;
  DMappedFrameBuffer fb;
  ASSERT_EQ(fb.Init(Wide(folder.File("raster.bin")), 4096), 0);
  const struct {
    uint32_t bpp, width, height;
  } cases[] = {
      {32, 0xFFFFFFFFu, 1},            // the pitch alone is 2^34 bytes
      {32, 0x40000000u, 1},            // a pitch of 2^32 does not fit the descriptor
      {32, 0x1FFFFFFFu, 2},            // pitch 0x7FFFFFFC, but two rows are too many bytes
      {8, 65536, 65536},               // 4 GiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.bpp << " bits");
    // Read/write mode does not touch the file, so a store of one huge pixel costs nothing.
    ASSERT_EQ(fb.InitStore(1, 1, c.bpp, 1), 0);
    DBitsData data = {};
    EXPECT_EQ(fb.AllocTempBuf(&data, c.width, c.height), XV_FB_OUT_OF_MEMORY);
    EXPECT_EQ(data.bits, nullptr);
    EXPECT_EQ(data.pitch, 0);
  }
}

TEST(CheckPath, ProbesAFolderAndLeavesNothingBehind) {
  ScratchFolder folder;
  std::string name = folder.Path();
  EXPECT_EQ(_CheckPath(name.c_str(), -1), 0);
  EXPECT_EQ(_CheckPath(Wide(name), 0), 0);
  // Only the first `length` characters name the folder.
  std::string longer = name + "/ignored";
  EXPECT_EQ(_CheckPath(longer.c_str(), static_cast<int32_t>(name.size())), 0);
  EXPECT_EQ(_CheckPath(Wide(longer), static_cast<int32_t>(name.size())), 0);
  std::string other = name + "x";  // not a folder: one character more would name it
  EXPECT_EQ(_CheckPath(other.c_str(), static_cast<int32_t>(name.size())), 0);
  EXPECT_EQ(_CheckPath(Wide(other), static_cast<int32_t>(name.size())), 0);
  EXPECT_EQ(folder.Entries(), 0u);

  std::string missing = folder.File("missing");
  EXPECT_EQ(_CheckPath(missing.c_str(), -1), RC_FROM_SYSTEM(ENOENT));
  EXPECT_EQ(_CheckPath(Wide(missing), -1), RC_FROM_SYSTEM(ENOENT));
  EXPECT_EQ(_CheckPath(missing.c_str(), 0), RC_FROM_SYSTEM(ENOENT));  // 0 counts to the terminator too
  EXPECT_EQ(_CheckPath(Wide(missing), 0), RC_FROM_SYSTEM(ENOENT));
  // A wide name without a UTF-8 form names no folder.
  std::vector<unsigned short> lone(name.begin(), name.end());
  lone.insert(lone.end(), {'/', 0xD800, 0});
  EXPECT_EQ(_CheckPath(lone.data(), -1), RC_FROM_SYSTEM(EINVAL));
  EXPECT_EQ(static_cast<uint32_t>(_CheckPath(missing.c_str(), -1)), 0x83F40000u + ENOENT);

  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(static_cast<uint32_t>(_CheckPath(name.c_str(), -1)), 0x820003E8u);
  xv::SetAllocationFailureCountdown(-1);
}

// A terminated text that ends right before an inaccessible page: reading past it faults.
template <typename Unit>
class GuardedText {
 public:
  explicit GuardedText(const std::string& text) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = map == MAP_FAILED ? nullptr : static_cast<unsigned char*>(map);
    if (base_ == nullptr || mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
    text_ = reinterpret_cast<Unit*>(base_ + page_) - (text.size() + 1);
    for (size_t i = 0; i <= text.size(); ++i) text_[i] = static_cast<Unit>(static_cast<unsigned char>(text.c_str()[i]));
  }
  ~GuardedText() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  const Unit* Get() const { return text_; }

 private:
  size_t page_ = 0;
  unsigned char* base_ = nullptr;
  Unit* text_ = nullptr;
};

TEST(CheckPath, TheFolderEndsAtItsTerminatorWhateverTheLength) {
  ScratchFolder folder;
  std::string name = folder.Path();
  GuardedText<char> narrow(name);
  GuardedText<unsigned short> wide(name);
  ASSERT_NE(narrow.Get(), nullptr);
  ASSERT_NE(wide.Get(), nullptr);
  const int32_t beyond = static_cast<int32_t>(name.size()) + 4096;
  EXPECT_EQ(_CheckPath(narrow.Get(), beyond), 0);
  EXPECT_EQ(_CheckPath(wide.Get(), beyond), 0);
  EXPECT_EQ(folder.Entries(), 0u);

  // A null folder is the current one, whatever the length.
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder.Path());
  EXPECT_EQ(_CheckPath(static_cast<const char*>(nullptr), 40), 0);
  EXPECT_EQ(_CheckPath(static_cast<const unsigned short*>(nullptr), 40), 0);
  std::filesystem::current_path(before);
  EXPECT_EQ(folder.Entries(), 0u);
}

}  // namespace
