// Pages of large blocks: up to 4 MiB they are runs of the arena's units, larger ones pass through
// the cache of freed areas. Either way a block made from freed pages is zero-filled with the header
// of a fresh one and nothing stale survives a shrink in place; larger cached areas are split, the
// cache keeps to its bound, and a trim gives everything back.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "block_inspect.h"
#include "runtime/allocator_layout.h"
#include "runtime/heap_classes.h"
#include "runtime/large_blocks.h"
#include "support/platform_probes.h"
#include "tests/support/system_calls.h"
#include "xvbase/allocator.h"

namespace {

// Whether the process maps the page that holds `address`.
bool Mapped(const void* address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    fields >> std::hex >> begin >> dash >> end;
    if (at >= begin && at < end) return true;
  }
  return false;
}

constexpr uint32_t kMiB = 1024 * 1024;
// Blocks whose pages are larger than the arena's runs take, so that they pass through the cache.
constexpr uint32_t kCachedSize = 3 * kMiB;
static_assert(kCachedSize > xv::kArenaBlockPagesMax, "blocks of this size lie in pages of their own");

class LargeBlockCache : public ::testing::Test {
 protected:
  void SetUp() override { MKOptimizeSmallBlockUsage(0); }
  void TearDown() override { MKOptimizeSmallBlockUsage(0); }
  static xv::AllocatorFootprint Now() { return xv::AllocatorFootprintNow(); }
};

// A freed block's pages serve the next request of their size, which reads as a fresh block:
// zero-filled throughout its pages, its header as specified for the request. Freed areas of blocks
// too large for the arena are counted in the cache until then.
TEST_F(LargeBlockCache, ReusedPagesAreZeroFilledWithAFreshHeader) {
  struct Case {
    uint32_t size;
    uint32_t placement;
    uint32_t nextSize;
    uint32_t nextPlacement;
    uint16_t automatic;
    uint32_t allocated;
  };
  const Case cases[] = {
      {100000, MKA_AUTO, 100000, MKA_AUTO, 1, 102400},
      {100000, MKA_AUTO, 99000, MKA_VIRTUAL, 0, 102400},  // same pages, asked for by placement
      {5000, MKA_VIRTUAL, 4500, MKA_AUTO, 1, 8192},       // heap-sized, so the heap serves it
      {65520, MKA_AUTO, 65520, MKA_AUTO, 1, 65536},
      {kCachedSize, MKA_AUTO, kCachedSize, MKA_AUTO, 1, kCachedSize + 4096},
      {kCachedSize, MKA_AUTO, kCachedSize - 8, MKA_VIRTUAL, 0, kCachedSize + 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " then " << c.nextSize << "/" << c.nextPlacement);
    void* block = MKallocI(c.size, c.placement);
    ASSERT_NE(block, nullptr);
    const uint32_t pages = PagesHeld(block);
    const bool cached = pages > xv::kHeapPagesMax;
    std::memset(block, 0xEE, c.size);
    MKfree(block);
    if (cached) {
      EXPECT_EQ(Now().cachedBlocks, 1u);
      EXPECT_EQ(Now().cachedBytes, pages);
    }
    void* next = MKallocI(c.nextSize, c.nextPlacement);
    ASSERT_NE(next, nullptr);
    if (c.nextSize + 16 >= 65536 || c.nextPlacement == MKA_VIRTUAL) {
      EXPECT_EQ(next, block);
      EXPECT_EQ(Now().cachedBlocks, 0u);
      EXPECT_EQ(Header(next)->m_Method, MKA_VIRTUAL);
      EXPECT_EQ(Header(next)->m_Size, c.nextSize);
      EXPECT_EQ(Header(next)->m_Allocated, c.allocated);
      EXPECT_EQ(Header(next)->m_Auto, c.automatic);
      EXPECT_EQ(Header(next)->m_Spare, 0);
      EXPECT_EQ(Header(next)->m_Marker, 0xFFFFFFFFu);
      EXPECT_TRUE(AllZeroBytes(next, Header(next)->m_Allocated - 16));
    } else {
      EXPECT_EQ(Header(next)->m_Method, MKA_HEAP);
      EXPECT_TRUE(AllZeroBytes(next, c.nextSize));
    }
    MKfree(next);
    MKOptimizeSmallBlockUsage(0);
  }
}

// A block grown where its pages allow keeps them, and the bytes its growth adds read as zero even
// where another block lay there before; shrunk, it gives the pages behind it back.
TEST_F(LargeBlockCache, BlocksInTheArenaGrowAndShrinkWhereTheyLie) {
  unsigned char* neighbour = static_cast<unsigned char*>(MKallocI(300000, MKA_VIRTUAL));
  ASSERT_NE(neighbour, nullptr);
  std::memset(neighbour, 0x6B, 300000);
  MKfree(neighbour);
  // The freed pages serve the smaller block's front; its growth takes the rest of them.
  unsigned char* block = static_cast<unsigned char*>(MKallocI(100000, MKA_VIRTUAL));
  ASSERT_EQ(block, neighbour);
  std::memset(block, 0x21, 100000);
  const uint64_t runBytes = Now().heapRunBytes;
  unsigned char* grown = static_cast<unsigned char*>(MKreallocI(block, 280000, MKA_KEEP));
  ASSERT_EQ(grown, block);
  EXPECT_EQ(Header(grown)->m_Allocated, 282624u);
  EXPECT_TRUE(HoldsBytes(grown, 0, 100000, 0x21));
  EXPECT_TRUE(AllZeroBytes(grown + 100000, Header(grown)->m_Allocated - 16 - 100000));
  EXPECT_GT(Now().heapRunBytes, runBytes);
  unsigned char* cut = static_cast<unsigned char*>(MKreallocI(grown, 10000, MKA_VIRTUAL | MKA_TRIM));
  ASSERT_EQ(cut, grown);
  EXPECT_EQ(Header(cut)->m_Allocated, 12288u);
  EXPECT_TRUE(HoldsBytes(cut, 0, 10000, 0x21));
  EXPECT_TRUE(AllZeroBytes(cut + 10000, 12288 - 16 - 10000));
  EXPECT_LT(Now().heapRunBytes, runBytes);
  MKfree(cut);
}

// A block shrunk where it lies keeps its old bytes behind its size; they are cleared when its
// pages serve the next block, whether it is freed, grown into new pages or shrunk again first.
TEST_F(LargeBlockCache, BytesBehindAShrunkBlockAreClearedOnReuse) {
  enum Then { kFree, kGrowOut, kShrinkTwice };
  for (Then then : {kFree, kGrowOut, kShrinkTwice}) {
    SCOPED_TRACE(then);
    unsigned char* block = static_cast<unsigned char*>(MKallocI(400000, MKA_VIRTUAL));
    std::memset(block, 0xAB, 400000);
    ASSERT_EQ(MKreallocI(block, 70000, MKA_KEEP), block);
    // As the reallocation rules say, the old bytes are still there when the block grows back.
    ASSERT_EQ(MKreallocI(block, 300000, MKA_KEEP), block);
    EXPECT_EQ(block[299999], 0xAB);
    ASSERT_EQ(MKreallocI(block, 70000, MKA_KEEP), block);
    if (then == kShrinkTwice) {
      ASSERT_EQ(MKreallocI(block, 50000, MKA_KEEP), block);
    }
    if (then == kGrowOut) {
      unsigned char* grown = static_cast<unsigned char*>(MKreallocI(block, 600000, MKA_KEEP));
      ASSERT_NE(grown, nullptr);
      EXPECT_TRUE(AllZeroBytes(grown + 70000, 600000 - 70000));
      block = grown;
    }
    MKfree(block);
    void* next = MKallocI(400000, MKA_VIRTUAL);
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(AllZeroBytes(next, 400000));
    MKfree(next);
    MKOptimizeSmallBlockUsage(0);
  }
  // Heap blocks too large for the heap's classes lie in such pages too, and shrink in them.
  unsigned char* heap = static_cast<unsigned char*>(MKallocI(300000, MKA_HEAP));
  ASSERT_NE(heap, nullptr);
  std::memset(heap, 0xAB, 300000);
  ASSERT_EQ(MKreallocI(heap, 299000, MKA_KEEP), heap);
  MKfree(heap);
  void* next = MKallocI(300000, MKA_HEAP);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(AllZeroBytes(next, 300000));
  MKfree(next);
}

// The moment a block grown out of its own pages has moved, its old address is free for any thread: a
// block made there and shrunk in place is noted under the same address. The move must not take
// that note for its own, or the other block's old bytes would survive into the next block made
// from its pages. The stand-ins play the other thread from inside the move, whether the pages are
// moved by the kernel or copied (and the old ones unmapped) where mappings may not move.
struct AddressTakenOver {
  static constexpr uint32_t kSize = kCachedSize;
  static void*& Watched() {
    static void* address = nullptr;
    return address;
  }
  static void*& MapAt() {
    static void* address = nullptr;
    return address;
  }
  static unsigned char*& Other() {
    static unsigned char* other = nullptr;
    return other;
  }
  static void TakeOver(void* address) {
    if (address != Watched()) return;
    Watched() = nullptr;
    MapAt() = address;
    Other() = static_cast<unsigned char*>(MKallocI(kSize, MKA_VIRTUAL));
    MapAt() = nullptr;
    if (Other() == nullptr) return;
    std::memset(Other(), 0x77, kSize);
    MKreallocI(Other(), 1000, MKA_KEEP);  // shrunk in place: its bytes behind 1000 stay
  }
  static void* Map(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (address == nullptr && MapAt() != nullptr) {
      address = MapAt();
      flags |= MAP_FIXED_NOREPLACE;
    }
    return xvplat::kCLibraryCalls.mmap(address, length, protection, flags, fd, offset);
  }
  static void* Remap(void* address, size_t oldLength, size_t newLength, int flags) {
    if ((flags & MREMAP_MAYMOVE) == 0) {
      errno = ENOMEM;  // no room behind: the pages have to move
      return MAP_FAILED;
    }
    void* moved = xvplat::kCLibraryCalls.mremap(address, oldLength, newLength, flags);
    if (moved != MAP_FAILED) TakeOver(address);
    return moved;
  }
  static int Unmap(void* address, size_t length) {
    int result = xvplat::kCLibraryCalls.munmap(address, length);
    if (result == 0) TakeOver(address);
    return result;
  }
};

TEST_F(LargeBlockCache, AMovedBlocksOldAddressKeepsItsNextOwnersNote) {
  unsigned char* block = static_cast<unsigned char*>(MKallocI(AddressTakenOver::kSize, MKA_VIRTUAL));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x11, AddressTakenOver::kSize);
  ASSERT_EQ(MKreallocI(block, 5000, MKA_KEEP), block);  // this block's own note
  AddressTakenOver::Other() = nullptr;
  // The block's pages start on the page that holds its header.
  AddressTakenOver::Watched() = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block - 16) & ~uintptr_t(4095));
  unsigned char* grown = nullptr;
  {
    xvtest::SystemCallStandIns calls;
    calls->mmap = AddressTakenOver::Map;
    calls->mremap = AddressTakenOver::Remap;
    calls->munmap = AddressTakenOver::Unmap;
    grown = static_cast<unsigned char*>(MKreallocI(block, 2 * AddressTakenOver::kSize, MKA_KEEP));
  }
  ASSERT_NE(grown, nullptr);
  unsigned char* other = AddressTakenOver::Other();
  AddressTakenOver::Watched() = nullptr;
  ASSERT_EQ(static_cast<void*>(other), static_cast<void*>(block)) << "the old address was not taken over";
  // The grown block's bytes behind its kept 5000 read as fresh ones.
  EXPECT_TRUE(AllZeroBytes(grown + 5000, 2 * AddressTakenOver::kSize - 5000));
  MKfree(other);
  void* next = MKallocI(AddressTakenOver::kSize, MKA_VIRTUAL);
  ASSERT_EQ(next, static_cast<void*>(other));  // the other block's pages, from the cache
  EXPECT_TRUE(AllZeroBytes(next, AddressTakenOver::kSize));
  MKfree(next);
  MKfree(grown);
}

// Many shrunk blocks, in the arena and in pages of their own (more than the notes kept for the
// latter, so that every such block then counts as written to its last page): nothing stale
// survives into the next blocks.
TEST_F(LargeBlockCache, ManyShrunkBlocksAreClearedToo) {
  struct Case {
    uint32_t size;
    uint32_t shrunk;
    int count;
  };
  const Case cases[] = {{200000, 70000, 24}, {kCachedSize, 70000, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < c.count; ++i) {
      blocks.push_back(static_cast<unsigned char*>(MKallocI(c.size, MKA_VIRTUAL)));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 0xCD, c.size);
      ASSERT_EQ(MKreallocI(blocks.back(), c.shrunk, MKA_KEEP), blocks.back());
    }
    for (unsigned char* block : blocks) MKfree(block);
    for (int i = 0; i < c.count; ++i) {
      void* next = MKallocI(c.size, MKA_VIRTUAL);
      ASSERT_NE(next, nullptr);
      EXPECT_TRUE(AllZeroBytes(next, c.size)) << i;
      blocks[i] = static_cast<unsigned char*>(next);
    }
    for (unsigned char* block : blocks) MKfree(block);
    MKOptimizeSmallBlockUsage(0);
  }
}

// A request smaller than every cached area takes the front of the smallest that fits; the tail
// stays cached and serves a later request, zero-filled too.
TEST_F(LargeBlockCache, LargerAreasAreSplit) {
  const uint32_t big = 5 * kMiB + kMiB / 2 - 16;  // five and a half MiB of pages
  const uint32_t request = 2 * kMiB + kMiB / 2;
  const uint32_t smallSize = 2 * kMiB + kMiB / 4;
  void* small = MKallocI(smallSize, MKA_AUTO);
  void* large = MKallocI(big, MKA_AUTO);
  const uint32_t smallPages = PagesHeld(small), largePages = PagesHeld(large);
  std::memset(small, 0x11, smallSize);
  std::memset(large, 0x22, big);
  MKfree(small);
  MKfree(large);
  ASSERT_EQ(Now().cachedBlocks, 2u);
  // The request fits only the large area: its front is handed out, the rest stays an area of its own.
  void* front = MKallocI(request, MKA_AUTO);
  EXPECT_EQ(front, large);
  EXPECT_EQ(Header(front)->m_Allocated, request + 4096);
  EXPECT_TRUE(AllZeroBytes(front, request + 4096 - 16));
  EXPECT_EQ(Now().cachedBlocks, 2u);
  const uint32_t tailPages = largePages - PagesHeld(front);
  EXPECT_EQ(Now().cachedBytes, smallPages + tailPages);
  // An exact fit wins over a larger area.
  void* exact = MKallocI(smallSize, MKA_AUTO);
  EXPECT_EQ(exact, small);
  const uint32_t tailSize = tailPages - kVirtualPage - 16;
  void* tail = MKallocI(tailSize, MKA_AUTO);
  EXPECT_EQ(static_cast<char*>(tail), static_cast<char*>(front) + PagesHeld(front));
  EXPECT_TRUE(AllZeroBytes(tail, tailSize));
  EXPECT_EQ(Now().cachedBlocks, 0u);
  // Split areas are blocks like any other: each resizes and goes back on its own.
  std::memset(front, 0x33, request);
  void* grown = MKreallocI(front, request + kMiB, MKA_KEEP);
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(AllZeroBytes(static_cast<char*>(grown) + request, kMiB));
  EXPECT_EQ(static_cast<unsigned char*>(grown)[request - 1], 0x33);
  EXPECT_EQ(static_cast<unsigned char*>(tail)[0], 0);
  for (void* block : {grown, exact, tail}) MKfree(block);
}

// Of the cached areas that hold a request, the smallest gives its front, whichever was freed first;
// the rest of it stays cached, down to a single page.
TEST_F(LargeBlockCache, TheSmallestAreaThatHoldsTheRequestIsSplit) {
  constexpr uint32_t kPage = 4096;
  struct Case {
    const char* what;
    uint32_t pages[2];  // two areas freed in this order; 0 for none
    uint32_t request;   // pages asked for
    int taken;          // the area whose front serves it
  } cases[] = {
      {"the smaller one freed last", {1200, 800}, 700, 1},
      {"the smaller one freed first", {800, 1200}, 700, 0},
      {"one page left over", {701, 0}, 700, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* blocks[2] = {};
    uint32_t cached = 0;
    for (int i = 0; i < 2; ++i) {
      if (c.pages[i] == 0) continue;
      blocks[i] = MKallocI(c.pages[i] * kPage - 16, MKA_VIRTUAL);
      ASSERT_NE(blocks[i], nullptr);
      std::memset(blocks[i], 0x5A, c.pages[i] * kPage - 16);
      cached += PagesHeld(blocks[i]);
    }
    for (void* block : blocks) MKfree(block);
    void* front = MKallocI(c.request * kPage - 16, MKA_VIRTUAL);
    EXPECT_EQ(front, blocks[c.taken]);
    EXPECT_EQ(Header(front)->m_Allocated, c.request * kPage);
    EXPECT_TRUE(AllZeroBytes(front, c.request * kPage - 16));
    EXPECT_EQ(Now().cachedBytes, cached - PagesHeld(front));
    EXPECT_EQ(Now().cachedBlocks, c.pages[1] == 0 ? 1u : 2u);
    MKfree(front);
    MKOptimizeSmallBlockUsage(0);
  }
}

TEST_F(LargeBlockCache, KeepsToItsBound) {
  constexpr uint32_t kSize = 3 * kMiB;
  std::vector<void*> blocks;
  for (int i = 0; i < 12; ++i) blocks.push_back(MKallocI(kSize, MKA_AUTO));
  for (void* block : blocks) MKfree(block);
  const xv::AllocatorFootprint kept = Now();
  EXPECT_LE(kept.cachedBytes, xv::kLargeBlockCacheBytes);
  EXPECT_GE(kept.cachedBytes, xv::kLargeBlockCacheBytes - kSize - 4096);
  EXPECT_LE(kept.cachedBlocks, uint32_t(xv::kLargeBlockCacheEntries));
  // The oldest went back first: the last freed block is still there, the first is not mapped.
  EXPECT_TRUE(Mapped(blocks.back()));
  EXPECT_FALSE(Mapped(blocks.front()));
  // A block larger than the whole cache goes back at once.
  void* huge = MKallocI(uint32_t(xv::kLargeBlockCacheBytes), MKA_AUTO);
  ASSERT_NE(huge, nullptr);
  MKfree(huge);
  EXPECT_FALSE(Mapped(huge));
  EXPECT_EQ(Now().cachedBytes, kept.cachedBytes);
  // An area of exactly the bound is not larger than it: it is kept, alone.
  void* bound = MKallocI(uint32_t(xv::kLargeBlockCacheBytes) - kVirtualPage - 16, MKA_VIRTUAL);
  ASSERT_EQ(PagesHeld(bound), xv::kLargeBlockCacheBytes);
  ASSERT_NE(bound, nullptr);
  MKfree(bound);
  EXPECT_EQ(Now().cachedBlocks, 1u);
  EXPECT_EQ(Now().cachedBytes, xv::kLargeBlockCacheBytes);
}

// A trim gives back the cached areas (unmapped) and the memory of the arena's freed pages and
// chunks (no longer backed).
TEST_F(LargeBlockCache, TrimGivesItBack) {
  unsigned char* block = static_cast<unsigned char*>(MKallocI(500000, MKA_AUTO));
  unsigned char* cached = static_cast<unsigned char*>(MKallocI(kCachedSize, MKA_AUTO));
  void* chunkBlock = MKallocI(1024, MKA_AUTO);  // a 1024-byte class chunk lives in virtual memory
  std::memset(block, 0x44, 500000);
  std::memset(cached, 0x44, kCachedSize);
  std::memset(chunkBlock, 0x44, 1024);
  MKfree(block);
  MKfree(cached);
  MKfree(chunkBlock);
  EXPECT_TRUE(Mapped(cached));
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint after = Now();
  EXPECT_EQ(after.cachedBlocks, 0u);
  EXPECT_EQ(after.cachedBytes, 0u);
  EXPECT_FALSE(Mapped(cached));
  EXPECT_EQ(xvtest::ResidentPages(block, 500000), 0);
  EXPECT_EQ(xvtest::ResidentPages(chunkBlock, 1024), 0);
}

}  // namespace
