// Locks: recursion and TryEnter, AutoLocker waiting for another thread, the shared lock of
// XVGlobalTablesBase, and many threads counting under one lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/allocator_layout.h"
#include "xvbase/locks.h"

namespace {

int32_t TryFromOtherThread(XV_CriticalSectionContainer& lock) {
  int32_t result = -1;
  std::thread other([&] {
    result = lock.TryEnter();
    if (result != 0) lock.Leave();
  });
  other.join();
  return result;
}

TEST(Locks, TryEnterIsRecursiveForTheOwnerAndNeverWaits) {
  XV_CriticalSectionContainer lock;
  EXPECT_NE(lock.TryEnter(), 0);
  EXPECT_NE(lock.TryEnter(), 0);  // already held by this thread
  lock.Enter();
  EXPECT_EQ(TryFromOtherThread(lock), 0);
  lock.Leave();
  lock.Leave();
  EXPECT_EQ(TryFromOtherThread(lock), 0);  // one entry still to leave
  lock.Leave();
  EXPECT_NE(TryFromOtherThread(lock), 0);
}

TEST(Locks, AutoLockerWaitsForTheHolder) {
  for (uint32_t spinCount : {0u, 4000u}) {
    XV_CriticalSectionContainer lock(spinCount);
    std::atomic<bool> entered{false};
    lock.Enter();
    std::thread waiter([&] {
      AutoLocker guard(lock);
      entered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    lock.Leave();
    waiter.join();
    EXPECT_TRUE(entered.load());
    EXPECT_NE(TryFromOtherThread(lock), 0);  // the guard left it
  }
}

struct Fonts : XVGlobalTablesBase {
  static XV_CriticalSectionContainer* Lock() { return &m_CS; }
};
struct Colours : XVGlobalTablesBase {
  static XV_CriticalSectionContainer* Lock() { return &m_CS; }
};

TEST(Locks, GlobalTablesShareOneLock) {
  EXPECT_EQ(Fonts::Lock(), Colours::Lock());
  Fonts fonts;
  EXPECT_EQ(fonts.m_Value, 0);
  fonts.m_Value = 5;
  Colours colours;
  static_cast<XVGlobalTablesBase&>(colours) = fonts;
  EXPECT_EQ(colours.m_Value, 5);

  AutoLocker held(*Fonts::Lock());
  EXPECT_EQ(TryFromOtherThread(*Colours::Lock()), 0);
}

// new and new[] go through MKallocI: a plain object lands in the pool, and a failure injected into
// the next allocation makes either form yield null.
template <class T>
void ExpectAllocatedByTheLibrary(const char* what) {
  SCOPED_TRACE(what);
  T* object = new T;
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(xv::IsPoolBlock(object));
  delete object;
  T* array = new T[3];
  ASSERT_NE(array, nullptr);
  delete[] array;

  xv::SetAllocationFailureCountdown(0);
  T* refused = new T;
  EXPECT_EQ(xv::InjectedAllocationFailures(), 1);
  xv::SetAllocationFailureCountdown(0);
  T* refusedArray = new T[3];
  EXPECT_EQ(xv::InjectedAllocationFailures(), 1);
  xv::SetAllocationFailureCountdown(-1);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(refusedArray, nullptr);
  delete refused;
  delete[] refusedArray;
}

TEST(Locks, ObjectsComeFromTheAllocator) {
  ExpectAllocatedByTheLibrary<XV_CriticalSectionContainer>("XV_CriticalSectionContainer");
  ExpectAllocatedByTheLibrary<XVGlobalTablesBase>("XVGlobalTablesBase");
}

// A plain counter guarded only by the lock: any lost update or overlap shows in the total.
TEST(Locks, ManyThreadsCountingUnderTheLock) {
  constexpr int kThreads = 16;
  constexpr int kIncrements = 50000;
  for (uint32_t spinCount : {0u, 4000u}) {
    XV_CriticalSectionContainer lock(spinCount);
    int64_t counter = 0;
    int inside = 0;
    bool overlap = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kIncrements; ++i) {
          if ((i + t) % 3 == 0) {
            AutoLocker guard(lock);
            lock.Enter();  // recursion inside the guard
            overlap |= ++inside != 1;
            ++counter;
            --inside;
            lock.Leave();
          } else {
            while (lock.TryEnter() == 0) std::this_thread::yield();
            overlap |= ++inside != 1;
            ++counter;
            --inside;
            lock.Leave();
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, int64_t(kThreads) * kIncrements) << spinCount;
    EXPECT_FALSE(overlap);
  }
}

}  // namespace
