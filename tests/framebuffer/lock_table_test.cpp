// The lock table shared by every frame buffer: two slots, the overlap rule for rectangles and
// rows, the count of free slots, bad indexes and areas outside the raster.
#include <gtest/gtest.h>

#include "xvbase/memframebuffer.h"

namespace {

// Each test gets its own memory frame buffer of 100 by 50 pixels, one byte per pixel, with both
// slots free. Locks are taken through the Lock helper or LockRow, and unlocking with the same
// descriptor frees the slot again. The descriptors a, b and c allow three attempts at a time, one
// more than the table can hold. GetLockedBlocksCount gives the slots still free, so it falls from
// 2 to 0 as locks are taken.
class LockTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(fb.InitStore(100, 50, 8, 4), 0); }

  // Right and bottom are exclusive. Both access flags are passed because a lock without flags
  // would not keep its slot.
  int32_t Lock(int32_t left, int32_t top, int32_t right, int32_t bottom, DBitsData* data) {
    RECT rect = {left, top, right, bottom};
    return fb.LockRect(&rect, FBLOCK_READ | FBLOCK_WRITE, data);
  }

  DMemFrameBuffer fb;
  DBitsData a = {}, b = {}, c = {};
};

TEST_F(LockTable, TwoSlotsThenFullUntilOneIsFreed) {
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  ASSERT_EQ(Lock(0, 0, 10, 10, &a), 0);
  EXPECT_EQ(a.index, 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 1);
  ASSERT_EQ(Lock(20, 20, 30, 30, &b), 0);
  EXPECT_EQ(b.index, 1);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 0);
  // 7 is an index that no lock hands out, so it shows whether the refused lock wrote to the
  // descriptor.
  c.index = 7;
  EXPECT_EQ(Lock(40, 40, 50, 50, &c), XV_FB_TOO_MANY_RECTS);
  EXPECT_EQ(c.index, 7);  // a failed lock changes nothing
  EXPECT_EQ(fb.UnlockRect(&a), 0);
  ASSERT_EQ(Lock(40, 40, 50, 50, &c), 0);
  EXPECT_EQ(c.index, 0);
}

TEST_F(LockTable, OverlapIsRefusedButTouchingEdgesAndEmptyAreasAreNot) {
  ASSERT_EQ(Lock(0, 0, 10, 10, &a), 0);
  // The two areas share just pixel (9, 9).
  EXPECT_EQ(Lock(9, 9, 20, 20, &b), XV_FB_RECT_INTERSECTS);
  EXPECT_EQ(Lock(5, 5, 5, 40, &b), 0);  // empty: right == left
  // An empty area still takes a slot, so without this unlock the next lock would find the table
  // full.
  EXPECT_EQ(fb.UnlockRect(&b), 0);
  EXPECT_EQ(Lock(10, 10, 20, 20, &b), 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 0);
  EXPECT_EQ(Lock(3, 3, 3, 3, &c), XV_FB_TOO_MANY_RECTS);
}

TEST_F(LockTable, AnOverlapWinsOverAFreeEarlierSlot) {
  ASSERT_EQ(Lock(0, 0, 10, 2, &a), 0);
  ASSERT_EQ(Lock(0, 5, 100, 10, &b), 0);  // slot 1: rows 5..9
  ASSERT_EQ(fb.UnlockRect(&a), 0);
  // Slot 0 is free, but rows 8 and 9 belong to slot 1's area, so both slots must be compared
  // before the free one is taken.
  EXPECT_EQ(Lock(50, 8, 60, 20, &c), XV_FB_RECT_INTERSECTS);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 1);
}

TEST_F(LockTable, RowLocksConflictWithTheRowsOfLockedAreas) {
  ASSERT_EQ(Lock(30, 5, 40, 10, &a), 0);
  int32_t result = 1;
  // A row lock spans the full width, so it meets columns 30 to 39 of the area.
  for (uint32_t y : {5u, 7u, 9u}) {  // the area's first, a middle and its last row
    EXPECT_EQ(fb.LockRow(y, FBLOCK_READ, &b, result), nullptr) << y;
    EXPECT_EQ(result, XV_FB_RECT_INTERSECTS) << y;
  }
  ASSERT_NE(fb.LockRow(4, FBLOCK_READ, &b, result), nullptr);
  EXPECT_EQ(fb.UnlockRow(&b), 0);
  unsigned char* row = fb.LockRow(10, FBLOCK_READ, &b, result);
  EXPECT_EQ(result, 0);
  ASSERT_NE(row, nullptr);
  // Row 20 overlaps nothing; the area and row 10 hold both slots.
  EXPECT_EQ(fb.LockRow(20, FBLOCK_READ, &c, result), nullptr);
  EXPECT_EQ(result, XV_FB_TOO_MANY_RECTS);
  // A locked row is the rectangle (0, row, width, row + 1) to later rectangle locks.
  EXPECT_EQ(fb.UnlockRow(&a), 0);
  // A slot is free again, so the refusal comes from the overlap at pixel 99 of row 10.
  EXPECT_EQ(Lock(99, 10, 100, 11, &a), XV_FB_RECT_INTERSECTS);
  EXPECT_EQ(Lock(99, 11, 100, 12, &a), 0);
}

TEST_F(LockTable, UnlockWithABadIndexChangesNothing) {
  ASSERT_EQ(Lock(0, 0, 10, 10, &a), 0);
  for (int32_t index : {2, -1, 1000}) {
    // The copy differs from the valid descriptor in its index alone.
    DBitsData bad = a;
    bad.index = index;
    EXPECT_EQ(fb.UnlockRect(&bad), XV_FB_INVALID_ARGUMENT) << index;
  }
  EXPECT_EQ(fb.GetLockedBlocksCount(), 1);
  EXPECT_EQ(fb.UnlockRect(nullptr), XV_FB_INVALID_ARGUMENT);
}

TEST_F(LockTable, AreasOutsideTheRasterAndMissingArgumentsAreRefused) {
  // The first four cross one edge by a single pixel; the last two are reversed, with right below
  // left or bottom below top.
  const RECT outside[] = {
      {-1, 0, 10, 10}, {0, -1, 10, 10}, {0, 0, 101, 10}, {0, 0, 10, 51}, {10, 0, 5, 10}, {0, 10, 10, 5},
  };
  for (const RECT& rect : outside) {
    SCOPED_TRACE(testing::Message() << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom);
    EXPECT_EQ(fb.LockRect(&rect, FBLOCK_READ, &a), XV_FB_INVALID_ARGUMENT);
  }
  RECT whole = {0, 0, 100, 50};
  EXPECT_EQ(fb.LockRect(nullptr, FBLOCK_READ, &a), XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.LockRect(&whole, FBLOCK_READ, nullptr), XV_FB_INVALID_ARGUMENT);
  int32_t result = 0;
  EXPECT_EQ(fb.LockRow(50, FBLOCK_READ, &a, result), nullptr);
  EXPECT_EQ(result, XV_FB_INVALID_ARGUMENT);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
}

TEST_F(LockTable, FreeStoreForgetsLocksAndLeavesNothingToLock) {
  ASSERT_EQ(Lock(0, 0, 10, 10, &a), 0);
  ASSERT_EQ(Lock(3, 20, 11, 22, &b), 0);
  EXPECT_EQ(fb.FreeStore(), 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  EXPECT_EQ(fb.GetWidth(), 100u);  // the geometry stays
  EXPECT_EQ(Lock(0, 0, 10, 10, &a), XV_FB_NOT_INITIALISED);
  int32_t result = 0;
  EXPECT_EQ(fb.LockRow(0, FBLOCK_READ, &a, result), nullptr);
  EXPECT_EQ(result, XV_FB_NOT_INITIALISED);
}

TEST_F(LockTable, ALockWithoutFlagsLeavesItsSlotFree) {
  RECT rect = {0, 0, 10, 10};
  ASSERT_EQ(fb.LockRect(&rect, 0, &a), 0);
  EXPECT_EQ(fb.GetLockedBlocksCount(), 2);
  // The first lock was not released, so a slot held by it would make this one intersect.
  EXPECT_EQ(fb.LockRect(&rect, FBLOCK_READ, &b), 0);
  EXPECT_EQ(b.index, 0);
}

}  // namespace
