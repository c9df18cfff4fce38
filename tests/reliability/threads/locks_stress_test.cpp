// The exported locks under contention: counters that only the lock protects, recursive entry,
// TryEnter polling, AutoLocker scopes and the one lock shared by XVGlobalTablesBase classes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "xvbase/locks.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

template <class Body>
void RunThreads(int count, Body body) {
  std::vector<std::thread> threads;
  for (int id = 0; id < count; ++id) threads.emplace_back(body, id);
  for (std::thread& thread : threads) thread.join();
}

// Spin counts 0 and 1 send waiters to sleep almost at once; 4000 is the default.
class LockContention : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LockContention, EnterLeaveTryEnterAndAutoLockerExcludeEachOther) {
  XV_CriticalSectionContainer lock(GetParam());
  // Plain (non-atomic) data: only the lock orders the accesses.
  long counter = 0;
  long pairs[2] = {0, 0};
  RunThreads(kThreads, [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      switch ((id + round) % 4) {
        case 0:
          lock.Enter();
          ++counter;
          lock.Leave();
          break;
        case 1: {
          AutoLocker guard(lock);
          ++counter;
          // Recursive entry by the owner, balanced by as many leaves.
          lock.Enter();
          int32_t again = lock.TryEnter();
          EXPECT_NE(again, 0);
          ++pairs[0];
          ++pairs[1];
          if (again != 0) lock.Leave();
          lock.Leave();
          break;
        }
        case 2:
          while (lock.TryEnter() == 0) std::this_thread::yield();
          ++counter;
          lock.Leave();
          break;
        default: {
          AutoLocker guard(lock);
          ++counter;
          EXPECT_EQ(pairs[0], pairs[1]);
        }
      }
    }
  });
  EXPECT_EQ(counter, long(kThreads) * kRounds);
  EXPECT_EQ(pairs[0], pairs[1]);
}

INSTANTIATE_TEST_SUITE_P(SpinCounts, LockContention, ::testing::Values(0u, 1u, 4000u));

TEST(LockContention, WaiterSleepsUntilHolderLeaves) {
  XV_CriticalSectionContainer lock(0);
  std::atomic<bool> held{false};
  std::atomic<bool> tried{false};
  std::atomic<bool> released{false};
  bool sawRelease = false;
  // The holder keeps the lock until the waiter has tried it, so a waiter that a loaded machine
  // leaves unscheduled for a while still finds the lock taken.
  std::thread holder([&] {
    AutoLocker guard(lock);
    held = true;
    while (!tried) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
  });
  while (!held) std::this_thread::yield();
  int32_t entered = lock.TryEnter();
  if (entered != 0) lock.Leave();
  tried = true;
  EXPECT_EQ(entered, 0);
  {
    AutoLocker guard(lock);
    sawRelease = released;
  }
  holder.join();
  EXPECT_TRUE(sawRelease);
}

struct FirstTables : XVGlobalTablesBase {
  static XV_CriticalSectionContainer& Lock() { return m_CS; }
};
struct SecondTables : XVGlobalTablesBase {
  static XV_CriticalSectionContainer& Lock() { return m_CS; }
};

TEST(LockContention, DerivedClassesShareOneGlobalLock) {
  ASSERT_EQ(&FirstTables::Lock(), &SecondTables::Lock());
  long shared = 0;
  RunThreads(kThreads, [&](int id) {
    XV_CriticalSectionContainer& lock = id % 2 ? FirstTables::Lock() : SecondTables::Lock();
    for (int round = 0; round < kRounds / 4; ++round) {
      AutoLocker guard(lock);
      ++shared;
    }
  });
  EXPECT_EQ(shared, long(kThreads) * (kRounds / 4));
}

}  // namespace
