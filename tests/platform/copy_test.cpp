// CopyBytes and CopyBytesUncached: exactly the bytes asked for arrive, whatever the sizes and the
// distance between the areas modulo the page, on either side of the sizes and distances where they
// change how they copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

class CopyBytes : public ::testing::TestWithParam<void (*)(void*, const void*, size_t)> {};

TEST_P(CopyBytes, CopiesExactlyTheRange) {
  const size_t sizes[] = {0, 1, 127, 128, 129, 2047, 2048, 2049, 4096, 65535, 300001, (1 << 20) - 1, 1 << 20,
                          (1 << 20) + 4001};
  // Destination minus source modulo the page: none, the distances that stall the string copy, and
  // ones past them or behind the source.
  const size_t distances[] = {0, 1, 8, 16, 31, 32, 63, 64, 65, 2048, 4064, 4095};
  constexpr size_t kArea = (1 << 20) + 16384;
  unsigned char* source = static_cast<unsigned char*>(std::aligned_alloc(4096, kArea));
  unsigned char* target = static_cast<unsigned char*>(std::aligned_alloc(4096, kArea));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(target, nullptr);
  for (size_t i = 0; i < kArea; ++i) source[i] = static_cast<unsigned char>(i * 7 + i / 251);
  for (size_t size : sizes) {
    for (size_t distance : distances) {
      SCOPED_TRACE(testing::Message() << size << " bytes, " << distance << " past the source");
      const unsigned char* from = source + 100;
      unsigned char* to = target + 4096 + (100 + distance) % 4096;
      std::memset(target, 0xC3, kArea);
      GetParam()(to, from, size);
      size_t wrong = 0;
      for (size_t i = 0; i < kArea; ++i) {
        const unsigned char* at = target + i;
        bool inside = at >= to && at < to + size;
        if (*at != (inside ? from[at - to] : 0xC3)) ++wrong;
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
  std::free(source);
  std::free(target);
}

INSTANTIATE_TEST_SUITE_P(Copies, CopyBytes, ::testing::Values(&xvplat::CopyBytes, &xvplat::CopyBytesUncached),
                         [](const auto& info) { return info.index == 0 ? "Cached" : "Uncached"; });

}  // namespace
