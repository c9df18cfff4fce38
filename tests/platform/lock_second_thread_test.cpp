// The recursive lock taken while the process has one thread, then contended by a second one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
