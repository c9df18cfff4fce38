// ClearBytes: exactly the bytes asked for become zero, whatever the size and alignment, on either
// side of the sizes where it changes how it stores.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

TEST(ClearBytes, ClearsExactlyTheRange) {
  const size_t sizes[] = {0, 1, 63, 64, 65, 4095, 4096, 4097, 100000, 524287, 524288, 524289, 1 << 20};
  const size_t offsets[] = {0, 1, 8, 31, 32, 63};
  std::vector<unsigned char> buffer((1 << 20) + 256);
  for (size_t size : sizes) {
    for (size_t offset : offsets) {
      SCOPED_TRACE(testing::Message() << size << " at " << offset);
      std::memset(buffer.data(), 0x5C, buffer.size());
      unsigned char* target = buffer.data() + 64 + offset;
      xvplat::ClearBytes(target, size);
      size_t wrong = 0;
      for (size_t i = 0; i < buffer.size(); ++i) {
        bool inside = buffer.data() + i >= target && buffer.data() + i < target + size;
        if (buffer[i] != (inside ? 0 : 0x5C)) ++wrong;
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

}  // namespace
