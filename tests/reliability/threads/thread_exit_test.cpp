// Allocation and release in a thread's exit destructors, in many threads at once: a thread_local
// object's destructor, and a pthread key destructor (its key made after the library's) that asks
// for itself again in every round the C library runs, the last one included, so that it runs
// after the thread's pool was handed over. Every block must come zero-filled and keep its stamp,
// blocks made before the exit must be freed safely from the destructors, and the pools must stay
// what the threads alive at once need, however many threads come and go.
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/allocator_layout.h"
#include "xvbase/allocator.h"

namespace {

constexpr uint32_t kStampedBytes = 4096;
constexpr int kWaves = 25;
constexpr int kWidth = 16;
// Pool, heap and virtual-memory sizes.
constexpr uint32_t kSizes[] = {8, 16, 100, 300, 700, 1024, 3000, 20000, 70000};

struct Stamped {
  unsigned char* data;
  uint32_t size;
  unsigned char seed;
};

std::mutex g_Lock;
std::vector<Stamped> g_Handed;  // blocks made in destructors, checked and freed by the test
std::atomic<int> g_Wrong{0};
std::atomic<int> g_LastRounds{0};

uint32_t Checked(uint32_t size) { return std::min(size, kStampedBytes); }

bool Holds(const Stamped& block) {
  for (uint32_t i = 0; i < Checked(block.size); ++i) {
    if (block.data[i] != block.seed) return false;
  }
  return true;
}

// Makes blocks of every kind, checks that each is zero-filled, stamps it, frees half of them at
// once and hands the other half to the test; then frees `earlier`, made before the exit began.
void Work(std::mt19937& random, int count, Stamped* earlier) {
  for (int i = 0; i < count; ++i) {
    uint32_t size = kSizes[random() % (sizeof kSizes / sizeof kSizes[0])];
    Stamped block{static_cast<unsigned char*>(MKallocI(size, MKA_AUTO)), size,
                  static_cast<unsigned char>(1 + random() % 250)};
    if (block.data == nullptr) {
      g_Wrong.fetch_add(1);
      continue;
    }
    for (uint32_t b = 0; b < Checked(size); ++b) {
      if (block.data[b] != 0) {
        g_Wrong.fetch_add(1);
        break;
      }
    }
    std::memset(block.data, block.seed, Checked(size));
    if (i % 2 == 0) {
      if (!Holds(block)) g_Wrong.fetch_add(1);
      MKfree(block.data);
    } else {
      std::lock_guard<std::mutex> guard(g_Lock);
      g_Handed.push_back(block);
    }
  }
  if (earlier != nullptr && earlier->data != nullptr) {
    if (!Holds(*earlier)) g_Wrong.fetch_add(1);
    MKfree(earlier->data);
    earlier->data = nullptr;
  }
}

Stamped MakeEarlier(std::mt19937& random, uint32_t size) {
  Stamped block{static_cast<unsigned char*>(MKallocI(size, MKA_AUTO)), size, static_cast<unsigned char>(random())};
  if (block.data != nullptr) std::memset(block.data, block.seed, Checked(size));
  return block;
}

// Made before the thread's first allocation, so its destructor runs after any hand-over that
// works through a later thread-exit destructor.
struct ExitUser {
  std::mt19937 random;
  Stamped earlier{nullptr, 0, 0};
  void Start(unsigned seed) {
    random.seed(seed);
    earlier = MakeEarlier(random, 500);
  }
  ~ExitUser() { Work(random, 6, &earlier); }
};

thread_local ExitUser t_ExitUser;

pthread_key_t g_LateKey;

// ThreadSanitizer ends its own record of a thread in the C library's last round of key
// destructors, before the later keys' destructors run, so under it the late key stops one round
// earlier (still after the hand-over, which comes in the first round).
#if defined(__SANITIZE_THREAD__)
constexpr int kLateRounds = PTHREAD_DESTRUCTOR_ITERATIONS - 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kLateRounds = PTHREAD_DESTRUCTOR_ITERATIONS - 1;
#else
constexpr int kLateRounds = PTHREAD_DESTRUCTOR_ITERATIONS;
#endif
#else
constexpr int kLateRounds = PTHREAD_DESTRUCTOR_ITERATIONS;
#endif

struct LateState {
  std::mt19937 random;
  Stamped earlier;
  int round;
};

// Runs after the library's own key destructor in each round; asks for another round until the
// C library's last one.
void LateKeyDestructor(void* value) {
  LateState* state = static_cast<LateState*>(value);
  ++state->round;
  Work(state->random, 6, state->round == 1 ? &state->earlier : nullptr);
  if (state->round < kLateRounds) {
    pthread_setspecific(g_LateKey, state);
  } else {
    g_LastRounds.fetch_add(1);
    delete state;
  }
}

void ExitingThread(unsigned seed) {
  t_ExitUser.Start(seed);
  std::mt19937 random(seed * 7 + 1);
  // Threads of a wave reach their first pool at different times, while others exit.
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
  Work(random, 8, nullptr);
  LateState* state = new LateState{std::mt19937(seed * 13 + 5), MakeEarlier(random, 90), 0};
  pthread_setspecific(g_LateKey, state);
}

TEST(ThreadExit, DestructorsAfterThePoolsHandOverAreServedAndBounded) {
  ASSERT_EQ(pthread_key_create(&g_LateKey, LateKeyDestructor), 0);
  MKOptimizeSmallBlockUsage(0);
  const xv::AllocatorFootprint before = xv::AllocatorFootprintNow();
  uint32_t mostPools = 0;
  for (int wave = 0; wave < kWaves; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kWidth; ++t) threads.emplace_back(ExitingThread, unsigned(wave * kWidth + t));
    for (std::thread& thread : threads) thread.join();
    mostPools = std::max(mostPools, xv::AllocatorFootprintNow().pools);
  }
  EXPECT_EQ(g_Wrong.load(), 0) << "blocks not zero-filled, lost stamps or failed allocations";
  EXPECT_EQ(g_LastRounds.load(), kWaves * kWidth) << "threads whose key destructor missed a round";
  // Every pool is left behind for the next threads; at most one more than a wave's threads was
  // ever needed (the shared path's when none was left behind).
  const xv::AllocatorFootprint after = xv::AllocatorFootprintNow();
  EXPECT_LE(mostPools, before.pools + kWidth + 1);
  EXPECT_EQ(after.poolsLeftBehind, after.pools - 1);
  int lost = 0;
  for (const Stamped& block : g_Handed) {
    if (!Holds(block)) ++lost;
    MKfree(block.data);
  }
  EXPECT_EQ(lost, 0) << "blocks made in exit destructors that lost their stamps";
  g_Handed.clear();
  MKOptimizeSmallBlockUsage(0);
  pthread_key_delete(g_LateKey);
}

}  // namespace
