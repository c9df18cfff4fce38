// Memory frame buffers: geometry, pointer locks, shifted 1-bit rectangles and their merge,
// caller buffers, rows, bottom-up caller memory, and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fb_fixture.h"
#include "runtime/allocator_layout.h"
#include "xvbase/memframebuffer.h"

namespace {

class MemFrameBuffer : public ::testing::Test {
 protected:
  void TearDown() override { xv::SetAllocationFailureCountdown(-1); }

  // Fills the store with a byte pattern that differs per row and column.
  static void Pattern(DFrameBuffer& fb) {
    DBitsData data = {};
    RECT whole = {0, 0, static_cast<int32_t>(fb.GetWidth()), static_cast<int32_t>(fb.GetHeight())};
    ASSERT_EQ(fb.LockRect(&whole, FBLOCK_WRITE, &data), 0);
    for (uint32_t y = 0; y < fb.GetHeight(); ++y) {
      for (uint32_t x = 0; x < fb.GetLineByteWidth(); ++x) data.bits[y * data.pitch + x] = static_cast<unsigned char>(y * 31 + x * 7 + 1);
    }
    ASSERT_EQ(fb.UnlockRect(&data), 0);
  }

  DMemFrameBuffer fb;
};

TEST_F(MemFrameBuffer, InitStoreDerivesStrideAndZeroesThePixels) {
  struct Case {
    uint32_t width, bpp, align;
    uint32_t lineBytes, stride;
  };
  const Case cases[] = {{10, 24, 4, 30, 32}, {10, 1, 1, 2, 2}, {10, 1, 4, 2, 4}, {3, 4, 1, 2, 2}, {100, 32, 8, 400, 400},
                        {7, 8, 16, 7, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.bpp << "/" << c.align);
    ASSERT_EQ(fb.InitStore(c.width, 5, c.bpp, c.align), 0);
    EXPECT_EQ(fb.GetLineByteWidth(), c.lineBytes);
    EXPECT_EQ(fb.GetStride(), static_cast<int32_t>(c.stride));
    EXPECT_EQ(fb.GetBPP(), c.bpp);
    EXPECT_EQ(fb.GetAlign(), c.align);
    DBitsData data = {};
    RECT whole = {0, 0, static_cast<int32_t>(c.width), 5};
    ASSERT_EQ(fb.LockRect(&whole, FBLOCK_READ, &data), 0);
    std::vector<unsigned char> zeros(c.stride * 5, 0);
    EXPECT_EQ(std::memcmp(data.bits, zeros.data(), zeros.size()), 0);
    EXPECT_EQ(fb.UnlockRect(&data), 0);
  }
}

TEST_F(MemFrameBuffer, InitStoreRefusesZeroAndOversizedArguments) {
  EXPECT_EQ(fb.InitStore(0, 5, 24, 4), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.InitStore(10, 0, 24, 4), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.InitStore(10, 5, 0, 4), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.InitStore(10, 5, 24, 0), XV_FB_INVALID_ARGUMENT);
  for (uint32_t bpp : {33u, 64u, 0xFFFFFFFFu}) {  // a pixel has 1 to 32 bits
    EXPECT_EQ(fb.InitStore(1, 1, bpp, 1), XV_FB_INVALID_ARGUMENT) << bpp;
  }
  EXPECT_EQ(fb.InitStore(0x40000000u, 1, 32, 4), XV_FB_INVALID_ARGUMENT);  // stride beyond 31 bits
  EXPECT_EQ(fb.InitStore(0x10000u, 0x10000u, 8, 4), XV_FB_OUT_OF_MEMORY);  // 4 GiB of pixels
  EXPECT_EQ(fb.GetWidth(), 0u);
}

// A new store forgets the locks of the one it replaces, which would write back into the new
// geometry; a shifted lock's own buffer goes with it.
TEST_F(MemFrameBuffer, ANewStoreForgetsTheOldOnesLocks) {
  ASSERT_EQ(fb.InitStore(16, 4, 1, 1), 0);
  DBitsData data = {};
  RECT shifted = {1, 0, 9, 2};
  ASSERT_EQ(fb.LockRect(&shifted, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
  ASSERT_EQ(fb.InitStore(8, 8, 8, 4), 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  RECT all = {0, 0, 8, 8};
  DBitsData again = {};
  EXPECT_EQ(fb.LockRect(&all, FBLOCK_READ, &again), 0);
}

TEST_F(MemFrameBuffer, SizeLimitsAreTheWholeRaster) {
  ASSERT_EQ(fb.InitStore(100, 50, 8, 4), 0);
  EXPECT_EQ(fb.GetMaxRows(7), 50u);
  EXPECT_EQ(fb.GetMaxColumns(3), 100u);
  EXPECT_EQ(fb.GetMaxSquare(), 50u);
  EXPECT_EQ(fb.GetType(), fbtMemory);
  DBitsData data = {};
  EXPECT_EQ(fb.AllocTempBuf(&data, 10, 10), 0);
  EXPECT_EQ(fb.FreeTempBuf(&data, 0), 0);
}

TEST_F(MemFrameBuffer, ByteAlignedLocksPointIntoTheStore) {
  ASSERT_EQ(fb.InitStore(40, 4, 1, 4), 0);
  DBitsData whole = {}, part = {};
  RECT all = {0, 0, 40, 4};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_READ, &whole), 0);
  ASSERT_EQ(fb.UnlockRect(&whole), 0);
  RECT rect = {8, 0, 16, 2};
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ, &part), 0);
  EXPECT_EQ(part.bits, whole.bits + 1);
  EXPECT_EQ(part.pitch, 8);
  EXPECT_EQ(part.width, 8u);
  EXPECT_EQ(part.height, 2u);
  part.bits[0] = 0xA5;  // written straight into the store, no write-back needed
  ASSERT_EQ(fb.UnlockRect(&part), 0);
  EXPECT_EQ(whole.bits[1], 0xA5);
}

TEST_F(MemFrameBuffer, ShiftedOneBitRowsAreCopiedOutAndMergedBack) {
  ASSERT_EQ(fb.InitStore(16, 2, 1, 1), 0);
  DBitsData store = {};
  RECT all = {0, 0, 16, 2};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_READ, &store), 0);
  ASSERT_EQ(fb.UnlockRect(&store), 0);
  store.bits[0] = 0b10110011;
  store.bits[1] = 0b01011100;
  store.bits[2] = 0b11111111;
  store.bits[3] = 0b00000000;

  DBitsData data = {};
  RECT rect = {3, 0, 11, 2};
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
  EXPECT_EQ(data.pitch, 1);
  EXPECT_EQ(data.width, 8u);
  EXPECT_NE(data.bits, store.bits);
  EXPECT_EQ(data.bits[0], 0b10011010);  // bits 3..10 of row 0
  EXPECT_EQ(data.bits[1], 0b11111000);
  data.bits[0] = 0b01100101;
  data.bits[1] = 0b00011111;
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  // Bits 3..10 replaced, bits 0..2 and 11..15 of the touched bytes kept.
  EXPECT_EQ(store.bits[0], 0b10101100);
  EXPECT_EQ(store.bits[1], 0b10111100);
  EXPECT_EQ(store.bits[2], 0b11100011);
  EXPECT_EQ(store.bits[3], 0b11100000);
}

TEST_F(MemFrameBuffer, AShiftedLockWithoutFlagsStillFreesItsBuffer) {
  ASSERT_EQ(fb.InitStore(2048, 2, 1, 1), 0);  // a store of another size than the buffer
  fbtest::ExpectFlaglessLockFreed(fb, RECT{3, 0, 11, 2}, 2);  // one byte per row
}

// A zero-height rectangle has no rows to shift: its lock needs no buffer of its own, and neither
// its unlock nor a FreeStore while it is held may free one. Row 10 begins 80 bytes into the
// zero-filled store, so a pointer there given to MKfree would meet zeros where the allocator keeps
// its own records, and fail.
TEST_F(MemFrameBuffer, AZeroHeightShiftedLockFreesNothing) {
  ASSERT_EQ(fb.InitStore(64, 16, 1, 1), 0);
  const RECT empty = {3, 10, 20, 10};
  DBitsData data = {};
  ASSERT_EQ(fb.LockRect(&empty, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
  EXPECT_EQ(data.width, 17u);
  EXPECT_EQ(data.height, 0u);
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);

  DBitsData store = {};
  const RECT all = {0, 0, 64, 16};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_READ, &store), 0);
  EXPECT_EQ(std::vector<unsigned char>(store.bits, store.bits + 128), std::vector<unsigned char>(128, 0));
  ASSERT_EQ(fb.UnlockRect(&store), 0);

  ASSERT_EQ(fb.LockRect(&empty, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
  EXPECT_EQ(fb.FreeStore(), 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
}

TEST_F(MemFrameBuffer, ShiftedLibraryBufferKeepsFollowingPixelsAndCallerBufferClearsThem) {
  ASSERT_EQ(fb.InitStore(16, 1, 1, 1), 0);
  DBitsData store = {};
  RECT all = {0, 0, 16, 1};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_READ, &store), 0);
  ASSERT_EQ(fb.UnlockRect(&store), 0);
  store.bits[0] = 0xFF;
  store.bits[1] = 0xFF;
  RECT rect = {2, 0, 5, 1};  // three pixels
  DBitsData own = {};
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ, &own), 0);
  EXPECT_EQ(own.bits[0], 0xFF);
  ASSERT_EQ(fb.UnlockRect(&own), 0);

  unsigned char buffer[4] = {0x55, 0x55, 0x55, 0x55};
  DBitsData user = {};
  user.bits = buffer;
  user.pitch = 4;
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ | FBLOCK_USERBUF, &user), 0);
  EXPECT_EQ(buffer[0], 0xE0);
  EXPECT_EQ(buffer[1], 0x55);
  ASSERT_EQ(fb.UnlockRect(&user), 0);
  EXPECT_EQ(store.bits[0], 0xFF);  // no FBLOCK_WRITE: nothing written back
}

// The following pixels stop where the line does: bits after the line's end are 0, whatever the
// bytes between the rows hold.
TEST_F(MemFrameBuffer, ShiftedLibraryBufferEndsWithZerosAfterTheLine) {
  ASSERT_EQ(fb.InitStore(16, 2, 1, 4), 0);  // two line bytes and two between the rows
  DBitsData store = {};
  RECT all = {0, 0, 16, 2};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_WRITE, &store), 0);
  ASSERT_EQ(store.pitch, 4);
  std::memset(store.bits, 0xFF, 8);
  ASSERT_EQ(fb.UnlockRect(&store), 0);
  RECT rect = {3, 0, 16, 2};  // thirteen pixels: the second byte holds five of them
  DBitsData own = {};
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ, &own), 0);
  ASSERT_EQ(own.pitch, 2);
  for (int32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(own.bits[y * own.pitch], 0xFF) << y;
    EXPECT_EQ(own.bits[y * own.pitch + 1], 0xF8) << y;
  }
  ASSERT_EQ(fb.UnlockRect(&own), 0);
}

TEST_F(MemFrameBuffer, CallerBufferLocksFillOnlyTheIndexAndWriteBackOnWrite) {
  ASSERT_EQ(fb.InitStore(10, 4, 24, 4), 0);
  Pattern(fb);
  unsigned char buffer[2 * 8] = {};
  DBitsData data = {};
  data.bits = buffer;
  data.pitch = 8;
  data.width = 77;
  data.height = 88;
  RECT rect = {1, 2, 3, 4};  // two pixels of 3 bytes, rows 2 and 3
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ | FBLOCK_WRITE | FBLOCK_USERBUF, &data), 0);
  EXPECT_EQ(data.width, 77u);
  EXPECT_EQ(data.height, 88u);
  EXPECT_EQ(data.pitch, 8);
  EXPECT_EQ(data.bits, buffer);
  for (uint32_t x = 0; x < 6; ++x) {
    EXPECT_EQ(buffer[x], static_cast<unsigned char>(2 * 31 + (3 + x) * 7 + 1));
    EXPECT_EQ(buffer[8 + x], static_cast<unsigned char>(3 * 31 + (3 + x) * 7 + 1));
  }
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(fb.UnlockRect(&data), 0);
  DBitsData check = {};
  RECT all = {0, 0, 10, 4};
  ASSERT_EQ(fb.LockRect(&all, FBLOCK_READ, &check), 0);
  EXPECT_EQ(check.bits[2 * 32 + 2], static_cast<unsigned char>(2 * 31 + 2 * 7 + 1));
  EXPECT_EQ(check.bits[2 * 32 + 3], 0xEE);
  EXPECT_EQ(check.bits[3 * 32 + 8], 0xEE);
  EXPECT_EQ(check.bits[3 * 32 + 9], static_cast<unsigned char>(3 * 31 + 9 * 7 + 1));
}

TEST_F(MemFrameBuffer, RowLocksPointOrCopyWhateverTheReadFlag) {
  ASSERT_EQ(fb.InitStore(10, 5, 24, 4), 0);
  Pattern(fb);
  int32_t result = 1;
  DBitsData data = {};
  unsigned char* row = fb.LockRow(3, FBLOCK_READ, &data, result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(row, data.bits);
  EXPECT_EQ(data.width, 10u);
  EXPECT_EQ(data.height, 1u);
  EXPECT_EQ(data.pitch, 32);
  EXPECT_EQ(row[0], static_cast<unsigned char>(3 * 31 + 1));
  ASSERT_EQ(fb.UnlockRow(&data), 0);

  unsigned char buffer[30] = {};
  DBitsData user = {};
  user.bits = buffer;
  ASSERT_EQ(fb.LockRow(3, FBLOCK_USERBUF, &user, result), buffer);
  EXPECT_EQ(std::memcmp(buffer, row, 30), 0);
  EXPECT_EQ(fb.UnlockRow(&user), fb.UnlockRect(&user));  // the slot is already free the second time
}

TEST_F(MemFrameBuffer, UserMemoryRunsBottomUpAndIsNeverFreed) {
  unsigned char memory[3 * 8];
  for (int i = 0; i < 24; ++i) memory[i] = static_cast<unsigned char>(i);
  {
    DUserMemFrameBuffer user;
    // Row 0 is the last row in memory; rows go towards lower addresses.
    user.Init(8, 3, 8, -8, memory + 16);
    EXPECT_EQ(user.GetStride(), -8);
    EXPECT_EQ(user.GetAlign(), 0u);
    DBitsData data = {};
    int32_t result = 0;
    EXPECT_EQ(user.LockRow(0, FBLOCK_READ, &data, result), memory + 16);
    EXPECT_EQ(data.pitch, -8);
    ASSERT_EQ(user.UnlockRow(&data), 0);
    RECT rect = {2, 1, 4, 3};
    ASSERT_EQ(user.LockRect(&rect, FBLOCK_READ, &data), 0);
    EXPECT_EQ(data.bits, memory + 10);
    EXPECT_EQ(data.bits[data.pitch], 2);  // row 2 is the first row in memory
    ASSERT_EQ(user.UnlockRect(&data), 0);
    EXPECT_EQ(user.InitStore(1, 1, 1, 1), 0);
    EXPECT_EQ(user.GetWidth(), 8u);
    DMemFrameBuffer source;
    ASSERT_EQ(source.InitStore(4, 4, 8, 4), 0);
    DCallback progress;
    EXPECT_EQ(user.Copy(&source, progress, 1), XV_FB_INVALID_ARGUMENT);
    EXPECT_EQ(user.GetWidth(), 8u);
    ASSERT_EQ(user.LockRect(&rect, FBLOCK_READ, &data), 0);
    EXPECT_EQ(user.FreeStore(), 0);
    EXPECT_EQ(user.GetLockedBlocksCount(), 2);
  }
  EXPECT_EQ(memory[23], 23);
}

TEST_F(MemFrameBuffer, UserMemoryNeverShiftsOneBitRows) {
  unsigned char memory[4] = {0x0F, 0xF0, 0x00, 0x00};
  DUserMemFrameBuffer user;
  user.Init(16, 2, 1, 2, memory);
  DBitsData data = {};
  RECT rect = {3, 0, 11, 1};
  ASSERT_EQ(user.LockRect(&rect, FBLOCK_READ | FBLOCK_WRITE, &data), 0);
  EXPECT_EQ(data.bits, memory);
  ASSERT_EQ(user.UnlockRect(&data), 0);
  unsigned char buffer[2] = {0xAA, 0xBB};
  DBitsData userBuffer = {};
  userBuffer.bits = buffer;
  ASSERT_EQ(user.LockRect(&rect, FBLOCK_WRITE | FBLOCK_USERBUF, &userBuffer), 0);
  ASSERT_EQ(user.UnlockRect(&userBuffer), 0);
  // Unshifted: pixels 3..10 come from bits 3..10 of the two buffer bytes; the store's other
  // pixels of those bytes stay.
  EXPECT_EQ(memory[0], 0x0A);
  EXPECT_EQ(memory[1], 0xB0);
}

TEST_F(MemFrameBuffer, AllocationFailuresLeaveStoreAndTableAsTheyWere) {
  ASSERT_EQ(fb.InitStore(16, 4, 1, 1), 0);
  Pattern(fb);
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(fb.InitStore(32, 4, 8, 4), XV_FB_OUT_OF_MEMORY);
  EXPECT_EQ(fb.GetWidth(), 16u);
  EXPECT_EQ(fb.GetBPP(), 1u);

  DBitsData data = {};
  RECT rect = {1, 0, 9, 2};
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(fb.LockRect(&rect, FBLOCK_READ, &data), XV_FB_OUT_OF_MEMORY);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  xv::SetAllocationFailureCountdown(-1);
  ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ, &data), 0);
  EXPECT_EQ(data.bits[0], static_cast<unsigned char>((1 << 1) | (8 >> 7)));
  // Freeing the store also frees a shifted buffer still held (the leak checker would see it).
  EXPECT_EQ(fb.FreeStore(), 0);
}

}  // namespace
