// The stream contract: the common seek rule, the default RandomRead, content comparisons and
// clone identity, exercised through memory streams.
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "io/stream_helpers.h"
#include "runtime/allocator_layout.h"
#include "xvbase/filestream.h"
#include "xvbase/stream.h"
#include "xvbase/writebuffer.h"

namespace {

// A sized block that answers RandomRead with the base's seek-read-seek default.
class DefaultRandomReadBlock : public DSizedMemoryBlock {
 public:
  // The qualified call skips virtual dispatch for RandomRead alone. Seek calls made inside the
  // base still reach the derived object, which is how FailingRestoreBlock below gets to intercept
  // them.
  int64_t RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) override {
    return XVIO::RandomRead(buffer, count, mode, offset);
  }
};

// A failure is one negative 64-bit value: the code sits in the upper half, whose top bit makes it
// negative, and a detail in the lower. Here 1000 appears as 0x3E8 under 0x820203EA. XVIOCodePair
// puts a second code in the lower half instead of a count.
TEST(StreamResult, HalvesAndClamp) {
  int64_t result = XVIOFailure(XVIO_E_TOO_LARGE, 1000);
  EXPECT_LT(result, 0);
  EXPECT_EQ(static_cast<uint64_t>(result), 0x820203EA000003E8ull);
  EXPECT_EQ(XVIOCode(result), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOLow(result), 1000u);
  EXPECT_EQ(static_cast<uint64_t>(XVIOCodePair(RC_FROM_SYSTEM(2), XVIO_E_INIT_FAILED)), 0x83F40002C202000Full);
  // Clamping saturates at both ends. Plain truncation would turn 0x123456789 into 0x23456789, a
  // plausible but wrong count.
  EXPECT_EQ(XVIOClampCount(-5), 0u);
  EXPECT_EQ(XVIOClampCount(0x123456789ll), 0xFFFFFFFFu);
  EXPECT_EQ(XVIOClampCount(77), 77u);
}

TEST(StreamSeek, CommonRule) {
  struct Case {
    int32_t mode;
    int64_t offset;
    int64_t expected;  // new position, or the failure code in the upper half
  };
  // With 100 bytes and a start at 40, mode 1 accepts offsets from -40 to 60 and mode 2 from -100
  // to 0; position 100, just past the last byte, is valid. The INT64_MAX row would overflow if
  // simply added to 40, and must still come back as a position error.
  const Case cases[] = {
      {0, 0, 0},      {0, 100, 100},  {0, 101, XVIO_E_SEEK_POS}, {0, -1, XVIO_E_SEEK_POS},
      {1, 10, 50},    {1, -40, 0},    {1, -41, XVIO_E_SEEK_POS}, {1, 61, XVIO_E_SEEK_POS},
      {2, 0, 100},    {2, -4, 96},    {2, 1, XVIO_E_SEEK_POS},   {2, -101, XVIO_E_SEEK_POS},
      {3, 0, XVIO_E_SEEK_MODE},       {-1, 0, XVIO_E_SEEK_MODE},
      {0, INT64_MIN, XVIO_E_SEEK_POS}, {1, INT64_MAX, XVIO_E_SEEK_POS},
  };
  DSizedMemoryBlock block;
  Fill(block, Pattern(100));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " offset " << c.offset);
    // Each case starts again from 40, so the relative rows do not depend on the row before, and a
    // failed seek can be seen to leave the position alone.
    ASSERT_EQ(block.Seek(0, 40), 40);
    int64_t result = block.Seek(c.mode, c.offset);
    if (c.expected >= 0) {
      EXPECT_EQ(result, c.expected);
      EXPECT_EQ(block.GetCurPos(), c.expected);
    } else {
      EXPECT_EQ(XVIOCode(result), c.expected);
      EXPECT_EQ(XVIOLow(result), 0u);
      EXPECT_EQ(block.GetCurPos(), 40);
    }
  }
  DSizedMemoryBlock closed;
  // Mode and offset are both bad here, yet the closed stream is what gets reported, so that check
  // has to come first.
  EXPECT_EQ(XVIOCode(closed.Seek(5, -1)), XVIO_E_NOT_INITIALISED);
}

TEST(StreamRandomRead, DefaultSeeksReadsAndRestores) {
  DefaultRandomReadBlock block;
  Fill(block, Pattern(100));
  block.Seek(0, 30);
  unsigned char tail[4];
  EXPECT_EQ(block.RandomRead(tail, 4, XVIO_SEEK_END, -4), 4);
  EXPECT_EQ(std::vector<unsigned char>(tail, tail + 4), std::vector<unsigned char>({96, 97, 98, 99}));
  EXPECT_EQ(block.GetCurPos(), 30);

  EXPECT_EQ(XVIOCode(block.RandomRead(tail, 4, 7, 0)), XVIO_E_SEEK_MODE);
  EXPECT_EQ(block.GetCurPos(), 30);
  // Two bytes before the end, a request for 4 fails as a whole, and the lower half tells how many
  // were there: 2.
  int64_t tooMuch = block.RandomRead(tail, 4, XVIO_SEEK_END, -2);
  EXPECT_EQ(XVIOCode(tooMuch), XVIO_E_TOO_LARGE);
  EXPECT_EQ(XVIOLow(tooMuch), 2u);
  EXPECT_EQ(block.GetCurPos(), 30);

  DefaultRandomReadBlock closed;
  EXPECT_EQ(XVIOCode(closed.RandomRead(tail, 4, 0, 0)), XVIO_E_NOT_INITIALISED);
}

// The same default whose next RandomRead fails its seek back with `failure`.
class FailingRestoreBlock : public DefaultRandomReadBlock {
 public:
  // Call this after Fill, which itself seeks. Resetting the counter makes the next RandomRead's
  // seek to the target number 1 and its seek back number 2, the one that fails.
  void FailTheSeekBack(int64_t failure) {
    m_Failure = failure;
    m_Seeks = 0;
  }
  int64_t Seek(int32_t mode, int64_t offset) override {
    if (++m_Seeks == 2 && m_Failure < 0) return m_Failure;  // the first goes to the target
    return DefaultRandomReadBlock::Seek(mode, offset);
  }

 private:
  int64_t m_Failure = 0;
  int m_Seeks = 0;
};

// When the seek back fails, a failed read is reported over it; otherwise the failed seek back is,
// unless it failed only because the stream is not open. Targets at 0 and reads of 0 bytes too.
TEST(StreamRandomRead, AFailedReadWinsOverAFailedSeekBack) {
  const int64_t restoreFailed = XVIOFailure(XVIO_E_FAILURE);
  const int64_t notOpen = XVIOFailure(XVIO_E_NOT_INITIALISED);
  const struct {
    int64_t target;
    uint32_t count;
    int64_t restore;
    int64_t result;  // a count, or the code expected in the upper half
  } cases[] = {
      {0, 200, restoreFailed, XVIO_E_TOO_LARGE}, {50, 200, restoreFailed, XVIO_E_TOO_LARGE},
      {0, 4, restoreFailed, XVIO_E_FAILURE},     {0, 0, restoreFailed, XVIO_E_FAILURE},
      {0, 4, notOpen, 4},                        {0, 200, notOpen, XVIO_E_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " bytes at " << c.target);
    FailingRestoreBlock block;
    Fill(block, Pattern(100));
    block.FailTheSeekBack(c.restore);
    // Sized for the largest count in the table, although the stream holds only 100 bytes and the
    // 200-byte reads are expected to fail.
    unsigned char bytes[200];
    int64_t result = block.RandomRead(bytes, c.count, XVIO_SEEK_BEGIN, c.target);
    if (c.result >= 0) {
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_EQ(XVIOCode(result), c.result);
    }
  }
}

class StreamCompare : public testing::Test {
 protected:
  // The two positions differ and neither is 0, so a comparison that leaves a stream moved, rewinds
  // it or swaps the saved positions is noticed.
  void SetUp() override {
    Fill(a_, Pattern(10000));
    Fill(b_, Pattern(10000));
    a_.Seek(0, 123);
    b_.Seek(0, 4567);
  }
  void ExpectPositionsKept() {
    EXPECT_EQ(a_.GetCurPos(), 123);
    EXPECT_EQ(b_.GetCurPos(), 4567);
  }
  DSizedMemoryBlock a_, b_;
};

TEST_F(StreamCompare, EqualContents) {
  EXPECT_EQ(a_.IsContentEqualWith(&b_), 1);
  ExpectPositionsKept();
  EXPECT_EQ(a_.IsContentEqualWith(nullptr), 0);
}

TEST_F(StreamCompare, DifferenceAnywhereIsFound) {
  // The first and last bytes, plus bytes next to multiples of 4096, where a comparison working in
  // blocks could skip one.
  for (int64_t at : {0ll, 4095ll, 4096ll, 8191ll, 9999ll}) {
    SCOPED_TRACE(at);
    unsigned char original = b_.GetDataPtr()[at];
    b_.GetDataPtr()[at] ^= 0x55;
    EXPECT_EQ(a_.IsContentEqualWith(&b_), 0);
    ExpectPositionsKept();
    // Put back so that each round has exactly one difference and the final comparison is equal
    // again.
    b_.GetDataPtr()[at] = original;
  }
  EXPECT_EQ(a_.IsContentEqualWith(&b_), 1);
}

TEST_F(StreamCompare, SizesDifferOrPartsLieBeyondTheData) {
  // The remaining 9999 bytes still match, so only the size can make the streams unequal.
  b_.SetNewSize(9999);
  EXPECT_EQ(a_.IsContentEqualWith(&b_), 0);
  DSizedMemoryBlock eight;
  Fill(eight, Pattern(8));
  EXPECT_EQ(a_.IsIOContentPartsEqual(8, 0, &eight, 0), 1);
  EXPECT_EQ(a_.IsIOContentPartsEqual(10, 0, &eight, 0), 0);
  // Bytes 3 to 7 end exactly at the end of the 8-byte stream, which is allowed; the 10-byte part
  // above runs past it. Starting at 2 in the other stream pairs 3 with 2 and so differs.
  EXPECT_EQ(a_.IsIOContentPartsEqual(5, 3, &eight, 3), 1);
  EXPECT_EQ(a_.IsIOContentPartsEqual(5, 3, &eight, 2), 0);
}

// A count of zero or less compares no bytes, so the answer rests on whether both offsets can be
// reached: 10000 is the end of the data and passes, 10001 does not.
TEST_F(StreamCompare, EmptyPartNeedsBothSeeks) {
  EXPECT_EQ(a_.IsIOContentPartsEqual(0, 0, &b_, 0), 1);
  EXPECT_EQ(a_.IsIOContentPartsEqual(-5, 10000, &b_, 0), 1);
  EXPECT_EQ(a_.IsIOContentPartsEqual(0, 10001, &b_, 0), 0);
  DSizedMemoryBlock closed;
  EXPECT_EQ(a_.IsIOContentPartsEqual(0, 0, &closed, 0), 0);
  EXPECT_EQ(closed.IsIOContentPartsEqual(0, 0, &a_, 0), 0);
  ExpectPositionsKept();
  // Closed streams have size 0 but cannot seek, so they never compare equal.
  DSizedMemoryBlock otherClosed, empty;
  empty.Create(0, 0);
  EXPECT_EQ(closed.IsContentEqualWith(&otherClosed), 0);
  EXPECT_EQ(empty.IsContentEqualWith(&empty), 1);
}

TEST_F(StreamCompare, ScratchAllocationFailureGivesUnequal) {
  xv::SetAllocationFailureCountdown(0);
  // The first 100 bytes are identical, so a result of 0 can only come from the failed allocation.
  // EXPECT rather than ASSERT matters: an early return would skip the reset below and leave the
  // countdown set for later tests.
  EXPECT_EQ(a_.IsIOContentPartsEqual(100, 0, &b_, 0), 0);
  xv::SetAllocationFailureCountdown(-1);
  ExpectPositionsKept();
}

TEST(StreamIdentity, ClonesAndKinds) {
  DSizedMemoryBlock sized, separate;
  Fill(sized, Pattern(16));
  Fill(separate, Pattern(16));
  XVIO* clone = sized.GetClonedIO(nullptr);
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(sized.IsCloneOf(clone), 1);
  EXPECT_EQ(clone->IsCloneOf(&sized), 1);
  // Equal bytes do not make a clone; the separate block has the same 16 and is still refused.
  EXPECT_EQ(sized.IsCloneOf(&separate), 0);
  EXPECT_EQ(sized.IsCloneOf(nullptr), 0);
  DSizedMemoryBlock neverA;
  DFixedMemoryBlock neverB;
  // Two streams that were never created count as clones of each other, even when their types
  // differ.
  EXPECT_EQ(neverA.IsCloneOf(&neverB), 1);
  EXPECT_EQ(clone->IsMemoryIO(), 1);
  EXPECT_EQ(clone->IsFileIO(), 0);
  EXPECT_EQ(neverB.IsMemoryIO(), 1);
  // The caller owns what GetClonedIO returns and must delete it.
  delete clone;
}

// Copies would release one record twice; GetClonedIO is the way to share a stream.
static_assert(!std::is_copy_constructible_v<DSizedMemoryBlock> && !std::is_copy_assignable_v<DSizedMemoryBlock>);
static_assert(!std::is_copy_constructible_v<DFixedMemoryBlock> && !std::is_copy_assignable_v<DFixedMemoryBlock>);
static_assert(!std::is_copy_constructible_v<DReadWriteFile> && !std::is_copy_assignable_v<DReadWriteFile>);
static_assert(!std::is_copy_constructible_v<XVIO_WriteBuffer> && !std::is_copy_assignable_v<XVIO_WriteBuffer>);

}  // namespace
