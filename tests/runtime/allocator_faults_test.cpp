// The allocator when memory runs out: every request to the system that can fail is refused once
// on purpose, and the result is a null with the caller's blocks and the pool's state intact.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "runtime/allocator_layout.h"
#include "xvbase/allocator.h"
#include "xvbase/locks.h"

namespace {

// The tests arm a countdown that makes chosen system or allocation requests fail, call the
// allocator, and then compare the block's bytes, its header or the pool's chunks with what was
// there before. SystemRefusal limits the refusals to a scope, so setup and retries outside it run
// normally. The helper here finds the header in the 16 bytes before a block and is used on blocks
// placed outside the pool.
const xv::MKBlockHeader* Header(const void* block) {
  return reinterpret_cast<const xv::MKBlockHeader*>(static_cast<const char*>(block) - 16);
}

bool Holds(const void* block, size_t size, unsigned char value) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// A refused allocation is passed on as null without being written to, and the caller checks for
// it.
void* Filled(uint32_t size, uint32_t placement, unsigned char value) {
  void* block = MKallocI(size, placement);
  if (block != nullptr) std::memset(block, value, size);
  return block;
}

// Refuses the next `failures` system requests for the scope.
class SystemRefusal {
 public:
  // A countdown of 0 refuses from the very next request; the destructor's -1 turns refusal off
  // again, even when an assertion leaves the scope early.
  explicit SystemRefusal(int64_t failures = 1) { xv::SetSystemFailureCountdown(0, failures); }
  ~SystemRefusal() { xv::SetSystemFailureCountdown(-1); }
  int64_t Refused() const { return xv::InjectedSystemFailures(); }
};

// A size class that nothing else in this program uses, emptied first.
int EmptyClass(uint32_t size) {
  // Trimming can give back only chunks without live blocks, so callers also assert that the class
  // has no chunk before they rely on it.
  MKOptimizeSmallBlockUsage(0);
  return xv::PoolClassOf(size);
}

TEST(AllocatorFaults, NewChunkRefusedLeavesTheClassAndTheLockAlone) {
  const uint32_t size = 93;
  const int sizeClass = EmptyClass(size);
  ASSERT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  {
    SystemRefusal refusal;
    EXPECT_EQ(MKallocI(size, MKA_AUTO), nullptr);
    EXPECT_EQ(refusal.Refused(), 1);
  }
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  // Another thread gets the pool's lock, so the failed path left it.
  void* block = nullptr;
  // The request runs on a second thread because the thread that failed might re-enter a lock it
  // still held and hide the mistake.
  std::thread other([&] { block = MKallocI(size, MKA_AUTO); });
  other.join();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass)->m_SlotCount, 256);
  MKfree(block);
  MKOptimizeSmallBlockUsage(0);
}

TEST(AllocatorFaults, FullClassWhoseNextChunkIsRefused) {
  const uint32_t size = 85;
  const int sizeClass = EmptyClass(size);
  ASSERT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  std::vector<void*> blocks;
  // 256 blocks fill the first chunk exactly, and each gets its own byte value from 0 to 255, so a
  // block overwritten by a neighbour is noticed.
  for (int i = 0; i < 256; ++i) blocks.push_back(Filled(size, MKA_AUTO, static_cast<unsigned char>(i)));
  const xv::MKChunk* first = xv::PoolNewestChunk(sizeClass);
  {
    SystemRefusal refusal;
    EXPECT_EQ(MKallocI(size, MKA_AUTO), nullptr);
  }
  // The refused chunk must not have been linked in: the newest one is still the full first chunk,
  // with its counts unchanged.
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass), first);
  EXPECT_EQ(first->m_Used, 256);
  EXPECT_EQ(first->m_FreeCount, 0);
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(Holds(blocks[i], size, static_cast<unsigned char>(i))) << i;
  blocks.push_back(MKallocI(size, MKA_AUTO));
  ASSERT_NE(blocks.back(), nullptr);
  // The second chunk has twice the slots of the first, 512 after 256.
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass)->m_SlotCount, 512);
  for (void* block : blocks) MKfree(block);
  MKOptimizeSmallBlockUsage(0);
}

TEST(AllocatorFaults, DirectPlacementsRefused) {
  for (uint32_t placement : {MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL}) {
    SystemRefusal refusal;
    EXPECT_EQ(MKallocI(100, placement), nullptr) << placement;
    EXPECT_EQ(refusal.Refused(), 1);
  }
  // Automatic placement is covered too, with sizes too large for the pool.
  for (uint32_t size : {5000u, 100000u}) {
    SystemRefusal refusal;
    EXPECT_EQ(MKallocI(size, MKA_AUTO), nullptr) << size;
  }
}

TEST(AllocatorFaults, ResizeInPlaceRefusedKeepsTheBlock) {
  struct Case {
    uint32_t size, placement, newSize;
  };
  const Case cases[] = {
      {1500, MKA_HEAP, 3000},
      {1500, MKA_AUTO, 3000},
      {5000, MKA_VIRTUAL, 50000},
      {5000, MKA_VIRTUAL, 100},  // trimmed: a new commitment is needed
      {70000, MKA_AUTO, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.placement << " " << c.newSize);
    void* block = Filled(c.size, c.placement, 0x3C);
    ASSERT_NE(block, nullptr);
    // A copy of the whole header, so the comparison after the refusal catches a change in any of
    // its fields.
    xv::MKBlockHeader before = *Header(block);
    {
      SystemRefusal refusal;
      EXPECT_EQ(MKreallocI(block, c.newSize, MKA_KEEP | MKA_TRIM), nullptr);
      EXPECT_EQ(refusal.Refused(), 1);
    }
    EXPECT_EQ(std::memcmp(Header(block), &before, sizeof before), 0);
    EXPECT_TRUE(Holds(block, c.size, 0x3C));
    // The same request must succeed once refusal is off, which shows that the failed attempt left
    // the block usable.
    void* resized = MKreallocI(block, c.newSize, MKA_KEEP | MKA_TRIM);
    ASSERT_NE(resized, nullptr);
    EXPECT_TRUE(Holds(resized, c.size < c.newSize ? c.size : c.newSize, 0x3C));
    MKfree(resized);
  }
}

TEST(AllocatorFaults, LocalResizeFallsBackToAFreshBlock) {
  void* block = Filled(2000, MKA_LOCAL, 0x4D);
  {
    // The resize is refused, the fresh block is not.
    SystemRefusal refusal(1);
    void* moved = MKreallocI(block, 9000, MKA_KEEP);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(refusal.Refused(), 1);
    EXPECT_EQ(Header(moved)->m_Method, MKA_LOCAL);
    EXPECT_EQ(Header(moved)->m_Size, 9000u);
    EXPECT_TRUE(Holds(moved, 2000, 0x4D));
    // 2000 kept bytes and 7000 zeroed ones make up the 9000 requested.
    EXPECT_TRUE(Holds(static_cast<char*>(moved) + 2000, 7000, 0));
    block = moved;
  }
  {
    // Two refusals stop both the resize and the fresh block behind it, so this time the call has
    // to fail.
    SystemRefusal refusal(2);
    EXPECT_EQ(MKreallocI(block, 20000, MKA_KEEP), nullptr);
    EXPECT_EQ(refusal.Refused(), 2);
  }
  // The size is still 9000 from the successful move, not the refused 20000.
  EXPECT_EQ(Header(block)->m_Size, 9000u);
  EXPECT_TRUE(Holds(block, 2000, 0x4D));
  MKfree(block);
}

TEST(AllocatorFaults, MovesRefusedKeepTheBlock) {
  struct Case {
    uint32_t size, placement, newSize, request;
  };
  const Case cases[] = {
      {40, MKA_AUTO, 2000, MKA_KEEP},       // pool to heap
      {40, MKA_AUTO, 100, MKA_HEAP},        // pool to an explicit placement
      {1500, MKA_HEAP, 1500, MKA_VIRTUAL},  // heap to virtual memory
      {1500, MKA_AUTO, 200000, MKA_KEEP},   // automatic: heap to virtual memory
      {1500, MKA_AUTO, 100, MKA_AUTO},      // back into the pool
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " " << c.placement << " " << c.newSize << " " << c.request);
    // Emptying the pool first means that the case going back into it finds no spare chunk and has
    // to ask the system.
    MKOptimizeSmallBlockUsage(0);
    void* block = Filled(c.size, c.placement, 0x5E);
    ASSERT_NE(block, nullptr);
    {
      // Two refusals also cover a second attempt after the first fails. How many are used up is
      // not checked here.
      SystemRefusal refusal(2);
      EXPECT_EQ(MKreallocI(block, c.newSize, c.request), nullptr);
    }
    EXPECT_TRUE(Holds(block, c.size, 0x5E));
    MKfree(block);
  }
}

TEST(AllocatorFaults, PoolGrowthRefusedKeepsTheSlot) {
  const uint32_t target = 600;
  const int targetClass = EmptyClass(target);
  ASSERT_EQ(xv::PoolNewestChunk(targetClass), nullptr);
  // Made before any refusal is armed, so that its own chunk exists and only the 600-byte class
  // needs a new one.
  void* block = Filled(16, MKA_AUTO, 0x6F);
  {
    // The resize and the fresh pool placement behind it both need a new chunk.
    SystemRefusal refusal(2);
    EXPECT_EQ(MKreallocI(block, target, MKA_KEEP), nullptr);
    EXPECT_EQ(refusal.Refused(), 2);
  }
  EXPECT_TRUE(Holds(block, 16, 0x6F));
  EXPECT_EQ(xv::PoolNewestChunk(targetClass), nullptr);
  {
    // Only the resize's chunk is refused: the second attempt places the block.
    SystemRefusal refusal(1);
    void* moved = MKreallocI(block, target, MKA_KEEP);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(Holds(moved, 16, 0x6F));
    EXPECT_TRUE(Holds(static_cast<char*>(moved) + 16, target - 16, 0));
    block = moved;
  }
  MKfree(block);
  MKOptimizeSmallBlockUsage(0);
}

TEST(AllocatorFaults, FailedNewOfALibraryClassYieldsNull) {
  // This countdown acts on allocator calls rather than system requests. It is turned off straight
  // after the new expression, so nothing later is refused.
  xv::SetAllocationFailureCountdown(0);
  // The class's operator new reports failure as null instead of throwing, and the language then
  // skips the constructor. The array form below is held to the same result.
  XV_CriticalSectionContainer* lock = new XV_CriticalSectionContainer(10);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(lock, nullptr);
  xv::SetAllocationFailureCountdown(0);
  XVGlobalTablesBase* tables = new XVGlobalTablesBase[4];
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(tables, nullptr);
}

TEST(AllocatorFaults, CountdownCountsSuccessesFirst) {
  // Two calls succeed, the next two are refused and the fifth succeeds again. MKreallocI with a
  // null block counts as one of these calls.
  xv::SetAllocationFailureCountdown(2, 2);
  void* first = MKallocI(10, MKA_AUTO);
  void* second = MKreallocI(nullptr, 10, MKA_AUTO);
  void* third = MKallocI(10, MKA_AUTO);
  void* fourth = MKallocI(10, MKA_AUTO);
  void* fifth = MKallocI(10, MKA_AUTO);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_EQ(fourth, nullptr);
  EXPECT_NE(fifth, nullptr);
  EXPECT_EQ(xv::InjectedAllocationFailures(), 2);
  xv::SetAllocationFailureCountdown(-1);
  // Only the three calls that succeeded returned a block to free.
  for (void* block : {first, second, fifth}) MKfree(block);
}

}  // namespace
