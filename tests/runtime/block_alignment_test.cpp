// Where large blocks start: heap and local blocks of 4096 bytes and more, every virtual-memory
// block and every bulk block on a cache line (bulk blocks of a page and more on a page), with the
// header, the sizes and the zero fill as for any block, also after MKreallocI moved or resized it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "block_inspect.h"
#include "runtime/allocator_layout.h"
#include "runtime/bulk_block.h"
#include "xvbase/allocator.h"

namespace {

constexpr uint32_t kLine = 64;

uintptr_t Address(const void* block) { return reinterpret_cast<uintptr_t>(block); }

uint32_t PagesFor(uint32_t size) { return (size + 16 + kVirtualPage - 1) / kVirtualPage * kVirtualPage; }

// Whether a block of this size and placement must start on a cache line.
bool LineAligned(const void* block) {
  if (IsPool(block)) return false;
  return Header(block)->m_Method == MKA_VIRTUAL || Header(block)->m_Size >= 4096;
}

unsigned char PatternAt(uint32_t i, unsigned char seed) { return static_cast<unsigned char>(i * 7 + seed); }

void Fill(void* block, uint32_t size, unsigned char seed) {
  unsigned char* bytes = static_cast<unsigned char*>(block);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = PatternAt(i, seed);
}

bool Holds(const void* block, uint32_t size, unsigned char seed) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (uint32_t i = 0; i < size; ++i) {
    if (bytes[i] != PatternAt(i, seed)) return false;
  }
  return true;
}

// The header of a direct block as the placement rules give it, and the block where it must be.
void ExpectDirect(const void* block, uint32_t size, uint8_t method, uint16_t automatic) {
  ASSERT_FALSE(IsPool(block));
  const xv::MKBlockHeader* header = Header(block);
  EXPECT_EQ(header->m_Size, size);
  EXPECT_EQ(header->m_Method, method);
  EXPECT_EQ(header->m_Auto, automatic);
  EXPECT_EQ(header->m_Spare, 0);
  EXPECT_EQ(header->m_Marker, 0xFFFFFFFFu);
  if (method == MKA_VIRTUAL) {
    EXPECT_EQ(header->m_Allocated, PagesFor(size));
  } else {
    EXPECT_EQ(header->m_Allocated, size + 16);
  }
  if (LineAligned(block)) {
    EXPECT_EQ(Address(block) % kLine, 0u) << "at " << Address(block) % 4096 << " mod 4096";
  }
}

// The bytes that read as zero in a new block: its size, and in virtual memory everything
// m_Allocated counts.
uint32_t Usable(const void* block) {
  const xv::MKBlockHeader* header = Header(block);
  return header->m_Method == MKA_VIRTUAL ? header->m_Allocated - 16 : header->m_Size;
}

// Sizes around the page, the heap's 4096-byte line and the switch to virtual memory at 64 KiB.
const uint32_t kEdgeSizes[] = {1025, 4032, 4079, 4080, 4081, 4095, 4096, 4097, 8176, 8192,
                               65519, 65520, 65521, 65536, 1048560, 1048576, 1048577};

TEST(BlockAlignment, DirectBlocksOfEveryPlacement) {
  struct Placement {
    uint32_t placement;
    bool automatic;
  };
  const Placement placements[] = {{MKA_HEAP, false}, {MKA_LOCAL, false}, {MKA_VIRTUAL, false}, {MKA_AUTO, true}};
  for (const Placement& p : placements) {
    for (uint32_t size : kEdgeSizes) {
      SCOPED_TRACE(testing::Message() << "placement " << p.placement << ", size " << size);
      // Several at once, so that the system's blocks land at different distances from a line.
      std::vector<void*> blocks;
      for (int i = 0; i < 4; ++i) {
        void* block = MKallocI(size, p.placement);
        ASSERT_NE(block, nullptr);
        uint8_t method = p.automatic ? (size + 16 < 65536 ? MKA_HEAP : MKA_VIRTUAL) : uint8_t(p.placement);
        ExpectDirect(block, size, method, p.automatic ? 1 : 0);
        EXPECT_TRUE(AllZeroBytes(block, Usable(block)));
        Fill(block, size, 0x5C);
        blocks.push_back(block);
      }
      for (void* block : blocks) {
        EXPECT_TRUE(Holds(block, size, 0x5C));
        MKfree(block);
      }
    }
  }
  MKOptimizeSmallBlockUsage(0);
}

// Resizes in every direction: within the heap across its 4096-byte line, from the heap to virtual
// memory and back, in virtual memory in place, grown out of its pages and trimmed.
TEST(BlockAlignment, KeptByEveryResize) {
  struct Step {
    uint32_t size;
    uint32_t placement;
  };
  struct Walk {
    uint32_t size;
    uint32_t placement;
    std::vector<Step> steps;
  };
  const Walk walks[] = {
      {2000, MKA_HEAP, {{5000, MKA_KEEP}, {60000, MKA_KEEP}, {4096, MKA_KEEP}, {4095, MKA_KEEP}, {9000, MKA_KEEP}}},
      {3000, MKA_LOCAL, {{4096, MKA_KEEP}, {40000, MKA_KEEP}, {3000, MKA_KEEP}, {5000, MKA_KEEP}}},
      {5000, MKA_AUTO, {{100000, MKA_KEEP}, {65520, MKA_KEEP}, {8000, MKA_KEEP}, {1048576, MKA_KEEP}}},
      {5000, MKA_VIRTUAL,
       {{8176, MKA_KEEP}, {4000, MKA_KEEP}, {4000, MKA_KEEP | MKA_TRIM}, {300000, MKA_KEEP}, {4080, MKA_KEEP | MKA_TRIM}}},
      {100000, MKA_AUTO, {{6000, MKA_HEAP}, {70000, MKA_VIRTUAL}, {30000, MKA_LOCAL}, {200000, MKA_AUTO}}},
  };
  for (const Walk& walk : walks) {
    void* block = MKallocI(walk.size, walk.placement);
    ASSERT_NE(block, nullptr);
    uint32_t size = walk.size;
    Fill(block, size, 0x21);
    for (const Step& step : walk.steps) {
      SCOPED_TRACE(testing::Message() << walk.size << "/" << walk.placement << " to " << step.size << "/" << step.placement);
      uint8_t oldMethod = Header(block)->m_Method;
      void* resized = MKreallocI(block, step.size, step.placement);
      ASSERT_NE(resized, nullptr);
      uint32_t kept = size < step.size ? size : step.size;
      EXPECT_TRUE(Holds(resized, kept, 0x21));
      // Growth reads zero; a virtual block resized in its pages keeps what lay behind its size.
      bool inPages = resized == block && oldMethod == MKA_VIRTUAL && !(step.placement & MKA_TRIM);
      if (!inPages) {
        EXPECT_TRUE(AllZeroBytes(static_cast<char*>(resized) + kept, Usable(resized) - kept));
      }
      if (LineAligned(resized)) {
        EXPECT_EQ(Address(resized) % kLine, 0u);
      }
      EXPECT_EQ(Header(resized)->m_Size, step.size);
      block = resized;
      size = step.size;
      Fill(block, size, 0x21);
    }
    MKfree(block);
  }
}

// Heap blocks resized many times, each among other blocks, so that the system moves them to
// every distance from a cache line: the bytes follow, growth is zero.
TEST(BlockAlignment, HeapBlocksMovedByTheSystemKeepTheirBytes) {
  std::mt19937 random(22);
  std::uniform_int_distribution<uint32_t> sizes(3000, 65000);
  for (uint32_t placement : {MKA_HEAP, MKA_LOCAL}) {
    void* block = MKallocI(4096, placement);
    uint32_t size = 4096;
    Fill(block, size, 0);
    std::vector<void*> neighbours;
    for (int i = 0; i < 300; ++i) {
      uint32_t next = sizes(random);
      void* resized = MKreallocI(block, next, MKA_KEEP);
      ASSERT_NE(resized, nullptr);
      uint32_t kept = size < next ? size : next;
      ASSERT_TRUE(Holds(resized, kept, static_cast<unsigned char>(i))) << i;
      ASSERT_TRUE(AllZeroBytes(static_cast<char*>(resized) + kept, next - kept)) << i;
      ASSERT_EQ(Header(resized)->m_Method, placement);
      if (next >= 4096) {
        ASSERT_EQ(Address(resized) % kLine, 0u) << i;
      }
      block = resized;
      size = next;
      Fill(block, size, static_cast<unsigned char>(i + 1));
      neighbours.push_back(MKallocI(sizes(random) / 8, placement));
      if (neighbours.size() > 8) {
        MKfree(neighbours.front());
        neighbours.erase(neighbours.begin());
      }
    }
    for (void* neighbour : neighbours) MKfree(neighbour);
    MKfree(block);
  }
}

TEST(BlockAlignment, BulkBlocks) {
  for (uint32_t size : {1u, 63u, 64u, 4032u, 4081u, 4095u, 4096u, 4097u, 65520u, 65536u, 1048576u}) {
    SCOPED_TRACE(size);
    void* block = xv::AllocBulkBlock(size);
    ASSERT_NE(block, nullptr);
    ExpectDirect(block, size, MKA_VIRTUAL, 1);
    EXPECT_EQ(Address(block) % (size >= 4096 ? 4096 : kLine), 0u);
    EXPECT_TRUE(AllZeroBytes(block, Usable(block)));
    Fill(block, size, 0x3A);
    // Resized in its pages, it stays where it is; grown out of them, on the same boundary.
    const uint32_t usable = Usable(block);
    void* same = MKreallocI(block, usable, MKA_VIRTUAL);
    EXPECT_EQ(same, block);
    void* grown = MKreallocI(same, usable + 5000, MKA_VIRTUAL);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(Address(grown) % (size >= 4096 ? 4096 : kLine), 0u);
    EXPECT_TRUE(Holds(grown, size, 0x3A));
    EXPECT_TRUE(AllZeroBytes(static_cast<char*>(grown) + size, usable + 5000 - size));
    MKfree(grown);
  }
  EXPECT_EQ(xv::AllocBulkBlock(0), nullptr);
  MKOptimizeSmallBlockUsage(0);
}

}  // namespace
