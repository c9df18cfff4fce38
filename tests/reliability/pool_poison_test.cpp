// Pool poisoning in AddressSanitizer builds: a live block opens exactly its slot, while free
// slots, slot prefixes and the padding between slots stay poisoned, so that a use after free or
// an overflow of a pooled block is reported as it would be for malloc's blocks; freed large
// blocks stay poisoned while the allocator keeps their pages.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "runtime/allocator_layout.h"
#include "runtime/pool_poison.h"
#include "xvbase/allocator.h"

namespace {

class PoolPoison : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xv::PoolPoisoningEnabled()) GTEST_SKIP() << "pool poisoning needs an AddressSanitizer build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

bool Poisoned(const void* block, long offset) {
  return xv::IsPoolBytePoisoned(static_cast<const unsigned char*>(block) + offset);
}

// Slot sizes with and without padding behind the slot (stride = slot + 4 rounded up to 8).
TEST_F(PoolPoison, LiveBlockOpensItsSlotOnly) {
  const uint32_t sizes[] = {1, 12, 13, 16, 20, 129, 1000, 1024};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    uint32_t slot = xv::PoolSlotSizeOf(size);
    // Two neighbours, so that the bytes behind the first are another slot's prefix.
    void* first = MKallocI(size, MKA_AUTO);
    void* second = MKallocI(size, MKA_AUTO);
    ASSERT_TRUE(xv::IsPoolBlock(first));
    EXPECT_FALSE(Poisoned(first, 0));
    EXPECT_FALSE(Poisoned(first, slot - 1));
    EXPECT_TRUE(Poisoned(first, slot));
    EXPECT_TRUE(Poisoned(first, -1));
    EXPECT_TRUE(Poisoned(first, -4));
    MKfree(second);
    MKfree(first);
    EXPECT_TRUE(Poisoned(first, 0));
    EXPECT_TRUE(Poisoned(first, slot - 1));
  }
}

TEST_F(PoolPoison, ReallocationKeepsTheWholeSlotOpen) {
  unsigned char* block = static_cast<unsigned char*>(MKallocI(16, MKA_AUTO));
  ASSERT_EQ(MKreallocI(block, 10, MKA_KEEP), block);
  EXPECT_FALSE(Poisoned(block, 15));
  EXPECT_TRUE(Poisoned(block, 16));
  unsigned char* moved = static_cast<unsigned char*>(MKreallocI(block, 40, MKA_KEEP));
  ASSERT_NE(moved, block);
  EXPECT_TRUE(Poisoned(block, 0));
  EXPECT_FALSE(Poisoned(moved, 39));
  EXPECT_TRUE(Poisoned(moved, 40));
  MKfree(moved);
}

// A released chunk's pages stay the allocator's (the arena's units, their memory given back by a
// trim): they stay poisoned, so that a stale pointer into them is still caught.
TEST_F(PoolPoison, ReleasedChunksStayPoisoned) {
  MKOptimizeSmallBlockUsage(0);
  void* block = MKallocI(1024, MKA_AUTO);
  const xv::MKChunk* chunk = xv::PoolNewestChunk(xv::PoolClassOf(1024));
  ASSERT_NE(chunk, nullptr);
  const unsigned char* slots = reinterpret_cast<const unsigned char*>(chunk) + 4096;
  EXPECT_TRUE(xv::IsPoolBytePoisoned(slots));
  MKfree(block);
  MKOptimizeSmallBlockUsage(0);
  ASSERT_EQ(xv::PoolNewestChunk(xv::PoolClassOf(1024)), nullptr);
  EXPECT_TRUE(xv::IsPoolBytePoisoned(block));
  EXPECT_TRUE(xv::IsPoolBytePoisoned(slots));
}

// A slot freed by another thread is poisoned by that thread and opened again only when its
// owner hands it out.
TEST_F(PoolPoison, SlotsFreedByAnotherThreadArePoisoned) {
  const uint32_t size = 40;
  void* block = nullptr;
  void* keep = nullptr;
  std::thread owner([&] {
    block = MKallocI(size, MKA_AUTO);
    keep = MKallocI(size, MKA_AUTO);
  });
  owner.join();
  ASSERT_FALSE(Poisoned(block, 0));
  MKfree(block);
  EXPECT_TRUE(Poisoned(block, 0));
  EXPECT_TRUE(Poisoned(block, size - 1));
  // The next thread takes the pool over and, once its chunk is full, the freed slot back.
  void* reused = nullptr;
  std::vector<void*> taken;
  std::thread next([&] {
    for (int i = 0; i < 255 && reused != block; ++i) {
      reused = MKallocI(size, MKA_AUTO);
      taken.push_back(reused);
    }
  });
  next.join();
  EXPECT_EQ(reused, block);
  EXPECT_FALSE(Poisoned(block, 0));
  EXPECT_FALSE(Poisoned(block, size - 1));
  EXPECT_TRUE(Poisoned(block, size));
  for (void* other : taken) MKfree(other);
  MKfree(keep);
}

// Freed large blocks are poisoned while the allocator keeps their pages (the arena's units, or
// the cache of larger areas), opened when handed out again, and left unpoisoned when their pages
// go back to the system (a trim unmaps the cache's areas).
TEST_F(PoolPoison, FreedLargeBlocksArePoisoned) {
  MKOptimizeSmallBlockUsage(0);
  for (uint32_t size : {100000u, 3u * 1024 * 1024}) {
    SCOPED_TRACE(size);
    unsigned char* block = static_cast<unsigned char*>(MKallocI(size, MKA_AUTO));
    ASSERT_FALSE(xv::IsPoolBlock(block));
    MKfree(block);
    EXPECT_TRUE(xv::IsPoolBytePoisoned(block));
    EXPECT_TRUE(xv::IsPoolBytePoisoned(block + size - 1));
    unsigned char* again = static_cast<unsigned char*>(MKallocI(size, MKA_AUTO));
    ASSERT_EQ(again, block);
    EXPECT_FALSE(xv::IsPoolBytePoisoned(again));
    EXPECT_FALSE(xv::IsPoolBytePoisoned(again + size - 1));
    MKfree(again);
  }
  unsigned char* cached = static_cast<unsigned char*>(MKallocI(3u * 1024 * 1024, MKA_AUTO));
  MKfree(cached);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_FALSE(xv::IsPoolBytePoisoned(cached));
}

void WritePastEnd() {
  std::vector<void*> keep;
  unsigned char* block = static_cast<unsigned char*>(MKallocI(24, MKA_AUTO));
  keep.push_back(MKallocI(24, MKA_AUTO));
  volatile unsigned char* bytes = block;
  bytes[24] = 1;
}

void ReadAfterFree() {
  unsigned char* block = static_cast<unsigned char*>(MKallocI(100, MKA_AUTO));
  MKfree(block);
  volatile unsigned char* bytes = block;
  (void)bytes[3];
}

void CopyIntoFreedBlock() {
  char* block = static_cast<char*>(MKallocI(64, MKA_AUTO));
  MKfree(block);
  std::memcpy(block, "overwritten", 12);
}

void WriteIntoFreedLargeBlock() {
  unsigned char* block = static_cast<unsigned char*>(MKallocI(200000, MKA_AUTO));
  MKfree(block);
  volatile unsigned char* bytes = block;
  bytes[150000] = 1;
}

TEST_F(PoolPoison, MisuseIsReported) {
  EXPECT_DEATH(WritePastEnd(), "use-after-poison");
  EXPECT_DEATH(ReadAfterFree(), "use-after-poison");
  EXPECT_DEATH(CopyIntoFreedBlock(), "use-after-poison");
  EXPECT_DEATH(WriteIntoFreedLargeBlock(), "use-after-poison");
}

}  // namespace
