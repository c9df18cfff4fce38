// Areas of 1, 2 and 4 bits per pixel whose edges fall on or inside bytes, in every kind of frame
// buffer with library and caller buffers: a read lock hands out exactly the area's pixels, and a
// write-back changes exactly the area's pixels, also when a neighbouring lock wrote pixels of the
// shared bytes in the meantime. Checked pixel by pixel against a model of the raster.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fb_fixture.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace {

using fbtest::Kind;
using fbtest::KindName;

constexpr uint32_t kHeight = 4;
constexpr int32_t kSpareBytes = 2;       // caller buffer rows are farther apart than their bytes
constexpr unsigned char kGarbage = 0xA5;  // what a caller buffer holds before a write-only lock

uint32_t GetBits(const unsigned char* row, uint64_t bit, uint32_t bpp) {
  uint32_t shift = 8 - bpp - static_cast<uint32_t>(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bpp) - 1);
}

void SetBits(unsigned char* row, uint64_t bit, uint32_t bpp, uint32_t value) {
  uint32_t shift = 8 - bpp - static_cast<uint32_t>(bit % 8);
  uint32_t mask = ((1u << bpp) - 1) << shift;
  row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// One frame buffer of a kind, over bottom-up caller memory for the caller-memory kind.
struct Raster {
  xvtest::ScratchFolder folder;
  std::vector<unsigned char> memory;
  std::unique_ptr<DFrameBuffer> fb;

  Raster(Kind kind, uint32_t width, uint32_t bpp)
      : fb(fbtest::MakeFrameBuffer(kind, width, kHeight, bpp, folder, memory)) {}
};

// The raster's pixels, kept beside the frame buffer.
struct PixelModel {
  uint32_t width, bpp;
  std::vector<uint32_t> pixels;
  PixelModel(uint32_t w, uint32_t b) : width(w), bpp(b), pixels(w * kHeight) {}
  uint32_t& At(uint32_t x, uint32_t y) { return pixels[y * width + x]; }
};

// A lock of one area: where its pixels lie in the buffer the lock handed out or was given.
class AreaLock {
 public:
  AreaLock(Kind kind, bool userBuffer, uint32_t bpp, RECT rect) : rect_(rect), bpp_(bpp) {
    uint32_t left = static_cast<uint32_t>(rect.left), width = static_cast<uint32_t>(rect.right - rect.left);
    // 1-bit rows starting inside a byte are shifted, except over caller memory; other rows start
    // with the byte that holds the left edge.
    bool shifted = bpp == 1 && left % 8 != 0 && kind != Kind::UserMemory;
    lead_ = shifted ? 0 : left * bpp % 8;
    rowBytes_ = (lead_ + width * bpp + 7) / 8;
    userBuffer_ = userBuffer;
    if (userBuffer) {
      // A bottom-up caller buffer for the bottom-up memory, a top-down one elsewhere.
      int32_t pitch = static_cast<int32_t>(rowBytes_) + kSpareBytes;
      uint32_t rows = static_cast<uint32_t>(rect.bottom - rect.top);
      own_.assign(static_cast<size_t>(pitch) * rows, kGarbage);
      bool bottomUp = kind == Kind::UserMemory;
      data_.pitch = bottomUp ? -pitch : pitch;
      data_.bits = own_.data() + (bottomUp ? static_cast<size_t>(pitch) * (rows - 1) : 0);
    }
  }

  int32_t Lock(DFrameBuffer& fb, uint32_t flags) {
    return fb.LockRect(&rect_, flags | (userBuffer_ ? FBLOCK_USERBUF : 0), &data_);
  }
  int32_t Unlock(DFrameBuffer& fb) { return fb.UnlockRect(&data_); }

  // Pixel x, y of the area (counted from its top left corner) in the buffer.
  uint32_t Get(uint32_t x, uint32_t y) const { return GetBits(Row(y), lead_ + uint64_t{x} * bpp_, bpp_); }
  void Set(uint32_t x, uint32_t y, uint32_t value) { SetBits(Row(y), lead_ + uint64_t{x} * bpp_, bpp_, value); }

  uint32_t Width() const { return static_cast<uint32_t>(rect_.right - rect_.left); }
  uint32_t Height() const { return static_cast<uint32_t>(rect_.bottom - rect_.top); }
  const RECT& Rect() const { return rect_; }

 private:
  unsigned char* Row(uint32_t y) const { return data_.bits + int64_t{y} * data_.pitch; }

  RECT rect_;
  uint32_t bpp_, lead_ = 0, rowBytes_ = 0;
  bool userBuffer_ = false;
  std::vector<unsigned char> own_;
  DBitsData data_ = {};
};

// Locks `rect` for writing, gives each of its pixels the value `next` returns for the model's
// pixel, and unlocks; the model follows.
template <class Next>
void WriteArea(DFrameBuffer& fb, Kind kind, bool userBuffer, PixelModel& model, RECT rect, Next next) {
  AreaLock lock(kind, userBuffer, model.bpp, rect);
  ASSERT_EQ(lock.Lock(fb, FBLOCK_WRITE), 0);
  for (uint32_t y = 0; y < lock.Height(); ++y) {
    for (uint32_t x = 0; x < lock.Width(); ++x) {
      uint32_t& pixel = model.At(static_cast<uint32_t>(rect.left) + x, static_cast<uint32_t>(rect.top) + y);
      pixel = next(pixel);
      lock.Set(x, y, pixel);
    }
  }
  ASSERT_EQ(lock.Unlock(fb), 0);
}

::testing::AssertionResult MatchesModel(DFrameBuffer& fb, PixelModel& model) {
  for (uint32_t y = 0; y < kHeight; ++y) {
    DBitsData data = {};
    int32_t result = -1;
    const unsigned char* row = fb.LockRow(y, FBLOCK_READ, &data, result);
    if (row == nullptr) return ::testing::AssertionFailure() << "row " << y << " lock " << result;
    for (uint32_t x = 0; x < model.width; ++x) {
      uint32_t value = GetBits(row, uint64_t{x} * model.bpp, model.bpp);
      if (value != model.At(x, y)) {
        fb.UnlockRow(&data);
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << value << ", not "
                                             << model.At(x, y);
      }
    }
    fb.UnlockRow(&data);
  }
  return ::testing::AssertionSuccess();
}

// Edges in units of a byte's pixels (n): the area runs from left.whole * n + left.part to
// right.whole * n + right.part, where a part of 0 is an edge on a byte and 1 one inside it. The
// raster is 5 * n + 1 pixels wide, so its last byte is partial, and `toEnd` areas reach it.
struct EdgeCase {
  const char* name;
  uint32_t leftBytes, leftPart, rightBytes, rightPart;
  bool toEnd;
};

constexpr EdgeCase kEdgeCases[] = {
    {"on-on", 1, 0, 3, 0, false},          {"on-inside", 0, 0, 1, 1, false},
    {"inside-on", 0, 1, 2, 0, false},      {"inside-inside", 1, 1, 3, 1, false},
    {"inside-same-byte", 1, 1, 1, 2, false}, {"on-line-end", 2, 0, 0, 0, true},
    {"inside-line-end", 2, 1, 0, 0, true},
};

struct Config {
  Kind kind;
  bool userBuffer;
};

class SubByteAreas : public ::testing::TestWithParam<Config> {};

TEST_P(SubByteAreas, ReadAndWriteBackExactlyTheAreasPixels) {
  Kind kind = GetParam().kind;
  bool userBuffer = GetParam().userBuffer;
  for (uint32_t bpp : {1u, 2u, 4u}) {
    uint32_t perByte = 8 / bpp, width = 5 * perByte + 1, top = 1, bottom = 3;
    uint32_t maximum = (1u << bpp) - 1;
    for (const EdgeCase& edges : kEdgeCases) {
      uint32_t left = edges.leftBytes * perByte + edges.leftPart;
      uint32_t right = edges.toEnd ? width : edges.rightBytes * perByte + edges.rightPart;
      // At 4 bits a byte has no room for both edges inside it.
      if (edges.rightPart != 0 && right % perByte == 0) continue;
      for (uint32_t flags : {FBLOCK_WRITE, FBLOCK_READ | FBLOCK_WRITE}) {
        for (bool neighbours : {false, true}) {
          SCOPED_TRACE(testing::Message() << bpp << " bpp, " << edges.name << " " << left << ".." << right
                                          << ", flags " << flags << (neighbours ? ", neighbours" : ""));
          Raster raster(kind, width, bpp);
          DFrameBuffer& fb = *raster.fb;
          PixelModel model(width, bpp);
          // Mixed pixels, so that a byte written whole shows in some of them.
          RECT all = {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(kHeight)};
          uint32_t seed = 0;
          WriteArea(fb, kind, userBuffer, model, all, [&](uint32_t) { return (seed++ * 7 + 3) % (maximum + 1); });
          ASSERT_TRUE(MatchesModel(fb, model));

          RECT rect = {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                       static_cast<int32_t>(bottom)};
          AreaLock lock(kind, userBuffer, bpp, rect);
          ASSERT_EQ(lock.Lock(fb, flags), 0);
          for (uint32_t y = 0; (flags & FBLOCK_READ) && y < lock.Height(); ++y) {
            for (uint32_t x = 0; x < lock.Width(); ++x) ASSERT_EQ(lock.Get(x, y), model.At(left + x, top + y)) << x;
          }
          for (uint32_t y = 0; y < lock.Height(); ++y) {
            for (uint32_t x = 0; x < lock.Width(); ++x) {
              uint32_t& pixel = model.At(left + x, top + y);
              pixel = maximum - pixel;
              lock.Set(x, y, pixel);
            }
          }
          if (neighbours) {
            // The pixels beside both edges change under other locks while this one is held.
            auto invert = [&](uint32_t value) { return maximum - value; };
            uint32_t before = left > perByte ? left - perByte : 0;
            uint32_t after = right + perByte < width ? right + perByte : width;
            if (before < left) {
              WriteArea(fb, kind, userBuffer, model, RECT{int32_t(before), 0, int32_t(left), int32_t(kHeight)}, invert);
            }
            if (right < after) {
              WriteArea(fb, kind, userBuffer, model, RECT{int32_t(right), 0, int32_t(after), int32_t(kHeight)}, invert);
            }
          }
          ASSERT_EQ(lock.Unlock(fb), 0);
          EXPECT_TRUE(MatchesModel(fb, model));
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SubByteAreas,
                         ::testing::Values(Config{Kind::Memory, false}, Config{Kind::Memory, true},
                                           Config{Kind::UserMemory, false}, Config{Kind::UserMemory, true},
                                           Config{Kind::MappedReadWrite, false}, Config{Kind::MappedReadWrite, true},
                                           Config{Kind::MappedView, false}, Config{Kind::MappedView, true}),
                         [](const ::testing::TestParamInfo<Config>& info) {
                           return std::string(KindName(info.param.kind)) +
                                  (info.param.userBuffer ? "CallerBuffer" : "OwnBuffer");
                         });

// The reported case: 16 pixels of 1 bit, all set; a write-only lock of pixels 0..4 clears them.
// Pixels 5..7 of byte 0 and all of byte 1 stay set.
TEST(SubByteAreas, WriteOnlyLockEndingInsideAByteKeepsThePixelsAfterIt) {
  for (Kind kind : {Kind::Memory, Kind::UserMemory, Kind::MappedReadWrite, Kind::MappedView}) {
    for (bool userBuffer : {false, true}) {
      SCOPED_TRACE(testing::Message() << KindName(kind) << (userBuffer ? " caller buffer" : ""));
      Raster raster(kind, 16, 1);
      DFrameBuffer& fb = *raster.fb;
      int32_t result = -1;
      DBitsData row = {};
      unsigned char* bytes = fb.LockRow(0, FBLOCK_WRITE, &row, result);
      ASSERT_NE(bytes, nullptr);
      bytes[0] = bytes[1] = 0xFF;
      ASSERT_EQ(fb.UnlockRow(&row), 0);

      AreaLock lock(kind, userBuffer, 1, RECT{0, 0, 5, 1});
      ASSERT_EQ(lock.Lock(fb, FBLOCK_WRITE), 0);
      for (uint32_t x = 0; x < 5; ++x) lock.Set(x, 0, 0);
      ASSERT_EQ(lock.Unlock(fb), 0);

      bytes = fb.LockRow(0, FBLOCK_READ, &row, result);
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(bytes[0], 0x07);
      EXPECT_EQ(bytes[1], 0xFF);
      ASSERT_EQ(fb.UnlockRow(&row), 0);
    }
  }
}

// A caller buffer from AllocTempBuf holds an area of its width wherever its left edge lies; a
// caller buffer whose rows are closer than the area's bytes is refused and nothing is locked.
TEST(SubByteAreas, CallerBufferRowsMustHoldTheBytesTheAreaTouches) {
  for (Kind kind : {Kind::Memory, Kind::MappedReadWrite}) {
    SCOPED_TRACE(KindName(kind));
    Raster raster(kind, 24, 4);
    DFrameBuffer& fb = *raster.fb;
    PixelModel model(24, 4);
    RECT all = {0, 0, 24, static_cast<int32_t>(kHeight)};
    uint32_t seed = 0;
    WriteArea(fb, kind, false, model, all, [&](uint32_t) { return seed++ % 16; });

    // Pixels 1..8 touch five bytes, one more than eight pixels need.
    RECT rect = {1, 0, 9, 2};
    DBitsData data = {};
    unsigned char small[2 * 4] = {};
    data.bits = small;
    data.pitch = 4;
    EXPECT_EQ(fb.LockRect(&rect, FBLOCK_READ | FBLOCK_USERBUF, &data), XV_FB_INVALID_ARGUMENT);
    EXPECT_EQ(fb.GetLockedBlocksCount(), 2);

    if (kind == Kind::Memory) continue;  // memory kinds hand out pointers instead
    data = {};
    int32_t flags = fb.AllocTempBuf(&data, 8, 2);
    ASSERT_EQ(flags, static_cast<int32_t>(FBLOCK_USERBUF));
    ASSERT_EQ(fb.LockRect(&rect, FBLOCK_READ | static_cast<uint32_t>(flags), &data), 0);
    for (uint32_t y = 0; y < 2; ++y) {
      for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(GetBits(data.bits + y * data.pitch, 4 + x * 4, 4), model.At(1 + x, y));
    }
    ASSERT_EQ(fb.UnlockRect(&data), 0);
    EXPECT_EQ(fb.FreeTempBuf(&data, static_cast<uint32_t>(flags)), 0);
  }
}

}  // namespace
