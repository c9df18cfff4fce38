// Random rectangle locks of every kind checked against a bit model of the raster, at every bit
// depth: shifted 1-bit rows, rows starting inside a byte, padded caller buffers, bottom-up caller
// memory, reads and write-backs.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fb_fixture.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace {

using fbtest::Kind;
using fbtest::KindName;

constexpr uint32_t kWidth = 45;  // a partial last byte at 1, 2 and 4 bits per pixel
constexpr uint32_t kHeight = 9;
constexpr uint32_t kPitchPadding = 3;  // caller buffers' rows are farther apart than their bytes

// The raster as its line bytes, row after row.
struct Model {
  uint32_t lineBytes;
  std::vector<unsigned char> bytes;
  explicit Model(uint32_t bpp) : lineBytes((kWidth * bpp + 7) / 8), bytes(lineBytes * kHeight, 0) {}
  unsigned char& Byte(uint32_t y, uint32_t x) { return bytes[y * lineBytes + x]; }
  // Bit x of row y (bit 0 the most significant bit of the line's first byte), 0 beyond the line.
  int Bit(uint32_t y, uint32_t x) { return x >= lineBytes * 8 ? 0 : (Byte(y, x / 8) >> (7 - x % 8)) & 1; }
  void SetBit(uint32_t y, uint32_t x, int value) {
    unsigned char mask = static_cast<unsigned char>(0x80 >> (x % 8));
    Byte(y, x / 8) = static_cast<unsigned char>(value ? (Byte(y, x / 8) | mask) : (Byte(y, x / 8) & ~mask));
  }
};

class LockModel : public ::testing::TestWithParam<std::tuple<Kind, uint32_t>> {
 protected:
  void SetUp() override {
    fb = fbtest::MakeFrameBuffer(std::get<0>(GetParam()), kWidth, kHeight, std::get<1>(GetParam()), folder, user);
    // Every row written once, so that no read of a scratch file stops at its end.
    RECT all = {0, 0, static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight)};
    DBitsData data = {};
    ASSERT_EQ(fb->LockRect(&all, FBLOCK_WRITE, &data), 0);
    ASSERT_EQ(fb->UnlockRect(&data), 0);
  }

  xvtest::ScratchFolder folder;
  std::vector<unsigned char> user;
  std::unique_ptr<DFrameBuffer> fb;
};

// The model's rules: a lock hands out the bytes from the one holding the left edge to the one
// holding the right edge; a 1-bit rectangle starting inside a byte (not over caller memory) gets
// the pixels moved to bit 7 instead, followed by the next pixels in the memory kind's own buffer
// and by zeros elsewhere; a mapped buffer without FBLOCK_READ starts zeroed. Pointers into memory
// write through at once, whole bytes; buffers are written back with FBLOCK_WRITE, replacing the
// rectangle's pixels and nothing else (an unshifted area that reaches the end of the line also
// takes the bits after the last pixel).
TEST_P(LockModel, RandomLocksAgreeWithTheModel) {
  Kind kind = std::get<0>(GetParam());
  uint32_t bpp = std::get<1>(GetParam());
  bool memory = kind == Kind::Memory || kind == Kind::UserMemory;
  Model model(bpp);
  std::mt19937 random(bpp * 7 + static_cast<uint32_t>(kind));
  for (int round = 0; round < 400; ++round) {
    uint32_t left = random() % (kWidth + 1), right = random() % (kWidth + 1);
    if (left > right) std::swap(left, right);
    uint32_t top = random() % kHeight, bottom = top + 1 + random() % (kHeight - top);
    uint32_t flags = 1 + random() % 3;
    bool userBuffer = random() % 2 == 0;
    if (userBuffer) flags |= FBLOCK_USERBUF;
    uint32_t firstBit = left * bpp, endBit = right * bpp, height = bottom - top, first = firstBit / 8;
    bool shifted = bpp == 1 && left % 8 != 0 && kind != Kind::UserMemory && right > left;
    uint32_t rowBytes = left == right ? 0 : shifted ? (right - left + 7) / 8 : (endBit + 7) / 8 - first;
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << left << "," << top << "," << right << ","
                                    << bottom << " flags " << flags);

    std::vector<unsigned char> own((rowBytes + kPitchPadding) * height, 0xA5);
    DBitsData data = {};
    if (userBuffer) {
      data.bits = own.data();
      data.pitch = static_cast<int32_t>(rowBytes + kPitchPadding);
    }
    RECT rect = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                 static_cast<int32_t>(bottom)};
    ASSERT_EQ(fb->LockRect(&rect, flags, &data), 0);

    bool filled = (flags & FBLOCK_READ) || !userBuffer;
    bool zeroed = !userBuffer && !memory && !(flags & FBLOCK_READ);
    for (uint32_t y = 0; filled && y < height; ++y) {
      for (uint32_t x = 0; x < rowBytes; ++x) {
        unsigned char expected = zeroed ? 0 : model.Byte(top + y, first + x);
        if (shifted && !zeroed) {
          expected = 0;
          for (uint32_t k = 0; k < 8; ++k) {
            uint32_t pixel = left + x * 8 + k;
            bool following = memory && !userBuffer;
            if (pixel < right || following) expected |= static_cast<unsigned char>(model.Bit(top + y, pixel) << (7 - k));
          }
        }
        ASSERT_EQ(data.bits[int64_t{y} * data.pitch + x], expected) << "row " << y << " byte " << x;
      }
    }

    bool pointer = memory && !userBuffer && !shifted;
    bool reachesStore = (flags & FBLOCK_WRITE) || pointer;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < rowBytes; ++x) {
        unsigned char value = static_cast<unsigned char>(random());
        data.bits[int64_t{y} * data.pitch + x] = value;
        if (!reachesStore) continue;
        for (uint32_t k = 0; k < 8; ++k) {
          // The raster bit that this buffer bit stands for.
          uint32_t bit = shifted ? firstBit + x * 8 + k : first * 8 + x * 8 + k;
          bool inside = bit >= firstBit && (bit < endBit || (right == kWidth && !shifted));
          if (pointer || inside) model.SetBit(top + y, bit, (value >> (7 - k)) & 1);
        }
      }
    }
    ASSERT_EQ(fb->UnlockRect(&data), 0);
    ASSERT_EQ(fb->GetLockedBlocksCount(), 2);
  }

  for (uint32_t y = 0; y < kHeight; ++y) {
    DBitsData data = {};
    int32_t result = -1;
    unsigned char* row = fb->LockRow(y, FBLOCK_READ, &data, result);
    ASSERT_EQ(result, 0);
    for (uint32_t x = 0; x < model.lineBytes; ++x) ASSERT_EQ(row[x], model.Byte(y, x)) << "row " << y << " byte " << x;
    ASSERT_EQ(fb->UnlockRow(&data), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndDepths, LockModel,
    ::testing::Combine(::testing::Values(Kind::Memory, Kind::UserMemory, Kind::MappedReadWrite, Kind::MappedView),
                       ::testing::Values(1u, 2u, 4u, 8u, 24u)),
    [](const ::testing::TestParamInfo<std::tuple<Kind, uint32_t>>& info) {
      return std::string(KindName(std::get<0>(info.param))) + "At" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
