// The allocator's heap classes: heap and local blocks from thread-owned runs, freed by any thread,
// zero-filled with their headers as the placement records them, data on a cache line from 4 KiB
// on, resized across placements, given back by a trim once free, and without one a little later.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "block_inspect.h"
#include "support/platform_probes.h"
#include "runtime/allocator_layout.h"
#include "xvbase/allocator.h"

namespace {

void ExpectHeader(const void* block, uint32_t size, uint8_t method, uint16_t automatic) {
  EXPECT_EQ(Header(block)->m_Size, size);
  EXPECT_EQ(Header(block)->m_Allocated, size + 16);
  EXPECT_EQ(Header(block)->m_Method, method);
  EXPECT_EQ(Header(block)->m_Spare, 0);
  EXPECT_EQ(Header(block)->m_Auto, automatic);
  EXPECT_EQ(Header(block)->m_Marker, 0xFFFFFFFFu);
}

struct Request {
  uint32_t size;
  uint32_t placement;
  uint8_t method;
  uint16_t automatic;
};

// Sizes around the class edges (totals of 1024, 2048, 4096, 65536) and past the last class.
const Request kRequests[] = {
    {1, MKA_HEAP, MKA_HEAP, 0},          {10, MKA_LOCAL, MKA_LOCAL, 0},     {1008, MKA_HEAP, MKA_HEAP, 0},
    {1025, MKA_AUTO, MKA_HEAP, 1},       {2032, MKA_AUTO, MKA_HEAP, 1},     {2033, MKA_AUTO, MKA_HEAP, 1},
    {4080, MKA_AUTO, MKA_HEAP, 1},       {4096, MKA_LOCAL, MKA_LOCAL, 0},   {40000, MKA_AUTO, MKA_HEAP, 1},
    {65519, MKA_AUTO, MKA_HEAP, 1},      {65520, MKA_HEAP, MKA_HEAP, 0},    {300000, MKA_LOCAL, MKA_LOCAL, 0},
};

// Blocks made on one thread are filled, checked and freed on another, whose next blocks of the
// same sizes come back zero-filled; the slots then serve their own thread again.
TEST(AllocatorHeapClasses, BlocksCrossThreadsZeroFilledWithTheirHeaders) {
  std::vector<void*> made;
  std::thread maker([&] {
    for (int round = 0; round < 20; ++round) {
      for (const Request& r : kRequests) {
        void* block = MKallocI(r.size, r.placement);
        ASSERT_NE(block, nullptr);
        ExpectHeader(block, r.size, r.method, r.automatic);
        EXPECT_TRUE(AllZeroBytes(block, r.size)) << r.size;
        if (r.size >= 4096 - 16) {
          EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u) << r.size;
        }
        std::memset(block, 0xC3, r.size);
        made.push_back(block);
      }
    }
  });
  maker.join();
  std::thread freer([&] {
    for (size_t i = 0; i < made.size(); ++i) {
      const Request& r = kRequests[i % (sizeof kRequests / sizeof kRequests[0])];
      EXPECT_TRUE(HoldsBytes(made[i], 0, r.size, 0xC3));
      MKfree(made[i]);
    }
    for (int round = 0; round < 20; ++round) {
      for (const Request& r : kRequests) {
        void* block = MKallocI(r.size, r.placement);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllZeroBytes(block, r.size)) << r.size;
        std::memset(block, 0x3C, r.size);
        MKfree(block);
      }
    }
  });
  freer.join();
  MKOptimizeSmallBlockUsage(0);
}

// Resizes keep the contents and zero-fill growth, in a slot, across classes and placements.
TEST(AllocatorHeapClasses, ResizesKeepContentsAndZeroFillGrowth) {
  struct Step {
    uint32_t size;
    uint32_t placement;
    uint8_t method;
    uint16_t automatic;
  };
  const Step steps[] = {
      {1500, MKA_HEAP, MKA_HEAP, 0},   {1400, MKA_KEEP, MKA_HEAP, 0},   {1530, MKA_KEEP, MKA_HEAP, 0},
      {9000, MKA_KEEP, MKA_HEAP, 0},   {200, MKA_KEEP, MKA_HEAP, 0},    {70000, MKA_KEEP, MKA_HEAP, 0},
      {66000, MKA_KEEP, MKA_HEAP, 0},  {300000, MKA_KEEP, MKA_HEAP, 0}, {299000, MKA_KEEP, MKA_HEAP, 0},
      {300000, MKA_KEEP, MKA_HEAP, 0}, {5000, MKA_LOCAL, MKA_LOCAL, 0},
      {60000, MKA_AUTO, MKA_HEAP, 1},  {100000, MKA_KEEP, MKA_VIRTUAL, 1}, {3000, MKA_KEEP, MKA_HEAP, 1},
  };
  void* block = nullptr;
  uint32_t size = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << size << " -> " << s.size << "/" << s.placement);
    void* resized = MKreallocI(block, s.size, s.placement);
    ASSERT_NE(resized, nullptr);
    const uint32_t kept = size < s.size ? size : s.size;
    EXPECT_TRUE(HoldsBytes(resized, 0, kept, 0x71));
    EXPECT_TRUE(HoldsBytes(resized, kept, s.size, 0));
    EXPECT_EQ(Header(resized)->m_Method, s.method);
    EXPECT_EQ(Header(resized)->m_Auto, s.automatic);
    EXPECT_EQ(Header(resized)->m_Size, s.size);
    if (s.method != MKA_VIRTUAL) {
      EXPECT_EQ(Header(resized)->m_Allocated, s.size + 16);
    }
    std::memset(resized, 0x71, s.size);
    block = resized;
    size = s.size;
  }
  MKfree(block);
}

// Runs freed by every thread, those of exited threads included, go back to the system at a trim:
// their memory is no longer backed.
TEST(AllocatorHeapClasses, TrimGivesFreeRunsBack) {
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint before = xv::AllocatorFootprintNow();
  std::vector<void*> blocks;
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) blocks.push_back(MKallocI(1100 + (i % 50) * 300, MKA_AUTO));
  });
  other.join();
  EXPECT_GT(xv::AllocatorFootprintNow().heapRunBytes, before.heapRunBytes);
  for (void* block : blocks) std::memset(block, 0x5C, Header(block)->m_Size);
  for (void* block : blocks) MKfree(block);
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint after = xv::AllocatorFootprintNow();
  EXPECT_EQ(after.heapRunBytes, before.heapRunBytes);
  long resident = 0;
  for (void* block : blocks) resident += xvtest::ResidentPages(block, 1);
  EXPECT_EQ(resident, 0);
}

}  // namespace

namespace {

// Blocks freed and left unused: their memory goes back to the system without a trim once the
// arena is used again a little later (a bound, waited for), and the next blocks read as zero.
TEST(AllocatorHeapClasses, FreedRunsGoBackToTheSystemWithoutATrim) {
  constexpr int kBlocks = 300;
  constexpr uint32_t kSize = 20000;
  constexpr int kRounds = 1000;
  MKOptimizeSmallBlockUsage(0);
  std::vector<void*> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    blocks.push_back(MKallocI(kSize, MKA_HEAP));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 0x42, kSize);
  }
  auto resident = [&] {
    long pages = 0;
    for (void* block : blocks) pages += xvtest::ResidentPages(block, kSize);
    return pages;
  };
  const long written = resident();
  ASSERT_GT(written, 0);
  for (void* block : blocks) MKfree(block);
  // Blocks of another class take a run and give one back each round (a run holds eight of
  // them), which is when the arena looks at its free units.
  for (int round = 0; round < kRounds && resident() > written / 8; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    void* other[9];
    for (void*& block : other) block = MKallocI(65000, MKA_HEAP);
    for (void* block : other) MKfree(block);
  }
  EXPECT_LE(resident(), written / 8);
  for (int i = 0; i < kBlocks; ++i) {
    void* block = MKallocI(kSize, MKA_HEAP);
    ASSERT_TRUE(AllZeroBytes(block, kSize)) << i;
    blocks[i] = block;
  }
  for (void* block : blocks) MKfree(block);
  MKOptimizeSmallBlockUsage(0);
}

}  // namespace
