// Allocator decisions checked case by case: how chunks of a class grow and where they stop, which
// chunks a trim gives back, and where MKreallocI puts a block for each placement request.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "block_inspect.h"
#include "runtime/allocator_layout.h"
#include "xvbase/allocator.h"

namespace {

bool Holds(const void* block, size_t from, size_t to, unsigned char value) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

std::vector<uint32_t> ChunkCounts(int sizeClass) {
  std::vector<uint32_t> counts;
  for (const xv::MKChunk* chunk = xv::PoolNewestChunk(sizeClass); chunk != nullptr; chunk = chunk->m_Next) {
    counts.insert(counts.begin(), chunk->m_SlotCount);
  }
  return counts;
}

// Slot counts double from 256; a chunk that would pass 16 MiB gets half the count once, and no
// chunk gets more than 65534 slots. Chunk sizes count the 8-byte padded strides.
TEST(AllocatorRules, ChunkGrowthStopsAtTheSizeAndSlotLimits) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> counts;  // oldest first
  };
  const std::vector<uint32_t> doubling = {256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
  auto then = [&](std::vector<uint32_t> tail, size_t keep) {
    std::vector<uint32_t> counts(doubling.begin(), doubling.begin() + keep);
    counts.insert(counts.end(), tail.begin(), tail.end());
    return counts;
  };
  const Case cases[] = {
      {3, then({65534, 65534}, 8)},     // slot 4: the slot cap, not the size limit
      {248, then({32768, 32768}, 8)},   // slot 248, stride 256: 65536 slots would pass 16 MiB
      {1024, then({8192, 8192}, 6)},    // slot 1024: 16384 slots would pass 16 MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    MKOptimizeSmallBlockUsage(0);
    const int sizeClass = xv::PoolClassOf(c.size);
    ASSERT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
    std::vector<void*> blocks;
    // Fill every chunk but the last, then take one slot of the last.
    size_t slots = 1;
    for (size_t i = 0; i + 1 < c.counts.size(); ++i) slots += c.counts[i];
    for (size_t i = 0; i < slots; ++i) {
      blocks.push_back(MKallocI(c.size, MKA_AUTO));
      ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(ChunkCounts(sizeClass), c.counts);
    for (const xv::MKChunk* chunk = xv::PoolNewestChunk(sizeClass); chunk != nullptr; chunk = chunk->m_Next) {
      EXPECT_LE(Header(chunk)->m_Allocated, 16u * 1024 * 1024 + 16);
    }
    for (void* block : blocks) MKfree(block);
    MKOptimizeSmallBlockUsage(0);
    EXPECT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  }
}

// A trim unlinks wholly free chunks wherever they sit in the list and keeps the others, with
// their blocks, in order; the next chunk doubles the newest one left.
TEST(AllocatorRules, TrimGivesBackOnlyWhollyFreeChunks) {
  const uint32_t size = 44;
  MKOptimizeSmallBlockUsage(0);
  const int sizeClass = xv::PoolClassOf(size);
  ASSERT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  std::vector<void*> blocks;
  for (int i = 0; i < 256 + 512 + 1; ++i) {
    blocks.push_back(MKallocI(size, MKA_AUTO));
    std::memset(blocks.back(), i & 0xFF, size);
  }
  ASSERT_EQ(ChunkCounts(sizeClass), (std::vector<uint32_t>{256, 512, 1024}));
  for (int i = 256; i < 256 + 512; ++i) MKfree(blocks[i]);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(ChunkCounts(sizeClass), (std::vector<uint32_t>{256, 1024}));
  MKfree(blocks.back());
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(ChunkCounts(sizeClass), (std::vector<uint32_t>{256}));
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(Holds(blocks[i], 0, size, i & 0xFF)) << i;
  void* next = MKallocI(size, MKA_AUTO);
  EXPECT_EQ(ChunkCounts(sizeClass), (std::vector<uint32_t>{256, 512}));
  MKfree(next);
  for (int i = 0; i < 256; ++i) MKfree(blocks[i]);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
}

// Where MKreallocI leaves a block: kept in its placement, moved to the one asked for, or chosen
// again when the allocator chose the old one; a move from an automatic block stays automatic.
TEST(AllocatorRules, ReallocationPlacements) {
  enum Where { kNull, kPool, kHeap, kLocal, kVirtual };
  struct Case {
    uint32_t size;
    uint32_t placement;
    uint32_t newSize;
    uint32_t newPlacement;
    Where where;
    uint16_t automatic;
    uint32_t allocated;
  };
  const Case cases[] = {
      // Pool blocks: 0, 4 and 255 resize within the pool; other placements move.
      {100, MKA_AUTO, 100, MKA_HEAP, kHeap, 1, 116},
      {100, MKA_AUTO, 50, MKA_LOCAL, kLocal, 1, 66},
      {100, MKA_AUTO, 5000, MKA_VIRTUAL, kVirtual, 1, 8192},
      {100, MKA_AUTO, 2000, MKA_POOL, kHeap, 1, 2016},
      {100, MKA_AUTO, 2000, MKA_KEEP, kHeap, 1, 2016},
      {100, MKA_AUTO, 70000, MKA_AUTO, kVirtual, 1, 73728},
      {100, MKA_AUTO, 300, MKA_AUTO, kPool, 0, 0},
      {100, MKA_AUTO, 100, 254, kNull, 0, 0},
      {100, MKA_AUTO, 100, 7, kNull, 0, 0},
      // Placed by the caller: 0 keeps the placement; a placement asked for moves there.
      {1500, MKA_HEAP, 100, MKA_KEEP, kHeap, 0, 116},
      {1500, MKA_HEAP, 2000, MKA_HEAP | MKA_TRIM, kHeap, 0, 2016},
      {1500, MKA_HEAP, 2000, MKA_LOCAL, kLocal, 0, 2016},
      {1500, MKA_HEAP, 2000, MKA_AUTO, kHeap, 1, 2016},
      {1500, MKA_HEAP, 100, MKA_AUTO, kPool, 0, 0},
      {1500, MKA_HEAP, 2000, 9, kNull, 0, 0},
      {1500, MKA_LOCAL, 3000, MKA_KEEP, kLocal, 0, 3016},
      {5000, MKA_VIRTUAL, 100, MKA_KEEP, kVirtual, 0, 8192},
      {5000, MKA_VIRTUAL, 5000, MKA_HEAP, kHeap, 0, 5016},
      // Placed by the allocator: 0 chooses again; the same placement asked for stays automatic.
      {1500, MKA_AUTO, 100, MKA_KEEP, kPool, 0, 0},
      {1500, MKA_AUTO, 3000, MKA_HEAP, kHeap, 1, 3016},
      {70000, MKA_AUTO, 2000, MKA_KEEP, kHeap, 1, 2016},
      {70000, MKA_AUTO, 80000, MKA_KEEP, kVirtual, 1, 81920},
      {70000, MKA_AUTO, 60000, MKA_KEEP, kHeap, 1, 60016},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.placement << " -> " << c.newSize << "/" << c.newPlacement);
    void* block = MKallocI(c.size, c.placement);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x6C, c.size);
    void* result = MKreallocI(block, c.newSize, c.newPlacement);
    if (c.where == kNull) {
      EXPECT_EQ(result, nullptr);
      EXPECT_TRUE(Holds(block, 0, c.size, 0x6C));
      MKfree(block);
      continue;
    }
    ASSERT_NE(result, nullptr);
    const uint32_t kept = c.size < c.newSize ? c.size : c.newSize;
    EXPECT_TRUE(Holds(result, 0, kept, 0x6C));
    EXPECT_TRUE(Holds(result, kept, c.newSize, 0));
    EXPECT_EQ(IsPool(result), c.where == kPool);
    if (c.where != kPool) {
      const uint8_t methods[] = {0, 0, MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL};
      EXPECT_EQ(Header(result)->m_Method, methods[c.where]);
      EXPECT_EQ(Header(result)->m_Auto, c.automatic);
      EXPECT_EQ(Header(result)->m_Size, c.newSize);
      EXPECT_EQ(Header(result)->m_Allocated, c.allocated);
      EXPECT_EQ(Header(result)->m_Marker, 0xFFFFFFFFu);
    }
    MKfree(result);
  }
  // A null block allocates; only a placement that is 0 as a whole stands for 255.
  void* fresh = MKreallocI(nullptr, 10, MKA_KEEP);
  EXPECT_TRUE(fresh != nullptr && IsPool(fresh));
  MKfree(fresh);
  EXPECT_EQ(MKreallocI(nullptr, 10, MKA_TRIM), nullptr);
}

}  // namespace
