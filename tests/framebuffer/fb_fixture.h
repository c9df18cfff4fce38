// Shared helpers of the frame-buffer tests: the kinds, wide names, a pixel pattern written
// and checked row by row through the lock protocol of any kind.
#ifndef XVBASE_TESTS_FRAMEBUFFER_FB_FIXTURE_H
#define XVBASE_TESTS_FRAMEBUFFER_FB_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/allocator_layout.h"
#include "runtime/bulk_block.h"
#include "tests/support/scratch_folder.h"
#include "xvbase/dstringw.h"
#include "xvbase/framebuffer.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace fbtest {

// The kinds of frame buffer, the mapped one in each of its access modes.
enum class Kind { Memory, UserMemory, MappedReadWrite, MappedView };

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Memory: return "Memory";
    case Kind::UserMemory: return "UserMemory";
    case Kind::MappedReadWrite: return "MappedReadWrite";
    case Kind::MappedView: return "MappedView";
  }
  return "";
}

inline DStringW Wide(const std::string& text) { return DStringW(text.c_str(), static_cast<int32_t>(text.size())); }

inline std::vector<unsigned char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A frame buffer of `kind` with a zeroed store aligned to 4 bytes: the caller-memory kind lies
// bottom-up (negative stride) over `memory`, the mapped kinds keep their file in `folder`.
inline std::unique_ptr<DFrameBuffer> MakeFrameBuffer(Kind kind, uint32_t width, uint32_t height, uint32_t bpp,
                                                     const xvtest::ScratchFolder& folder, std::vector<unsigned char>& memory) {
  if (kind == Kind::Memory) {
    auto mem = std::make_unique<DMemFrameBuffer>();
    EXPECT_EQ(mem->InitStore(width, height, bpp, 4), 0);
    return mem;
  }
  if (kind == Kind::UserMemory) {
    uint32_t stride = (width * bpp + 31) / 32 * 4;
    memory.assign(stride * height, 0);
    auto mem = std::make_unique<DUserMemFrameBuffer>();
    mem->Init(width, height, bpp, -static_cast<int32_t>(stride), memory.data() + stride * (height - 1));
    return mem;
  }
  auto mapped = std::make_unique<DMappedFrameBuffer>();
  EXPECT_EQ(mapped->SetUseReadWrite(kind == Kind::MappedReadWrite), 0);
  EXPECT_EQ(mapped->Init(Wide(folder.File("raster")), 1 << 16), 0);
  EXPECT_EQ(mapped->InitStore(width, height, bpp, 4), 0);
  return mapped;
}

// The pattern's byte x of row y; `seed` tells rasters apart.
inline unsigned char PatternByte(uint32_t y, uint32_t x, uint32_t seed) {
  return static_cast<unsigned char>((y * 131 + x * 17 + seed * 29 + (x >> 3)) ^ (y >> 2));
}

// Writes the pattern into every row's line bytes through LockRow.
inline void WritePattern(DFrameBuffer& fb, uint32_t seed) {
  for (uint32_t y = 0; y < fb.GetHeight(); ++y) {
    DBitsData data = {};
    int32_t result = -1;
    unsigned char* row = fb.LockRow(y, FBLOCK_WRITE, &data, result);
    ASSERT_EQ(result, 0) << y;
    for (uint32_t x = 0; x < fb.GetLineByteWidth(); ++x) row[x] = PatternByte(y, x, seed);
    ASSERT_EQ(fb.UnlockRow(&data), 0);
  }
}

// True when every row holds the pattern; reports the first difference.
inline ::testing::AssertionResult HoldsPattern(DFrameBuffer& fb, uint32_t seed) {
  for (uint32_t y = 0; y < fb.GetHeight(); ++y) {
    DBitsData data = {};
    int32_t result = -1;
    unsigned char* row = fb.LockRow(y, FBLOCK_READ, &data, result);
    if (result != 0) return ::testing::AssertionFailure() << "row " << y << " lock " << result;
    for (uint32_t x = 0; x < fb.GetLineByteWidth(); ++x) {
      if (row[x] != PatternByte(y, x, seed)) {
        fb.UnlockRow(&data);
        return ::testing::AssertionFailure() << "row " << y << " byte " << x << ": " << int{row[x]} << " != "
                                             << int{PatternByte(y, x, seed)};
      }
    }
    fb.UnlockRow(&data);
  }
  return ::testing::AssertionSuccess();
}

// True when `block`, a lock buffer of `size` bytes (a bulk block), went back to the allocator
// since its cache of freed blocks was last emptied: its pages serve the next such block.
inline bool WasFreed(const void* block, uint32_t size) {
  void* next = xv::AllocBulkBlock(size);
  MKfree(next);
  return next == block;
}

// Locks `rect` without flags, which gives a buffer of `bytes` from the library, and checks that
// both the unlock and FreeStore give such a buffer back.
inline void ExpectFlaglessLockFreed(DFrameBuffer& fb, const RECT& rect, uint32_t bytes) {
  DBitsData data = {};
  ASSERT_EQ(fb.LockRect(&rect, 0, &data), 0);
  unsigned char* buffer = data.bits;
  ASSERT_NE(buffer, nullptr);
  MKOptimizeSmallBlockUsage(0);
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  EXPECT_TRUE(WasFreed(buffer, bytes)) << "unlock";
  ASSERT_EQ(fb.LockRect(&rect, 0, &data), 0);
  buffer = data.bits;
  MKOptimizeSmallBlockUsage(0);
  ASSERT_EQ(fb.FreeStore(), 0);
  EXPECT_TRUE(WasFreed(buffer, bytes)) << "FreeStore";
}

// Counts progress reports by type.
struct ProgressCount {
  uint32_t starts = 0, steps = 0, finishes = 0, total = 0, last = 0;
  static int32_t Function(uint32_t type, uint32_t value, intptr_t userData) {
    ProgressCount& self = *reinterpret_cast<ProgressCount*>(userData);
    if (type == PROGRESS_START) {
      ++self.starts;
      self.total = value;
    } else if (type == PROGRESS_STEP) {
      ++self.steps;
    } else if (type == PROGRESS_FINISH) {
      ++self.finishes;
    }
    self.last = value;
    return 1;
  }
  void Attach(DCallback& progress) { progress.SetExtCallBack(Function, reinterpret_cast<intptr_t>(this)); }
};

// Turns the allocation-failure injection off after each test.
class FaultFixture : public ::testing::Test {
 protected:
  void TearDown() override { xv::SetAllocationFailureCountdown(-1); }
};

}  // namespace fbtest

#endif
