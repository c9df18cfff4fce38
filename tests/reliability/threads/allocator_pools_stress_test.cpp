// The thread-owned pools under stress: blocks of every placement made in one thread are checked,
// reallocated and freed in others while a trimmer runs, and waves of short-lived threads take
// over the blocks and pools of the waves before them. Every block carries a pattern checked
// before each change; the pools and chunks left at the end are measured against the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/allocator_layout.h"
#include "xvbase/allocator.h"

namespace {

// Both tests let threads make, resize and free blocks, and each block travels as an address, a
// size and a seed from which its expected bytes can be recomputed. Make and Resize stamp that
// pattern, Resize and Release check it before they change the block, and Exchange passes blocks
// between threads under a mutex. Failures are collected as text while threads run and reported
// after the joins. Each test trims and takes a footprint first, then frees what is left, trims
// again and compares.
struct Block {
  unsigned char* data;
  uint32_t size;
  unsigned char seed;
};

// Byte i is the seed XOR i * 13, cut to eight bits: seed 5 gives 5, 8, 31. As 13 is odd, the
// pattern repeats only after 256 bytes, so bytes copied from a slightly wrong offset do not match.
void Stamp(const Block& block) {
  for (uint32_t i = 0; i < block.size; ++i) block.data[i] = static_cast<unsigned char>(block.seed ^ (i * 13));
}

// The count is separate from the block's size because after a resize only the kept bytes still
// carry the pattern.
bool Holds(const Block& block, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (block.data[i] != static_cast<unsigned char>(block.seed ^ (i * 13))) return false;
  }
  return true;
}

bool ZeroFrom(const Block& block, uint32_t from) {
  for (uint32_t i = from; i < block.size; ++i) {
    if (block.data[i] != 0) return false;
  }
  return true;
}

// Pool sizes mostly, then heap sizes, then a few that reach virtual memory.
uint32_t RandomSize(std::mt19937& random) {
  // Kinds 0 to 74 give 1 to 1024 bytes, 75 to 94 give 1025 to 21024, and the last five give 65520
  // to 125519. Zero is never drawn.
  uint32_t kind = random() % 100;
  if (kind < 75) return 1 + random() % 1024;
  if (kind < 95) return 1025 + random() % 20000;
  return 65520 + random() % 60000;
}

// Repeated entries are weights: MKA_AUTO is drawn three times in seven.
uint32_t RandomPlacement(std::mt19937& random) {
  static const uint32_t placements[] = {MKA_AUTO, MKA_AUTO, MKA_AUTO, MKA_POOL, MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL};
  return placements[random() % (sizeof placements / sizeof placements[0])];
}

uint32_t RandomReallocPlacement(std::mt19937& random) {
  static const uint32_t placements[] = {MKA_KEEP, MKA_KEEP, MKA_KEEP, MKA_AUTO, MKA_POOL,
                                        MKA_HEAP, MKA_VIRTUAL, MKA_KEEP | MKA_TRIM};
  return placements[random() % (sizeof placements / sizeof placements[0])];
}

class Failures {
 public:
  // Callable from several threads at once; after 20 messages further ones are dropped, so one
  // broken pattern cannot flood the output.
  void Add(const std::string& message) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Messages.size() < 20) m_Messages.push_back(message);
  }
  // Reads the messages without the lock, so it may run only after the threads that add to them are
  // joined.
  void Report() {
    for (const std::string& message : m_Messages) ADD_FAILURE() << message;
  }

 private:
  std::mutex m_Lock;
  std::vector<std::string> m_Messages;
};

// Blocks handed from thread to thread.
class Exchange {
 public:
  void Put(const Block& block) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Blocks.push_back(block);
  }
  bool Take(std::mt19937& random, Block* block) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Blocks.empty()) return false;
    // A random pick mixes blocks of different ages and makers. The last block fills the gap, so
    // removal moves one element; the order of the rest does not matter.
    size_t index = random() % m_Blocks.size();
    *block = m_Blocks[index];
    m_Blocks[index] = m_Blocks.back();
    m_Blocks.pop_back();
    return true;
  }
  // Hands out the vector without the lock, for use once no other thread can call Put or Take.
  std::vector<Block>& All() { return m_Blocks; }

 private:
  std::mutex m_Lock;
  std::vector<Block> m_Blocks;
};

bool Make(std::mt19937& random, Block* block, Failures& failures) {
  block->size = RandomSize(random);
  block->seed = static_cast<unsigned char>(random());
  block->data = static_cast<unsigned char*>(MKallocI(block->size, RandomPlacement(random)));
  if (block->data == nullptr) {
    failures.Add("allocation failed");
    return false;
  }
  // This has to come before Stamp, which overwrites the zeros.
  if (!ZeroFrom(*block, 0)) failures.Add("fresh block not zero-filled, size " + std::to_string(block->size));
  Stamp(*block);
  return true;
}

// Resizes a block made by any thread; the kept bytes keep their pattern, growth reads zero.
void Resize(std::mt19937& random, Block& block, Failures& failures) {
  if (!Holds(block, block.size)) failures.Add("block changed before realloc");
  uint32_t size = RandomSize(random);
  uint32_t placement = RandomReallocPlacement(random);
  void* moved = MKreallocI(block.data, size, placement);
  if (moved == nullptr) {
    // The block keeps its old address, size and pattern here, so the caller can go on to keep or
    // free it as usual.
    failures.Add("reallocation failed");
    return;
  }
  // From 300 to 100 bytes, 100 are compared; from 100 to 300, again 100 are compared and bytes 100
  // to 299 must be zero.
  uint32_t kept = size < block.size ? size : block.size;
  block.data = static_cast<unsigned char*>(moved);
  if (!Holds(block, kept)) failures.Add("realloc lost bytes");
  // ZeroFrom runs up to block.size, so the new size must be stored before the growth is checked.
  // After a shrink its loop has nothing to visit.
  block.size = size;
  // A virtual-memory block resized within its pages keeps whatever lay behind its old size.
  uint32_t request = placement & 0xFF;
  // The pool test comes first so that the header 16 bytes before the data is read only for blocks
  // outside the pool. Masking with 0xFF leaves the bare placement, and the trim flag is tested on
  // its own.
  bool inPlaceVirtual = !xv::IsPoolBlock(moved) && (request == MKA_KEEP || request == MKA_VIRTUAL) &&
                        (placement & MKA_TRIM) == 0 &&
                        reinterpret_cast<const xv::MKBlockHeader*>(block.data - 16)->m_Method == MKA_VIRTUAL;
  if (!inPlaceVirtual && !ZeroFrom(block, kept)) failures.Add("realloc growth not zero-filled");
  Stamp(block);
}

void Release(const Block& block, Failures& failures) {
  if (!Holds(block, block.size)) failures.Add("block changed before free");
  MKfree(block.data);
}

TEST(PoolStress, BlocksMovedBetweenThreadsWhileATrimmerRuns) {
  constexpr int kWorkers = 6;
  constexpr int kOperations = 6000;
  // Trimming before the first footprint keeps empty chunks left by earlier tests out of the
  // comparison.
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint before = xv::AllocatorFootprintNow();
  Exchange exchange;
  Failures failures;
  std::atomic<bool> done{false};
  std::thread trimmer([&] {
    while (!done.load()) {
      MKOptimizeSmallBlockUsage(0);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  for (int id = 0; id < kWorkers; ++id) {
    workers.emplace_back([&, id] {
      // A fixed seed for each worker repeats its stream of random numbers from run to run; the
      // interleaving of the threads still varies.
      std::mt19937 random(4242 + id);
      std::vector<Block> mine;
      for (int op = 0; op < kOperations; ++op) {
        uint32_t action = random() % 10;
        Block block;
        // An empty list forces an allocation whatever the action, so the branches below that use
        // mine.back() or take a remainder by mine.size() always have a block.
        if (action < 3 || mine.empty()) {
          if (Make(random, &block, failures)) mine.push_back(block);
        } else if (action < 5) {
          exchange.Put(mine.back());
          mine.pop_back();
        } else if (action < 8) {
          // Another thread's block: checked, resized here, then kept or freed here.
          if (exchange.Take(random, &block)) {
            Resize(random, block, failures);
            if (random() % 2) {
              mine.push_back(block);
            } else {
              Release(block, failures);
            }
          }
        } else {
          size_t index = random() % mine.size();
          Release(mine[index], failures);
          mine[index] = mine.back();
          mine.pop_back();
        }
      }
      // What a worker still holds is freed by that worker, so only blocks in the exchange outlive
      // it.
      for (const Block& block : mine) Release(block, failures);
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Set only after the workers have ended, so trimming goes on for their whole run; without it the
  // join below would never return.
  done = true;
  trimmer.join();
  for (const Block& block : exchange.All()) Release(block, failures);
  failures.Report();
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint after = xv::AllocatorFootprintNow();
  EXPECT_EQ(after.chunks, before.chunks);
  EXPECT_EQ(after.cachedBlocks, 0u);
}

TEST(PoolStress, WavesOfShortLivedThreadsTakeOverBlocksAndPools) {
  constexpr int kWaves = 60;
  constexpr int kWidth = 6;
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint before = xv::AllocatorFootprintNow();
  Exchange exchange;
  Failures failures;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kWidth; ++t) {
      threads.emplace_back([&, wave, t] {
        std::mt19937 random(wave * 100 + t);
        Block block;
        // Half of what the last wave left is resized or freed here, and new blocks are left.
        for (int i = 0; i < 12; ++i) {
          // The first wave may find nothing to take and go straight to making blocks.
          if (!exchange.Take(random, &block)) break;
          if (random() % 2) {
            Resize(random, block, failures);
            exchange.Put(block);
          } else {
            Release(block, failures);
          }
        }
        for (int i = 0; i < 12; ++i) {
          if (Make(random, &block, failures)) exchange.Put(block);
        }
        // One thread of the wave trims while its siblings may still be resizing or allocating.
        if (t == 0) MKOptimizeSmallBlockUsage(0);
      });
    }
    // Joining before the next wave starts keeps at most six workers alive at a time, which the
    // pool bound below relies on.
    for (std::thread& thread : threads) thread.join();
  }
  for (const Block& block : exchange.All()) Release(block, failures);
  failures.Report();
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint after = xv::AllocatorFootprintNow();
  // Six workers plus the main thread account for seven pools, although 360 threads have run. If
  // more pools existed at the start, their number must not grow.
  EXPECT_LE(after.pools, std::max<uint32_t>(before.pools, 1 + kWidth));
  EXPECT_EQ(after.chunks, before.chunks);
}

}  // namespace
