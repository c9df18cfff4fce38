// A client's mixed allocator workload through the shared library: mostly small blocks with some
// medium and large ones, every placement, reallocations both ways, frees in random order and
// periodic pool trims, on several threads at once. Every block's contents are checked.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "xvbase.h"

namespace {

constexpr int kThreads = 4;
constexpr int kOperations = 60000;
constexpr size_t kLiveBlocks = 3000;

struct Block {
  unsigned char* data;
  uint32_t size;
  unsigned char seed;
  uint32_t highWater;  // largest size since allocation: a block shrunk in place may keep old bytes below it
};

std::atomic<bool> g_Failed{false};

void Fail(const char* what, uint32_t size) {
  std::fprintf(stderr, "workload: %s (size %u)\n", what, size);
  g_Failed = true;
}

unsigned char Expected(unsigned char seed, uint32_t offset) {
  return static_cast<unsigned char>(seed + offset * 31u);
}

void Fill(Block& block) {
  for (uint32_t i = 0; i < block.size; ++i) block.data[i] = Expected(block.seed, i);
}

bool Holds(const Block& block, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (block.data[i] != Expected(block.seed, i)) return false;
  }
  return true;
}

bool Zero(const unsigned char* data, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

uint32_t PickSize(std::mt19937& random) {
  uint32_t kind = random() % 100;
  if (kind < 70) return 1 + random() % 128;           // records and short strings
  if (kind < 90) return 129 + random() % 896;         // the pool's upper classes
  if (kind < 98) return 1025 + random() % 60000;      // heap blocks
  return 65520 + random() % 400000;                   // committed virtual memory
}

uint32_t PickPlacement(std::mt19937& random) {
  static const uint32_t placements[] = {MKA_AUTO, MKA_AUTO, MKA_AUTO, MKA_AUTO, MKA_POOL,
                                        MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL};
  return placements[random() % (sizeof placements / sizeof placements[0])];
}

void Run(unsigned threadSeed) {
  std::mt19937 random(threadSeed);
  std::vector<Block> live;
  for (int op = 0; op < kOperations && !g_Failed; ++op) {
    uint32_t action = random() % 10;
    if (live.size() < kLiveBlocks && (action < 5 || live.empty())) {
      Block block{nullptr, PickSize(random), static_cast<unsigned char>(random()), 0};
      block.highWater = block.size;
      block.data = static_cast<unsigned char*>(MKallocI(block.size, PickPlacement(random)));
      if (block.data == nullptr) return Fail("allocation failed", block.size);
      if (!Zero(block.data, 0, block.size)) return Fail("fresh block not zero-filled", block.size);
      Fill(block);
      live.push_back(block);
    } else if (action < 8) {
      // Free a block picked at random.
      size_t index = random() % live.size();
      if (!Holds(live[index], live[index].size)) return Fail("contents changed before free", live[index].size);
      MKfree(live[index].data);
      live[index] = live.back();
      live.pop_back();
    } else {
      Block& block = live[random() % live.size()];
      uint32_t newSize = PickSize(random);
      uint32_t placement = random() % 4 == 0 ? PickPlacement(random) : MKA_KEEP;
      if (random() % 8 == 0) placement |= MKA_TRIM;
      void* moved = MKreallocI(block.data, newSize, placement);
      if (moved == nullptr) return Fail("reallocation failed", newSize);
      uint32_t kept = newSize < block.size ? newSize : block.size;
      block.data = static_cast<unsigned char*>(moved);
      if (!Holds(block, kept)) return Fail("reallocation lost contents", newSize);
      if (newSize > block.highWater && !Zero(block.data, block.highWater, newSize)) {
        return Fail("reallocation growth not zero-filled", newSize);
      }
      block.size = newSize;
      if (newSize > block.highWater) block.highWater = newSize;
      Fill(block);
    }
    if (op % 20000 == 19999) MKOptimizeSmallBlockUsage(0);
  }
  for (Block& block : live) {
    if (!Holds(block, block.size)) Fail("contents changed at the end", block.size);
    MKfree(block.data);
  }
}

}  // namespace

int main() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(Run, 1234u + static_cast<unsigned>(t));
  for (std::thread& thread : threads) thread.join();
  MKOptimizeSmallBlockUsage(0);

  // Objects of the exported classes come from the same allocator.
  XV_CriticalSectionContainer* lock = new XV_CriticalSectionContainer(100);
  lock->Enter();
  lock->Leave();
  delete lock;

  if (g_Failed) return 1;
  std::printf("workload: %d threads x %d operations, contents intact\n", kThreads, kOperations);
  return 0;
}
