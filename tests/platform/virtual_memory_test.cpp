// Committed virtual memory: zero-filled areas, resizes that keep the bytes and zero the growth
// wherever the area ends up, a failed growth that leaves the old area whole, and the huge-page
// wish for large areas.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "tests/support/platform_probes.h"
#include "tests/support/system_calls.h"

namespace {

const size_t kPage = xvtest::PageSize();

void Fill(void* area, size_t size, unsigned seed) {
  unsigned char* bytes = static_cast<unsigned char*>(area);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 13 + seed);
}

// Counts the bytes of [from, to) that differ from Fill's pattern (or from zero when zero is set).
size_t Wrong(const void* area, size_t from, size_t to, unsigned seed, bool zero) {
  const unsigned char* bytes = static_cast<const unsigned char*>(area);
  size_t wrong = 0;
  for (size_t i = from; i < to; ++i) wrong += bytes[i] != (zero ? 0 : static_cast<unsigned char>(i * 13 + seed));
  return wrong;
}

void* RemapFails(void*, size_t, size_t, int) {
  errno = ENOMEM;
  return MAP_FAILED;
}

void* RemapOnlyByMoving(void* address, size_t oldLength, size_t newLength, int flags) {
  if (!(flags & MREMAP_MAYMOVE)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return xvplat::kCLibraryCalls.mremap(address, oldLength, newLength, flags);
}

void* NoFreshAreas(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  if (flags & MAP_ANONYMOUS) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return xvplat::kCLibraryCalls.mmap(address, length, protection, flags, fd, offset);
}

std::vector<size_t>& Advised() {
  static std::vector<size_t> advised;
  return advised;
}

int RecordAdvice(void* address, size_t length, int advice) {
  if (advice == MADV_HUGEPAGE) Advised().push_back(length);
  return xvplat::kCLibraryCalls.madvise(address, length, advice);
}

TEST(VirtualMemory, CommitsAreZeroAndResizesKeepTheBytes) {
  const size_t first = 3 * kPage + 100;
  void* area = xvplat::VirtualCommit(first);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(Wrong(area, 0, first, 0, true), 0u);
  Fill(area, first, 1);
  struct Step {
    const char* what;
    size_t size;
    bool blockBehind;  // an area taken right behind, so that growth cannot stay in place
    bool mayMoveOnly;  // growth in place refused, as where the pages behind are taken
  } steps[] = {
      {"grown in place or moved", 40 * kPage, false, false},
      {"grown with the pages behind taken", 80 * kPage + 7, true, false},
      {"grown only by moving", 90 * kPage, false, true},
      {"shrunk within a page", 90 * kPage - 10, false, false},
      {"shrunk by pages", 2 * kPage, false, false},
  };
  size_t size = first;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    void* behind = nullptr;
    size_t mapped = (size + kPage - 1) / kPage * kPage;
    if (step.blockBehind) {
      behind = mmap(static_cast<char*>(area) + mapped, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                    -1, 0);
      if (behind == MAP_FAILED) behind = nullptr;  // someone else's already: just as well
    }
    xvtest::SystemCallStandIns calls;
    if (step.mayMoveOnly) calls->mremap = RemapOnlyByMoving;
    void* resized = xvplat::VirtualResize(area, size, step.size);
    ASSERT_NE(resized, nullptr);
    size_t kept = size < step.size ? size : step.size;
    EXPECT_EQ(Wrong(resized, 0, kept, 1, false), 0u);
    EXPECT_EQ(Wrong(resized, kept, step.size, 0, true), 0u) << "growth not zero";
    if (behind != nullptr) munmap(behind, kPage);
    area = resized;
    Fill(area, step.size, 1);
    size = step.size;
  }
  xvplat::VirtualRelease(area, size);
}

TEST(VirtualMemory, FailedGrowthLeavesTheOldArea) {
  void* area = xvplat::VirtualCommit(2 * kPage);
  ASSERT_NE(area, nullptr);
  Fill(area, 2 * kPage, 5);
  {
    xvtest::SystemCallStandIns calls;
    calls->mremap = RemapFails;
    calls->mmap = NoFreshAreas;
    xvplat::SetLastError(0);
    EXPECT_EQ(xvplat::VirtualResize(area, 2 * kPage, 64 * kPage), nullptr);
    EXPECT_EQ(xvplat::LastError(), ENOMEM);
    EXPECT_EQ(xvplat::VirtualCommit(kPage), nullptr);
    EXPECT_EQ(xvplat::LastError(), ENOMEM);
  }
  EXPECT_EQ(Wrong(area, 0, 2 * kPage, 5, false), 0u);
  xvplat::VirtualRelease(area, 2 * kPage);
}

// Areas of kHugePageBytes and more ask for huge pages; smaller ones keep small pages.
TEST(VirtualMemory, LargeAreasAskForHugePages) {
  Advised().clear();
  xvtest::SystemCallStandIns calls;
  calls->madvise = RecordAdvice;
  for (size_t size : {xvplat::kHugePageBytes - kPage, xvplat::kHugePageBytes, 3 * xvplat::kHugePageBytes}) {
    void* area = xvplat::VirtualCommit(size);
    ASSERT_NE(area, nullptr);
    xvplat::VirtualRelease(area, size);
  }
  EXPECT_EQ(Advised(), (std::vector<size_t>{xvplat::kHugePageBytes, 3 * xvplat::kHugePageBytes}));
}

}  // namespace
