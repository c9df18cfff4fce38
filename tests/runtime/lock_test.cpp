// The recursive lock across the start of the process's second thread, and under contention.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// Each test runs in a process of its own, so the lock below is first entered while the process
// still has a single thread; the waiter thread must block until the last leave, then get in.
TEST(Lock, HeldWhileTheSecondThreadStartsStillExcludesIt) {
  CRITICAL_SECTION lock;
  xvplat::LockInit(&lock, 64);
  xvplat::LockEnter(&lock);
  xvplat::LockEnter(&lock);
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    xvplat::LockEnter(&lock);
    entered = true;
    xvplat::LockLeave(&lock);
  });
  xvplat::LockLeave(&lock);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  EXPECT_FALSE([&] {
    std::atomic<bool> got{true};
    std::thread probe([&] { got = xvplat::LockTryEnter(&lock); });
    probe.join();
    return got.load();
  }());
  xvplat::LockLeave(&lock);
  waiter.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(xvplat::LockTryEnter(&lock));
  xvplat::LockLeave(&lock);
  xvplat::LockDelete(&lock);
}

TEST(Lock, CountsExactlyUnderContention) {
  CRITICAL_SECTION lock;
  xvplat::LockInit(&lock, 16);
  constexpr int kThreads = 4;
  constexpr int kRounds = 100000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        xvplat::LockEnter(&lock);
        xvplat::LockEnter(&lock);
        ++counter;
        xvplat::LockLeave(&lock);
        xvplat::LockLeave(&lock);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);
  xvplat::LockDelete(&lock);
}

}  // namespace
