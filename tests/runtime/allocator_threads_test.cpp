// The allocator from many threads at once: random sizes and placements, reallocations, and
// blocks handed from the thread that made them to another that frees them, with every block's
// contents checked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "xvbase/allocator.h"

namespace {

// Eight threads work the allocator at once, and their blocks carry patterns that depend on the
// owner, so a byte written through another block shows up as a mismatch. In the first test each
// thread allocates, checks, resizes and frees blocks, and passes some on through one locked list;
// the second keeps all threads on a single small size. Workers only count faults in an atomic,
// which the main thread compares with zero after joining them.
struct Block {
  unsigned char* data;
  uint32_t size;
  unsigned char tag;
};

// Three quarters of the draws give 1 to 256 bytes, one eighth 257 to 1024, and one eighth 1025 to
// 71024. Zero is never drawn.
uint32_t RandomSize(std::mt19937& random) {
  switch (random() % 8) {
    case 0:
      return 1025 + random() % 70000;
    case 1:
      return 257 + random() % 768;
    default:
      return 1 + random() % 256;
  }
}

uint32_t RandomPlacement(std::mt19937& random) {
  // MKA_AUTO fills three of the seven entries, so it is drawn about three times as often as each
  // other placement.
  static const uint32_t placements[] = {MKA_AUTO, MKA_AUTO, MKA_AUTO, MKA_POOL, MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL};
  return placements[random() % (sizeof placements / sizeof placements[0])];
}

bool Intact(const Block& block, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    // The cast keeps the low byte, so the pattern repeats every 256 bytes: with tag 5, bytes 3 and
    // 259 both hold 6.
    if (block.data[i] != static_cast<unsigned char>(block.tag ^ i)) return false;
  }
  return true;
}

void Stamp(Block& block) {
  for (uint32_t i = 0; i < block.size; ++i) block.data[i] = static_cast<unsigned char>(block.tag ^ i);
}

TEST(AllocatorThreads, RandomWorkWithContentChecks) {
  constexpr int kThreads = 8;
  constexpr int kOperations = 20000;
  std::atomic<int> faults{0};
  // Blocks made by one thread and freed by the next one.
  std::mutex handOverLock;
  std::vector<Block> handOver;

  auto work = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<Block> mine;
    for (int op = 0; op < kOperations; ++op) {
      uint32_t action = random() % 16;
      // An empty list forces an allocation, which is what lets the other branches take the modulus
      // of mine.size() and call back().
      if (mine.empty() || action < 6) {
        Block block{nullptr, RandomSize(random), static_cast<unsigned char>(seed + op)};
        block.data = static_cast<unsigned char*>(MKallocI(block.size, RandomPlacement(random)));
        if (block.data == nullptr) {
          ++faults;
          continue;
        }
        for (uint32_t i = 0; i < block.size; ++i) {
          if (block.data[i] != 0) {
            ++faults;
            break;
          }
        }
        Stamp(block);
        mine.push_back(block);
      } else if (action < 10) {
        size_t index = random() % mine.size();
        if (!Intact(mine[index], mine[index].size)) ++faults;
        MKfree(mine[index].data);
        // The last entry fills the gap, so removal costs the same at any index; order in the list
        // does not matter.
        mine[index] = mine.back();
        mine.pop_back();
      } else if (action < 14) {
        Block& block = mine[random() % mine.size()];
        uint32_t size = RandomSize(random);
        uint32_t placement = random() % 3 == 0 ? RandomPlacement(random) : MKA_KEEP;
        void* moved = MKreallocI(block.data, size, placement);
        if (moved == nullptr) {
          ++faults;
          // The entry keeps its old pointer and size after a failed resize, so it stays in the
          // list for later checks.
          continue;
        }
        block.data = static_cast<unsigned char*>(moved);
        // Only the shorter length can hold the old pattern: going from 300 to 100 bytes checks
        // 100, from 100 to 300 also 100. The new stamp then covers the whole new size.
        if (!Intact(block, size < block.size ? size : block.size)) ++faults;
        block.size = size;
        Stamp(block);
      } else {
        // The mutex guards the list and also makes the giver's writes to the block visible to the
        // thread that takes it.
        std::lock_guard<std::mutex> guard(handOverLock);
        if (action == 14) {
          handOver.push_back(mine.back());
          mine.pop_back();
        } else if (!handOver.empty()) {
          mine.push_back(handOver.back());
          handOver.pop_back();
        }
      }
      // Each thread trims after operations 4999, 9999, 14999 and 19999, while the others may be in
      // the middle of their work.
      if (op % 5000 == 4999) MKOptimizeSmallBlockUsage(0);
    }
    for (Block& block : mine) {
      if (!Intact(block, block.size)) ++faults;
      MKfree(block.data);
    }
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, 977u * static_cast<unsigned>(t + 1));
  for (std::thread& thread : threads) thread.join();
  // All workers have been joined, so the list is read without its lock.
  for (Block& block : handOver) {
    if (!Intact(block, block.size)) ++faults;
    MKfree(block.data);
  }
  EXPECT_EQ(faults.load(), 0);
  MKOptimizeSmallBlockUsage(0);
}

// Many threads on one size class: the slots they get are never shared.
TEST(AllocatorThreads, OneClassNeverHandsOutASlotTwice) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  constexpr int kBlocks = 300;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint64_t*> blocks(kBlocks);
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBlocks; ++i) {
          blocks[i] = static_cast<uint64_t*>(MKallocI(24, MKA_AUTO));
          if (blocks[i] == nullptr || reinterpret_cast<uintptr_t>(blocks[i]) % 8 != 0 || blocks[i][0] != 0) {
            ++faults;
            blocks[i] = static_cast<uint64_t*>(MKallocI(24, MKA_HEAP));
          }
          // The thread number sits in the upper half and the index in the lower: thread 2, index 5
          // gives 0x0000000200000005. Its complement goes into the third word, so both ends of the
          // 24 bytes are checked.
          blocks[i][0] = (uint64_t(t) << 32) | uint64_t(i);
          blocks[i][2] = ~blocks[i][0];
        }
        // Odd indices go back first, from 299 down to 1, then the even ones from 298 to 0, so
        // slots return in another order than they were handed out.
        for (int i = kBlocks - 1; i >= 0; i -= 2) {
          if (blocks[i][0] != ((uint64_t(t) << 32) | uint64_t(i)) || blocks[i][2] != ~blocks[i][0]) ++faults;
          MKfree(blocks[i]);
        }
        for (int i = kBlocks - 2; i >= 0; i -= 2) {
          if (blocks[i][0] != ((uint64_t(t) << 32) | uint64_t(i)) || blocks[i][2] != ~blocks[i][0]) ++faults;
          MKfree(blocks[i]);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
