// DBitSet: growth and shrinking, range fills across words, counting, copies and equality.
#include <gtest/gtest.h>

#include "runtime/allocator_layout.h"
#include "xvbase/bitset.h"

namespace {

// Exposes the storage words to check the invariant that bits beyond the size are 0.
class InspectedBitSet : public DBitSet {
 public:
  // Reads the raw storage with no bounds check, so callers keep i below Words() and call it only
  // once the set has storage.
  uint32_t Word(uint32_t i) const { return m_Chunks[i]; }
  // Derived from the bit count alone. 40 bits fit in two 32-bit words but give 10 here, which is
  // why tests may read words past the last one in use.
  uint32_t Words() const { return GetNumChunks(m_BitCount); }
  bool HasStorage() const { return m_Chunks != nullptr; }
};

class BitSetFaults : public ::testing::Test {
 protected:
  // The countdown is shared by the whole process, and a failed ASSERT leaves a test early, so it
  // is reset here rather than at the end of the test body.
  void TearDown() override { xv::SetAllocationFailureCountdown(-1); }
};

TEST(BitSet, EmptySetNeitherReadsNorGrowsOnSet) {
  InspectedBitSet set;
  EXPECT_EQ(set.GetSize(), 0u);
  EXPECT_FALSE(set.HasStorage());
  EXPECT_EQ(set.Get(0), 0);
  EXPECT_EQ(set[0], 0);
  // Set answers with the bit's previous value, so 0 means either "was clear" or "out of range".
  // The size is checked next to tell that nothing grew.
  EXPECT_EQ(set.Set(0, 1), 0);
  EXPECT_EQ(set.GetSize(), 0u);
  EXPECT_EQ(set.GetNumberOfSet(), 0u);
  set.Fill(1);
  set.Fill(1, 0, 10);
  EXPECT_EQ(set.GetNumberOfSet(), 0u);
}

TEST(BitSet, StorageWordCountAndSetReturnsPreviousValue) {
  InspectedBitSet set;
  ASSERT_EQ(set.SetSize(40), 1);
  EXPECT_EQ(set.Words(), 10u);  // (40 + 3) / 4
  EXPECT_EQ(set.Set(33, 1), 0);
  EXPECT_EQ(set.Set(33, 1), 1);
  // Bit 33 is bit 1 of word 1 (33 - 32), hence 1 << 1 = 2.
  EXPECT_EQ(set.Word(1), 2u);
  EXPECT_EQ(set.Set(33, 0), 1);
  EXPECT_EQ(set.Get(33), 0);
  // Index 40 still lies inside allocated word 1, as bit 8. Without the size check this would store
  // 0x100 there, which the next line would catch.
  EXPECT_EQ(set.Set(40, 1), 0);  // beyond the size
  EXPECT_EQ(set.Word(1), 0u);
}

TEST(BitSet, SetWithGrowGrowsToExactlyTheBit) {
  DBitSet set;
  EXPECT_EQ(set.SetWithGrow(100, 1), 0);
  EXPECT_EQ(set.GetSize(), 101u);
  EXPECT_EQ(set.Get(100), 1);
  EXPECT_EQ(set.SetWithGrow(100, 1), 1);
  // An index below the size sets the bit and leaves the size at 101; growing never turns into
  // shrinking.
  EXPECT_EQ(set.SetWithGrow(5, 1), 0);
  EXPECT_EQ(set.GetSize(), 101u);
  EXPECT_EQ(set.GetNumberOfSet(), 2u);
}

TEST(BitSet, SetWithGrowRefusesTheLastIndexInsteadOfEmptyingTheSet) {
  DBitSet set;
  ASSERT_EQ(set.SetSize(10), 1);
  set.Fill(1);
  // The size needed is index + 1, which wraps to 0 for UINT32_MAX. The result 0 looks like a
  // successful first set, so the size and count are checked as well.
  EXPECT_EQ(set.SetWithGrow(UINT32_MAX, 1), 0);
  EXPECT_EQ(set.GetSize(), 10u);
  EXPECT_EQ(set.GetNumberOfSet(), 10u);
  EXPECT_EQ(set.ReSize(UINT32_MAX), 0);  // storage beyond what a 32-bit size can ask for
  EXPECT_EQ(set.GetNumberOfSet(), 10u);
}

TEST(BitSet, FillAllKeepsBitsBeyondTheSizeClear) {
  InspectedBitSet set;
  ASSERT_EQ(set.SetSize(40), 1);
  set.Fill(1);
  EXPECT_EQ(set.GetNumberOfSet(), 40u);
  EXPECT_EQ(set.GetNumberOfClear(), 0u);
  EXPECT_EQ(set.Word(0), 0xFFFFFFFFu);
  // Only 40 - 32 = 8 bits of word 1 belong to the set, giving 0xFF.
  EXPECT_EQ(set.Word(1), 0xFFu);
  for (uint32_t i = 2; i < set.Words(); ++i) EXPECT_EQ(set.Word(i), 0u);
  set.Fill(0);
  EXPECT_EQ(set.GetNumberOfSet(), 0u);
  // A size that is a multiple of 32 leaves no partial word: word 1 must be full, and the allocated
  // word after it must stay untouched.
  ASSERT_EQ(set.SetSize(64), 1);
  set.Fill(1);
  EXPECT_EQ(set.Word(1), 0xFFFFFFFFu);
  EXPECT_EQ(set.Word(2), 0u);
}

TEST(BitSet, RangeFillAcrossWordsAndCutAtTheSize) {
  struct Case {
    uint32_t size, first, count;
    uint32_t expectedWord0, expectedWord1, expectedWord2;
  };
  // Expected words follow from splitting the range at multiples of 32. Bits 30..34 give bits 30
  // and 31 of word 0 (0xC0000000) and bits 0..2 of word 1 (0x7).
  const Case cases[] = {
      {64, 30, 5, 0xC0000000u, 0x7u, 0},          // crosses the word boundary
      {64, 60, 10, 0, 0xF0000000u, 0},            // cut to bits 60..63
      {64, 3, 2, 0x18u, 0, 0},                    // within one word
      {96, 16, 64, 0xFFFF0000u, 0xFFFFFFFFu, 0xFFFFu},  // a whole word between head and tail
      {64, 64, 5, 0, 0, 0},                       // first at the size: nothing
      {64, 10, 0, 0, 0, 0},                       // empty range
      {64, 0, 32, 0xFFFFFFFFu, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    InspectedBitSet set;
    // Even the smallest size, 64, allocates 16 words, so reading Word(2) below stays inside the
    // storage.
    ASSERT_EQ(set.SetSize(c.size), 1);
    set.Fill(1, c.first, c.count);
    EXPECT_EQ(set.Word(0), c.expectedWord0);
    EXPECT_EQ(set.Word(1), c.expectedWord1);
    EXPECT_EQ(set.Word(2), c.expectedWord2);
    set.Fill(0, c.first, c.count);
    EXPECT_EQ(set.GetNumberOfSet(), 0u);
  }
}

TEST(BitSet, ShrinkClearsDroppedBitsAndGrowthReadsZero) {
  DBitSet set;
  ASSERT_EQ(set.SetSize(100), 1);
  set.Fill(1);
  ASSERT_EQ(set.ReSize(50), 1);
  EXPECT_EQ(set.GetNumberOfSet(), 50u);
  EXPECT_EQ(set.GetNumberOfClear(), 0u);
  // Growing back exposes bits 50..99 again. Had the shrink left them set, the count would return
  // to 100.
  ASSERT_EQ(set.ReSize(100), 1);
  EXPECT_EQ(set.GetNumberOfSet(), 50u);
  for (uint32_t bit = 50; bit < 100; ++bit) ASSERT_EQ(set.Get(bit), 0) << bit;
  // 2000 bits call for 500 words against 25 for 100 bits, so the old bits must survive the move to
  // larger storage.
  ASSERT_EQ(set.ReSize(2000), 1);
  EXPECT_EQ(set.GetNumberOfSet(), 50u);
  EXPECT_EQ(set.Get(49), 1);
  ASSERT_EQ(set.ReSize(0), 1);
  EXPECT_EQ(set.GetSize(), 0u);
}

TEST(BitSet, CountsSparseAndDensePatterns) {
  DBitSet set;
  ASSERT_EQ(set.SetSize(1000), 1);
  uint32_t expected = 0;
  // A stride of 7 shares no factor with 32, so the set bits fall on different positions from word
  // to word. Bits 0, 7, ..., 994 make 143.
  for (uint32_t bit = 0; bit < 1000; bit += 7) {
    set.Set(bit, 1);
    ++expected;
  }
  EXPECT_EQ(set.GetNumberOfSet(), expected);
  EXPECT_EQ(set.GetNumberOfClear(), 1000 - expected);
}

TEST(BitSet, EqualityNeedsTheSameSizeAndBits) {
  DBitSet a, b;
  EXPECT_EQ(a.IsEqual(b), 1);  // both empty
  ASSERT_EQ(a.SetSize(10), 1);
  ASSERT_EQ(b.SetSize(11), 1);
  EXPECT_EQ(a.IsEqual(b), 0);  // all zero, different sizes
  ASSERT_EQ(b.SetSize(10), 1);
  EXPECT_EQ(a.IsEqual(b), 1);
  // Bit 9 is the last one in the set, so the comparison has to cover the partly used final word.
  b.Set(9, 1);
  EXPECT_EQ(a.IsEqual(b), 0);
  EXPECT_EQ(a.IsEqual(a), 1);
}

TEST(BitSet, CopiesOwnTheirStorage) {
  DBitSet a;
  ASSERT_EQ(a.SetSize(70), 1);
  a.Fill(1, 3, 60);
  // Copying a set onto itself must succeed and keep its bits; freeing the old storage before
  // reading the source would lose them.
  EXPECT_EQ(a.CopyFrom(a), 1);
  EXPECT_EQ(a.GetNumberOfSet(), 60u);

  DBitSet b;
  ASSERT_EQ(b.CopyFrom(a), 1);
  EXPECT_EQ(b.IsEqual(a), 1);
  b.Set(3, 0);
  EXPECT_EQ(a.Get(3), 1);

  DBitSet c(a);
  c = b;  // replaces c's own storage; each set frees its own at destruction
  EXPECT_EQ(c.IsEqual(b), 1);
  c.Set(0, 1);
  EXPECT_EQ(b.Get(0), 0);
  DBitSet empty;
  c = empty;
  EXPECT_EQ(c.GetSize(), 0u);
}

TEST_F(BitSetFaults, FailedAllocationsLeaveTheDocumentedState) {
  DBitSet set;
  ASSERT_EQ(set.SetSize(64), 1);
  set.Fill(1);

  // With the countdown at 0 the next allocation fails. The failure is used up by that one attempt,
  // so it is armed again before each call under test.
  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(set.ReSize(5000), 0);
  EXPECT_EQ(set.GetSize(), 64u);
  EXPECT_EQ(set.GetNumberOfSet(), 64u);

  xv::SetAllocationFailureCountdown(0);
  EXPECT_EQ(set.SetWithGrow(5000, 1), 0);
  EXPECT_EQ(set.GetSize(), 64u);

  DBitSet copy;
  ASSERT_EQ(copy.SetSize(8), 1);
  xv::SetAllocationFailureCountdown(0);
  // A failed copy leaves the destination empty; its former 8 bits are not kept.
  EXPECT_EQ(copy.CopyFrom(set), 0);
  EXPECT_EQ(copy.GetSize(), 0u);

  xv::SetAllocationFailureCountdown(0);
  // Unlike ReSize, which keeps the old contents on failure, SetSize ends with an empty set, and
  // Get must then cope with having no bits.
  EXPECT_EQ(set.SetSize(128), 0);
  EXPECT_EQ(set.GetSize(), 0u);
  EXPECT_EQ(set.Get(0), 0);
}

}  // namespace
