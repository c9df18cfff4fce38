// Allocator: placements, size classes, chunk growth, reallocation paths and the pattern fill.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "block_inspect.h"
#include "runtime/allocator_layout.h"
#include "xvbase/allocator.h"

namespace {

// Checks the allocator through its public calls: blocks are requested, their placement read back
// through IsPool and Header, their bytes compared, and then they are freed. AllZero backs the rule
// that runs through most cases, that bytes the caller has not written read as zero, whether the
// block is new, shrunk or grown. Pools outlive a single test, so the chunk test trims with
// MKOptimizeSmallBlockUsage before it counts chunks. The failure countdown is likewise global and
// is put back to -1 by the test that arms it.
bool AllZero(const void* block, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// MKA_KEEP has nothing to keep when no block exists yet, so MKallocI refuses it like an unknown
// number; MKreallocI with a null block accepts it. Freeing null must simply return.
TEST(Allocator, RefusesZeroSizeAndUnknownPlacements) {
  EXPECT_EQ(MKallocI(0, MKA_AUTO), nullptr);
  EXPECT_EQ(MKallocI(10, MKA_KEEP), nullptr);
  EXPECT_EQ(MKallocI(10, 7), nullptr);
  MKfree(nullptr);
}

TEST(Allocator, PlacementBoundaries) {
  struct Case {
    uint32_t size;
    uint32_t placement;
    bool pool;
    uint8_t method;
    uint16_t automatic;
    uint32_t allocated;
  };
  // A 16-byte header counts towards the limits. 65519 + 16 = 65535 still goes to the heap, while
  // 65520 + 16 = 65536 moves to virtual memory and fills 16 pages exactly; one byte more takes a
  // 17th page. A pool request above 1024 falls back to the heap and is marked automatic, as if the
  // allocator had chosen.
  const Case cases[] = {
      {1024, MKA_AUTO, true, 0, 0, 0},
      {1025, MKA_AUTO, false, MKA_HEAP, 1, 1025 + 16},
      {65519, MKA_AUTO, false, MKA_HEAP, 1, 65535},
      {65520, MKA_AUTO, false, MKA_VIRTUAL, 1, 65536},
      {65521, MKA_AUTO, false, MKA_VIRTUAL, 1, 17 * 4096},
      {10, MKA_HEAP, false, MKA_HEAP, 0, 26},
      {10, MKA_LOCAL, false, MKA_LOCAL, 0, 26},
      {10, MKA_VIRTUAL, false, MKA_VIRTUAL, 0, 4096},
      {100, MKA_POOL, true, 0, 0, 0},
      {2000, MKA_POOL, false, MKA_HEAP, 1, 2016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* block = MKallocI(c.size, c.placement);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
    EXPECT_EQ(IsPool(block), c.pool);
    // Header fields are compared only for blocks outside the pools, so the zeros in the pool rows
    // are placeholders.
    if (!c.pool) {
      EXPECT_EQ(Header(block)->m_Size, c.size);
      EXPECT_EQ(Header(block)->m_Method, c.method);
      EXPECT_EQ(Header(block)->m_Auto, c.automatic);
      EXPECT_EQ(Header(block)->m_Allocated, c.allocated);
      EXPECT_EQ(Header(block)->m_Marker, 0xFFFFFFFFu);
    }
    EXPECT_TRUE(AllZero(block, c.size));
    MKfree(block);
  }
}

// Slot sizes step by 4 up to 128 (classes 0 to 31), by 8 up to 256 (32 to 47) and by 16 up to 1024
// (48 to 95). Size 129 therefore opens class 32 with slots of 136, and 257 opens class 48 with
// slots of 272.
TEST(Allocator, SizeClasses) {
  for (uint32_t size = 13; size <= 16; ++size) {
    EXPECT_EQ(xv::PoolClassOf(size), 3);
    EXPECT_EQ(xv::PoolSlotSizeOf(size), 16u);
  }
  EXPECT_EQ(xv::PoolClassOf(129), 32);
  EXPECT_EQ(xv::PoolSlotSizeOf(129), 136u);
  EXPECT_EQ(xv::PoolClassOf(257), 48);
  EXPECT_EQ(xv::PoolSlotSizeOf(257), 272u);
  EXPECT_EQ(xv::PoolClassOf(1024), 95);
  EXPECT_EQ(xv::PoolSlotSizeOf(1024), 1024u);
}

TEST(Allocator, ChunksDoubleAndFreedSlotsComeBackZeroedInStackOrder) {
  // Class 1 (slots of 8) is used by nothing else in this test program.
  MKOptimizeSmallBlockUsage(0);
  const int sizeClass = xv::PoolClassOf(7);
  ASSERT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  std::vector<void*> blocks;
  // The first chunk holds 256 slots, so the 257th block forces a second one, which doubles to 512.
  for (int i = 0; i < 257; ++i) blocks.push_back(MKallocI(7, MKA_AUTO));
  const xv::MKChunk* newest = xv::PoolNewestChunk(sizeClass);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->m_SlotCount, 512);
  ASSERT_NE(newest->m_Next, nullptr);
  EXPECT_EQ(newest->m_Next->m_SlotCount, 256);

  std::memset(blocks[10], 0xAB, 7);
  std::memset(blocks[20], 0xCD, 7);
  MKfree(blocks[10]);
  MKfree(blocks[20]);
  // The newest chunk has unused slots, so these come from it, not from the free stack of the old one.
  void* fresh = MKallocI(7, MKA_AUTO);
  blocks.push_back(fresh);
  // Eight bytes are checked for a request of 7, because the whole slot must be zero.
  EXPECT_TRUE(AllZero(fresh, 8));

  for (void* block : blocks) {
    // Blocks 10 and 20 were freed above; freeing them again would be a double free.
    if (block != blocks[10] && block != blocks[20]) MKfree(block);
  }
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  void* again = MKallocI(7, MKA_AUTO);
  // With no chunk left after the trim, growth starts over at 256 instead of going on to 1024.
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass)->m_SlotCount, 256);
  void* second = MKallocI(7, MKA_AUTO);
  MKfree(second);
  MKfree(again);
  // Last freed, first handed out.
  void* reused = MKallocI(7, MKA_AUTO);
  // This chunk still has slots never handed out, yet its own free stack is served first.
  EXPECT_EQ(reused, again);
  MKfree(reused);
  MKOptimizeSmallBlockUsage(0);
}

TEST(Allocator, PoolResizeKeepsOrMoves) {
  unsigned char* block = static_cast<unsigned char*>(MKallocI(16, MKA_AUTO));
  std::memset(block, 0x5A, 16);
  EXPECT_EQ(MKreallocI(block, 10, MKA_KEEP), block);
  EXPECT_EQ(block[9], 0x5A);
  // Shrinking in place clears the six bytes given up, so a later growth within the slot cannot
  // expose old data.
  EXPECT_TRUE(AllZero(block + 10, 6));
  std::memset(block, 0x11, 16);
  // 40 bytes do not fit the 16-byte slot, so the block moves to a larger class with its 16 bytes
  // copied and the other 24 zero.
  unsigned char* moved = static_cast<unsigned char*>(MKreallocI(block, 40, MKA_KEEP));
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(IsPool(moved));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(moved[i], 0x11);
  EXPECT_TRUE(AllZero(moved + 16, 24));
  MKfree(moved);
}

TEST(Allocator, DirectReallocation) {
  void* heap = MKallocI(1500, MKA_HEAP);
  std::memset(heap, 0x22, 1500);
  void* grown = MKreallocI(heap, 2000, MKA_KEEP);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(Header(grown)->m_Method, MKA_HEAP);
  EXPECT_EQ(Header(grown)->m_Auto, 0);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[1499], 0x22);
  EXPECT_TRUE(AllZero(static_cast<char*>(grown) + 1500, 500));
  MKfree(grown);

  void* automatic = MKallocI(1500, MKA_AUTO);
  void* stays = MKreallocI(automatic, 2000, MKA_KEEP);
  EXPECT_EQ(Header(stays)->m_Method, MKA_HEAP);
  EXPECT_EQ(Header(stays)->m_Auto, 1);
  // Because the allocator placed this block, MKA_KEEP lets it choose again by size: heap at 2000,
  // virtual memory at 100000, a pool at 100.
  void* big = MKreallocI(stays, 100000, MKA_KEEP);
  EXPECT_EQ(Header(big)->m_Method, MKA_VIRTUAL);
  EXPECT_EQ(Header(big)->m_Auto, 1);
  void* small = MKreallocI(big, 100, MKA_KEEP);
  EXPECT_TRUE(IsPool(small));
  MKfree(small);

  void* virt = MKallocI(5000, MKA_VIRTUAL);
  std::memset(virt, 0x33, 5000);
  // 5000 + 16 bytes commit two pages. Shrinking to 4000 without MKA_TRIM changes only the recorded
  // size; with it, 4016 bytes need one page and the commitment drops to 4096.
  void* same = MKreallocI(virt, 4000, MKA_VIRTUAL);
  EXPECT_EQ(same, virt);
  EXPECT_EQ(Header(same)->m_Allocated, 8192u);
  EXPECT_EQ(Header(same)->m_Size, 4000u);
  void* trimmed = MKreallocI(same, 4000, MKA_VIRTUAL | MKA_TRIM);
  ASSERT_NE(trimmed, nullptr);
  EXPECT_EQ(Header(trimmed)->m_Allocated, 4096u);
  EXPECT_EQ(static_cast<unsigned char*>(trimmed)[3999], 0x33);
  void* cut = MKreallocI(trimmed, 1000, MKA_VIRTUAL | MKA_TRIM);
  EXPECT_EQ(Header(cut)->m_Allocated, 4096u);
  // The check runs to the end of the committed page, less the header, not just to the requested
  // size.
  EXPECT_TRUE(AllZero(static_cast<char*>(cut) + 1000, 4096 - 16 - 1000));
  // Growth past the commitment reads zero beyond the kept bytes, as a fresh area would.
  void* regrown = MKreallocI(cut, 50000, MKA_VIRTUAL);
  EXPECT_EQ(static_cast<unsigned char*>(regrown)[999], 0x33);
  EXPECT_TRUE(AllZero(static_cast<char*>(regrown) + 1000, 49000));
  MKfree(regrown);
}

TEST(Allocator, ReallocNullAllocates) {
  void* block = MKreallocI(nullptr, 50, 0);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(IsPool(block));
  MKfree(block);
  EXPECT_EQ(MKreallocI(nullptr, 50, 9), nullptr);
}

// Each size fails at a different step of 32-bit arithmetic: adding the 16-byte header to the first
// two passes the maximum, while UINT32_MAX - 100 survives the header but not rounding up to whole
// pages.
TEST(Allocator, OversizedRequestsFail) {
  EXPECT_EQ(MKallocI(UINT32_MAX, MKA_AUTO), nullptr);
  EXPECT_EQ(MKallocI(UINT32_MAX - 8, MKA_HEAP), nullptr);
  EXPECT_EQ(MKallocI(UINT32_MAX - 100, MKA_VIRTUAL), nullptr);
}

TEST(Allocator, FailureInjectionLeavesOldBlock) {
  void* block = MKallocI(1500, MKA_AUTO);
  std::memset(block, 7, 1500);
  xv::SetAllocationFailureCountdown(0);
  // Moving from 1500 to 70000 needs a new block; when that is refused, the caller still owns the
  // old one with its contents intact.
  EXPECT_EQ(MKreallocI(block, 70000, MKA_KEEP), nullptr);
  EXPECT_EQ(xv::InjectedAllocationFailures(), 1);
  EXPECT_EQ(static_cast<unsigned char*>(block)[1499], 7);
  void* next = MKallocI(10, MKA_AUTO);
  EXPECT_NE(next, nullptr);
  MKfree(next);
  MKfree(block);
  xv::SetAllocationFailureCountdown(-1);
}

TEST(Allocator, PatternFill) {
  const unsigned char pattern[] = {1, 2, 3};
  unsigned char target[10];
  MKPatternFillMemory(target, 10, pattern, 3);
  const unsigned char expected[] = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1};
  EXPECT_EQ(std::memcmp(target, expected, 10), 0);
  MKPatternFillMemory(target, 10, pattern, 0);
  // An empty pattern clears the target.
  EXPECT_TRUE(AllZero(target, 10));
  MKPatternFillMemory(target, 2, pattern, 3);
  EXPECT_EQ(target[0], 1);
  EXPECT_EQ(target[1], 2);
  // The third byte is zero from the previous call, which shows that a pattern longer than the
  // target is cut off at two bytes.
  EXPECT_EQ(target[2], 0);
}

}  // namespace
