// The allocator's thread-owned pools: each thread allocates from chunks of its own, frees from
// other threads come back to the owner before it makes a chunk, an exited thread's pool goes to
// the next thread, trimming reaches the caller's pool and the pools left behind, and the chunks of
// idle threads whose blocks others freed come back without them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "block_inspect.h"
#include "runtime/allocator_layout.h"
#include "runtime/large_blocks.h"
#include "runtime/pool_internal.h"
#include "xvbase/allocator.h"

namespace {

template <class Work>
void OnOtherThread(Work work) {
  std::thread other(work);
  other.join();
}

// The chunk that holds a pool block, found the way the allocator finds it.
const xv::MKChunk* ChunkHolding(const void* block, int sizeClass) {
  for (const xv::MKChunk* chunk = xv::PoolNewestChunk(sizeClass); chunk != nullptr; chunk = chunk->m_Next) {
    const char* begin = reinterpret_cast<const char*>(chunk);
    const char* end = begin + 16 * 1024 * 1024;
    if (static_cast<const char*>(block) > begin && static_cast<const char*>(block) < end) return chunk;
  }
  return nullptr;
}

size_t MappingCount() {
  std::ifstream maps("/proc/self/maps");
  size_t lines = 0;
  for (std::string line; std::getline(maps, line);) ++lines;
  return lines;
}

TEST(AllocatorPools, ChunkHeaderHasItsOwnCacheLines) {
  MKOptimizeSmallBlockUsage(0);
  for (uint32_t size : {8u, 100u, 1024u}) {
    SCOPED_TRACE(size);
    void* block = MKallocI(size, MKA_AUTO);
    const xv::MKChunk* chunk = xv::PoolNewestChunk(xv::PoolClassOf(size));
    ASSERT_NE(chunk, nullptr);
    // The chunk sits behind its 16-byte block header on a line boundary; slot 0 starts two
    // lines on, so neither the owner's fields nor the remote-free word share a line with a slot.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(chunk) % 64, 16u);
    EXPECT_EQ(block, reinterpret_cast<const char*>(chunk) + 112);
    MKfree(block);
  }
  MKOptimizeSmallBlockUsage(0);
}

// Chunks in virtual memory start at different offsets into their pages, so that the headers and
// first slots of many classes do not all land on the same sets of the first-level cache.
TEST(AllocatorPools, ChunksInPagesAreSpreadOverCacheSets) {
  MKOptimizeSmallBlockUsage(0);
  std::vector<void*> blocks;
  std::vector<uintptr_t> offsets;
  for (uint32_t size = 264; size <= 1024; size += 16) {
    blocks.push_back(MKallocI(size, MKA_AUTO));
    const xv::MKChunk* chunk = xv::PoolNewestChunk(xv::PoolClassOf(size));
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(Header(chunk)->m_Method, MKA_VIRTUAL) << size;
    offsets.push_back(reinterpret_cast<uintptr_t>(chunk) % 4096);
  }
  std::sort(offsets.begin(), offsets.end());
  const size_t distinct = std::unique(offsets.begin(), offsets.end()) - offsets.begin();
  EXPECT_GE(distinct, 24u);
  for (void* block : blocks) MKfree(block);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::AllocatorFootprintNow().cachedBytes, 0u);
}

TEST(AllocatorPools, ThreadsAllocateFromChunksOfTheirOwn) {
  MKOptimizeSmallBlockUsage(0);
  const uint64_t chunksBefore = xv::AllocatorFootprintNow().chunks;
  const uint32_t size = 52;
  const int sizeClass = xv::PoolClassOf(size);
  void* mine = MKallocI(size, MKA_AUTO);
  const xv::MKChunk* myChunk = xv::PoolNewestChunk(sizeClass);
  void* theirs = nullptr;
  const xv::MKChunk* theirChunk = nullptr;
  OnOtherThread([&] {
    theirs = MKallocI(size, MKA_AUTO);
    theirChunk = xv::PoolNewestChunk(sizeClass);
  });
  ASSERT_NE(myChunk, nullptr);
  ASSERT_NE(theirChunk, nullptr);
  EXPECT_NE(myChunk, theirChunk);
  // Both pools start the class afresh: 256 slots each, slot 0 handed out.
  EXPECT_EQ(myChunk->m_SlotCount, 256);
  EXPECT_EQ(theirChunk->m_SlotCount, 256);
  EXPECT_EQ(ChunkHolding(mine, sizeClass), myChunk);
  // Freed here, the other thread's block goes back to its own chunk, not to this thread's stack.
  MKfree(theirs);
  EXPECT_EQ(myChunk->m_FreeCount, 0);
  MKfree(mine);
  EXPECT_EQ(myChunk->m_FreeCount, 1);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::AllocatorFootprintNow().chunks, chunksBefore);
}

// A thread whose blocks are freed elsewhere gets them back, zero-filled, before it makes a chunk.
TEST(AllocatorPools, FreesFromOtherThreadsAreReusedBeforeANewChunk) {
  MKOptimizeSmallBlockUsage(0);
  const uint32_t size = 200;
  const int sizeClass = xv::PoolClassOf(size);
  std::mutex lock;
  std::condition_variable changed;
  int step = 0;
  std::vector<void*> blocks;
  std::vector<void*> again;
  uint64_t chunksAfterFirstRound = 0;
  std::thread owner([&] {
    for (int i = 0; i < 256; ++i) {
      blocks.push_back(MKallocI(size, MKA_AUTO));
      std::memset(blocks.back(), 0xA5, size);
    }
    chunksAfterFirstRound = xv::AllocatorFootprintNow().chunks;
    std::unique_lock<std::mutex> guard(lock);
    step = 1;
    changed.notify_all();
    changed.wait(guard, [&] { return step == 2; });
    // The chunk is full and its free stack empty: only the other thread's frees are left.
    for (int i = 0; i < 256; ++i) again.push_back(MKallocI(size, MKA_AUTO));
    const xv::MKChunk* newest = xv::PoolNewestChunk(sizeClass);
    EXPECT_EQ(newest->m_Next, nullptr);
    EXPECT_EQ(newest->m_SlotCount, 256);
    for (void* block : again) EXPECT_TRUE(AllZeroBytes(block, xv::PoolSlotSizeOf(size)));
    step = 3;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return step == 1; });
    for (void* block : blocks) MKfree(block);
    step = 2;
    changed.notify_all();
    changed.wait(guard, [&] { return step == 3; });
  }
  owner.join();
  EXPECT_EQ(xv::AllocatorFootprintNow().chunks, chunksAfterFirstRound);
  std::sort(blocks.begin(), blocks.end());
  std::sort(again.begin(), again.end());
  EXPECT_EQ(blocks, again);
  for (void* block : again) MKfree(block);
  MKOptimizeSmallBlockUsage(0);
}

TEST(AllocatorPools, AnExitedThreadsPoolGoesToTheNextThread) {
  MKOptimizeSmallBlockUsage(0);
  const uint32_t size = 36;
  const int sizeClass = xv::PoolClassOf(size);
  void* last = nullptr;
  OnOtherThread([&] {
    void* first = MKallocI(size, MKA_AUTO);
    last = MKallocI(size, MKA_AUTO);
    MKfree(first);
    MKfree(last);
  });
  const xv::AllocatorFootprint left = xv::AllocatorFootprintNow();
  EXPECT_GE(left.poolsLeftBehind, 1u);
  // The left pool's chunk is visible to the trim and to the next thread alike.
  ASSERT_NE(xv::PoolNewestChunk(sizeClass), nullptr);
  void* reused = nullptr;
  OnOtherThread([&] {
    reused = MKallocI(size, MKA_AUTO);
    EXPECT_EQ(xv::AllocatorFootprintNow().poolsLeftBehind, left.poolsLeftBehind - 1);
    MKfree(reused);
  });
  // The next thread took the pool over with its chunk and stack: last freed, first handed out.
  EXPECT_EQ(reused, last);
  EXPECT_EQ(xv::AllocatorFootprintNow().pools, left.pools);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
}

// A trim from one thread gives back its own wholly free chunks and those of pools left behind,
// counting the slots other threads freed; a live thread's pool is left to that thread.
TEST(AllocatorPools, TrimReachesOwnAndLeftPoolsButNotLiveOnes) {
  MKOptimizeSmallBlockUsage(0);
  const uint64_t chunksBefore = xv::AllocatorFootprintNow().chunks;
  const uint32_t size = 120;
  const int sizeClass = xv::PoolClassOf(size);
  std::mutex lock;
  std::condition_variable changed;
  int step = 0;
  // A live thread with a wholly free chunk of the class.
  std::thread live([&] {
    void* block = MKallocI(size, MKA_AUTO);
    MKfree(block);
    std::unique_lock<std::mutex> guard(lock);
    step = 1;
    changed.notify_all();
    changed.wait(guard, [&] { return step == 2; });
    EXPECT_NE(xv::PoolNewestChunk(sizeClass), nullptr);
    MKOptimizeSmallBlockUsage(0);
    EXPECT_EQ(xv::PoolNewestChunk(sizeClass), nullptr);
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return step == 1; });
  }
  // An exited thread's two chunks, whose slots are all freed here, onto their remote lists.
  std::vector<void*> orphans;
  OnOtherThread([&] {
    for (int i = 0; i < 300; ++i) orphans.push_back(MKallocI(size, MKA_AUTO));
  });
  for (void* block : orphans) MKfree(block);
  EXPECT_EQ(xv::AllocatorFootprintNow().chunks, chunksBefore + 3);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::AllocatorFootprintNow().chunks, chunksBefore + 1);
  {
    std::lock_guard<std::mutex> guard(lock);
    step = 2;
    changed.notify_all();
  }
  live.join();
  EXPECT_EQ(xv::AllocatorFootprintNow().chunks, chunksBefore);
}

// The fault seams reach every pool: a new thread's first pool allocation, refused, is a null that
// leaves nothing behind, and a move of another thread's block, refused, keeps the block.
TEST(AllocatorPools, RefusedRequestsInAnotherThread) {
  MKOptimizeSmallBlockUsage(0);
  const uint32_t size = 77;
  void* made = MKallocI(size, MKA_AUTO);
  std::memset(made, 0x3C, size);
  OnOtherThread([&] {
    xv::SetSystemFailureCountdown(0, 1);
    EXPECT_EQ(MKallocI(size, MKA_AUTO), nullptr);
    EXPECT_EQ(xv::InjectedSystemFailures(), 1);
    xv::SetSystemFailureCountdown(-1);
    void* block = MKallocI(size, MKA_AUTO);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(xv::PoolNewestChunk(xv::PoolClassOf(size))->m_SlotCount, 256);
    MKfree(block);
    xv::SetSystemFailureCountdown(0, 1);
    EXPECT_EQ(MKreallocI(made, 5000, MKA_KEEP), nullptr);
    xv::SetSystemFailureCountdown(-1);
    void* moved = MKreallocI(made, 5000, MKA_KEEP);
    ASSERT_NE(moved, nullptr);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(static_cast<unsigned char*>(moved)[i], 0x3C) << i;
    EXPECT_TRUE(AllZeroBytes(static_cast<char*>(moved) + size, 5000 - size));
    MKfree(moved);
  });
  MKOptimizeSmallBlockUsage(0);
}

// A thread's exit destructors that run after its pool was handed over must not use that pool: the
// next thread may already own it. Here the next thread takes it over before the exiting thread's
// late key destructor allocates, and the two blocks must come from different pools.
struct HandOverRace {
  std::mutex lock;
  std::condition_variable changed;
  int step = 0;  // 1: the pool is handed over; 2: the next thread owns it; 3: the late block is made
  void* late = nullptr;
  void Advance(int to) {
    std::lock_guard<std::mutex> guard(lock);
    step = to;
    changed.notify_all();
  }
  void Await(int at) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return step >= at; });
  }
};

HandOverRace* g_HandOver = nullptr;

void LateAllocation(void*) {
  g_HandOver->Advance(1);
  g_HandOver->Await(2);
  g_HandOver->late = MKallocI(40, MKA_AUTO);
  g_HandOver->Advance(3);
}

TEST(AllocatorPools, ExitDestructorsAfterTheHandOverLeaveThePoolToItsNextOwner) {
  HandOverRace race;
  g_HandOver = &race;
  pthread_key_t key;
  ASSERT_EQ(pthread_key_create(&key, LateAllocation), 0);  // after the library's: runs after the hand-over
  std::thread exiting([&] {
    MKfree(MKallocI(40, MKA_AUTO));
    pthread_setspecific(key, &race);
  });
  void* next = nullptr;
  std::thread taker([&] {
    race.Await(1);
    next = MKallocI(40, MKA_AUTO);  // takes the pool just left behind
    race.Advance(2);
    race.Await(3);  // and owns it until the late block is made
  });
  exiting.join();
  taker.join();
  ASSERT_NE(race.late, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(xv::ChunkOf(race.late)->m_Pool, xv::ChunkOf(next)->m_Pool);
  MKfree(race.late);
  MKfree(next);
  pthread_key_delete(key);
  g_HandOver = nullptr;
  MKOptimizeSmallBlockUsage(0);
}

// In a forked child only the forking thread exists: the pools of the parent's other threads are
// left behind there, for the child's new threads to take over (the fork probe's children do).
// The child starts no thread itself: ThreadSanitizer does not allow that after a fork.
TEST(AllocatorPools, AForkedChildLeavesTheOtherThreadsPoolsBehind) {
  MKOptimizeSmallBlockUsage(0);
  void* own = MKallocI(24, MKA_AUTO);
  std::mutex lock;
  std::condition_variable changed;
  int ready = 0;
  bool release = false;
  std::vector<std::thread> parked;
  for (int t = 0; t < 3; ++t) {
    parked.emplace_back([&] {
      void* block = MKallocI(40, MKA_AUTO);
      std::unique_lock<std::mutex> guard(lock);
      ++ready;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
      MKfree(block);
    });
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return ready == 3; });
  }
  pid_t child = fork();
  if (child == 0) {
    const xv::AllocatorFootprint inChild = xv::AllocatorFootprintNow();
    void* block = MKallocI(40, MKA_AUTO);
    bool works = block != nullptr && AllZeroBytes(block, 40);
    MKfree(block);
    _exit(inChild.poolsLeftBehind == inChild.pools - 1 ? (works ? 0 : 2) : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  {
    std::lock_guard<std::mutex> guard(lock);
    release = true;
    changed.notify_all();
  }
  for (std::thread& thread : parked) thread.join();
  MKfree(own);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: pools of the parent's threads still owned; 2: no block in the child";
}

// Threads that stay alive but idle while another thread frees their blocks: their wholly free
// chunks are taken back by the other threads' later calls (a bound, waited for), the idle threads'
// live blocks keep their bytes, and an idle thread that wakes up allocates as before.
TEST(AllocatorPools, IdleThreadsChunksComeBackWhenOthersFreeTheirBlocks) {
  constexpr int kIdle = 12;
  constexpr int kBlocks = 3000;  // the 256-, 512-, 1024- and 2048-slot chunks of the class
  constexpr int kRounds = 1000;
  const uint32_t size = 200;
  MKOptimizeSmallBlockUsage(0);
  const uint64_t chunksBefore = xv::AllocatorFootprintNow().chunks;
  std::mutex lock;
  std::condition_variable changed;
  int ready = 0;
  bool wake = false;
  std::vector<std::vector<void*>> given(kIdle);
  std::vector<std::thread> idle;
  for (int t = 0; t < kIdle; ++t) {
    idle.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) {
        given[t].push_back(MKallocI(size, MKA_AUTO));
        std::memset(given[t].back(), 0x5A, size);
      }
      // The last block stays live in the newest chunk.
      unsigned char* kept = static_cast<unsigned char*>(MKallocI(size, MKA_AUTO));
      std::memset(kept, t + 1, size);
      {
        std::unique_lock<std::mutex> guard(lock);
        ++ready;
        changed.notify_all();
        changed.wait(guard, [&] { return wake; });
      }
      EXPECT_TRUE(HoldsBytes(kept, 0, size, static_cast<unsigned char>(t + 1)));
      void* fresh = MKallocI(size, MKA_AUTO);
      EXPECT_TRUE(AllZeroBytes(fresh, size));
      MKfree(fresh);
      MKfree(kept);
    });
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return ready == kIdle; });
  }
  EXPECT_GE(xv::AllocatorFootprintNow().chunks, chunksBefore + 4 * kIdle);
  for (std::vector<void*>& blocks : given) {
    for (void* block : blocks) MKfree(block);
  }
  // Other pools are looked at on a thread's way to a new chunk, a few milliseconds apart; this
  // thread gives its own chunk back each round, so that it makes one again.
  const uint64_t bound = chunksBefore + kIdle + 1;
  for (int round = 0; round < kRounds && xv::AllocatorFootprintNow().chunks > bound; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    MKOptimizeSmallBlockUsage(0);
    MKfree(MKallocI(size, MKA_AUTO));
  }
  EXPECT_LE(xv::AllocatorFootprintNow().chunks, bound);
  {
    std::lock_guard<std::mutex> guard(lock);
    wake = true;
    changed.notify_all();
  }
  for (std::thread& thread : idle) thread.join();
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::AllocatorFootprintNow().chunks, chunksBefore);
}

// Thousands of short-lived threads, in waves, each leaving blocks for the main thread to free:
// the pools, chunks and mappings stay what the widest wave needed.
TEST(AllocatorPools, ThreadChurnKeepsMemoryBounded) {
  constexpr int kWarmUpWaves = 25;
  constexpr int kWaves = 225;
  constexpr int kWidth = 8;
  const uint32_t sizes[] = {16, 300, 1024, 5000, 70000};
  auto wave = [&](std::vector<void*>& kept) {
    std::vector<std::thread> threads;
    std::vector<std::vector<void*>> left(kWidth);
    for (int t = 0; t < kWidth; ++t) {
      threads.emplace_back([&, t] {
        std::vector<void*> mine;
        for (int i = 0; i < 40; ++i) mine.push_back(MKallocI(sizes[i % 5], MKA_AUTO));
        for (size_t i = 0; i < mine.size(); i += 2) MKfree(mine[i]);
        for (size_t i = 1; i < mine.size(); i += 2) left[t].push_back(mine[i]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::vector<void*>& blocks : left) kept.insert(kept.end(), blocks.begin(), blocks.end());
  };
  // Warm-up waves first: the C library (and a sanitizer's runtime) set up their per-thread state.
  std::vector<void*> kept;
  auto waves = [&](int count) {
    for (int i = 0; i < count; ++i) {
      wave(kept);
      for (void* block : kept) MKfree(block);
      kept.clear();
    }
  };
  waves(kWarmUpWaves);
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint before = xv::AllocatorFootprintNow();
  const size_t mappingsBefore = MappingCount();
  waves(kWaves);
  const xv::AllocatorFootprint after = xv::AllocatorFootprintNow();
  // No more pools than threads were ever alive at once (the warm-up may have needed fewer).
  EXPECT_LE(after.pools, std::max<uint32_t>(before.pools, 1 + kWidth));
  // Without a trim the pools keep their chunks for the next threads, one set per pool at most.
  EXPECT_LE(after.chunks, uint64_t(kWidth) * 3 + before.chunks + 3);
  // Chunks in virtual memory (two classes a pool), and the freed virtual-memory blocks kept.
  EXPECT_LE(MappingCount(), mappingsBefore + 2 * kWidth + xv::kLargeBlockCacheEntries);
  MKOptimizeSmallBlockUsage(0);
  EXPECT_EQ(xv::AllocatorFootprintNow().chunks, before.chunks);
}

}  // namespace
