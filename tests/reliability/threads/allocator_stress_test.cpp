// The allocator under eight threads: random allocations, reallocations and frees of random sizes
// and placements, blocks handed between threads, and chunk trimming running alongside. Every
// block carries a pattern that is checked before each change, so lost or shared bytes show up.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "xvbase/allocator.h"

namespace {

// Each worker keeps its own list of live blocks and draws random actions that allocate, resize,
// free, give away or take over a block, or trim the allocator. A block's size and seed determine
// its bytes, so Holds can tell at any point whether another thread or a resize has damaged it.
// Given-away blocks pass through Exchange, and messages gather in Failures, each under its own
// mutex. The test joins the workers, then checks and frees what is left in the exchange and
// reports the messages.
constexpr int kThreads = 8;
constexpr int kOperationsPerThread = 12000;
// A worker at this limit does not allocate; its allocation draws turn into reallocations instead.
constexpr size_t kLiveBlocksPerThread = 64;

struct Block {
  unsigned char* data;
  uint32_t size;
  unsigned char seed;
};

// Byte i is the seed plus i * 7, modulo 256: seed 250 gives 250, 1, 8.
void Fill(const Block& block) {
  for (uint32_t i = 0; i < block.size; ++i) block.data[i] = static_cast<unsigned char>(block.seed + i * 7);
}

// The first `count` bytes still hold the block's pattern.
bool Holds(const Block& block, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (block.data[i] != static_cast<unsigned char>(block.seed + i * 7)) return false;
  }
  return true;
}

bool AllZero(const unsigned char* data, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// Mostly pool sizes, some heap sizes and a few that reach virtual memory.
uint32_t RandomSize(std::mt19937& random) {
  // Of 100 kinds, 80 give 1 to 1024 bytes, 17 give 1025 to 31024 and 3 give 65000 to 134999.
  uint32_t kind = random() % 100;
  if (kind < 80) return 1 + random() % 1024;
  if (kind < 97) return 1025 + random() % 30000;
  return 65000 + random() % 70000;
}

uint32_t RandomPlacement(std::mt19937& random) {
  static const uint32_t placements[] = {MKA_AUTO, MKA_AUTO, MKA_AUTO, MKA_POOL, MKA_HEAP, MKA_LOCAL, MKA_VIRTUAL};
  return placements[random() % (sizeof placements / sizeof placements[0])];
}

uint32_t RandomReallocPlacement(std::mt19937& random) {
  static const uint32_t placements[] = {MKA_KEEP, MKA_KEEP, MKA_KEEP, MKA_AUTO, MKA_HEAP, MKA_VIRTUAL,
                                        MKA_KEEP | MKA_TRIM, MKA_AUTO | MKA_TRIM};
  return placements[random() % (sizeof placements / sizeof placements[0])];
}

// Blocks given away by one thread and freed (after a check) by another.
struct Exchange {
  std::mutex lock;
  std::vector<Block> blocks;
};

struct Failures {
  std::mutex lock;
  std::vector<std::string> messages;
  void Add(const std::string& message) {
    std::lock_guard<std::mutex> guard(lock);
    // Only the first 20 messages are kept, which bounds the output when one fault repeats.
    if (messages.size() < 20) messages.push_back(message);
  }
};

void Worker(int id, Exchange& exchange, Failures& failures) {
  std::mt19937 random(1234 + id);
  std::vector<Block> live;
  // Wraps after 255. Starting at a different value in each thread, such as 0, 31 and 62, gives
  // blocks made at the same step by different threads different patterns.
  unsigned char nextSeed = static_cast<unsigned char>(id * 31);
  for (int op = 0; op < kOperationsPerThread; ++op) {
    uint32_t action = random() % 100;
    // The tests run in order and fall through: with no live blocks, a draw of 50 fails the next
    // three conditions and ends in the exchange branch.
    if (live.size() < kLiveBlocksPerThread && action < 40) {
      uint32_t size = RandomSize(random);
      Block block{static_cast<unsigned char*>(MKallocI(size, RandomPlacement(random))), size, nextSeed++};
      if (block.data == nullptr) {
        failures.Add("allocation failed");
        continue;
      }
      if (!AllZero(block.data, size)) failures.Add("fresh block not zero-filled, size " + std::to_string(size));
      Fill(block);
      live.push_back(block);
    } else if (!live.empty() && action < 70) {
      size_t index = random() % live.size();
      // A reference into the list, so the new address and size are stored in place. After a failed
      // reallocation the entry stays as it was.
      Block& block = live[index];
      if (!Holds(block, block.size)) failures.Add("block changed under its owner before realloc");
      uint32_t size = RandomSize(random);
      void* moved = MKreallocI(block.data, size, RandomReallocPlacement(random));
      if (moved == nullptr) {
        failures.Add("reallocation failed");
        continue;
      }
      block.data = static_cast<unsigned char*>(moved);
      // The smaller of both sizes is compared, which needs the old size, so block.size is updated
      // only afterwards.
      if (!Holds(block, size < block.size ? size : block.size)) failures.Add("realloc lost bytes");
      block.size = size;
      Fill(block);
    } else if (!live.empty() && action < 90) {
      size_t index = random() % live.size();
      if (!Holds(live[index], live[index].size)) failures.Add("block changed under its owner before free");
      MKfree(live[index].data);
      // The last block fills the gap, which is harmless when the freed one is itself the last.
      live[index] = live.back();
      live.pop_back();
    } else if (!live.empty() && action < 97) {
      std::lock_guard<std::mutex> guard(exchange.lock);
      exchange.blocks.push_back(live.back());
      live.pop_back();
    } else if (action < 99) {
      std::lock_guard<std::mutex> guard(exchange.lock);
      if (!exchange.blocks.empty()) {
        Block block = exchange.blocks.back();
        exchange.blocks.pop_back();
        // The taker may be a different thread from the maker; the seed travels with the block, so
        // the check needs nothing from the maker.
        if (!Holds(block, block.size)) failures.Add("block changed while handed over");
        MKfree(block.data);
      }
    } else {
      // Reached only by a draw of 99, about one operation in a hundred.
      MKOptimizeSmallBlockUsage(0);
    }
  }
  for (const Block& block : live) {
    if (!Holds(block, block.size)) failures.Add("block changed under its owner at the end");
    MKfree(block.data);
  }
}

TEST(ThreadStress, AllocatorKeepsEveryBlockIntact) {
  Exchange exchange;
  Failures failures;
  std::vector<std::thread> threads;
  // std::thread copies its arguments, so std::ref is needed for all workers to share one exchange
  // and one message list.
  for (int id = 0; id < kThreads; ++id) threads.emplace_back(Worker, id, std::ref(exchange), std::ref(failures));
  for (std::thread& thread : threads) thread.join();
  // Read without the lock, as every worker has been joined.
  for (const Block& block : exchange.blocks) {
    EXPECT_TRUE(Holds(block, block.size));
    MKfree(block.data);
  }
  for (const std::string& message : failures.messages) ADD_FAILURE() << message;
  MKOptimizeSmallBlockUsage(0);
}

}  // namespace
