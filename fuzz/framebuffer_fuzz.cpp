// Frame-buffer lock and unlock sequences on memory and mapped frame buffers of every depth from 1
// to 32 bits per pixel (1-bit areas starting inside a byte get shifted rows; other areas whose
// left edge lies inside a byte hold the bytes from the one with that edge), checked against a
// bit-level model of the two-slot lock table and of the pixels: results of every lock (slot
// taken, table full, overlap, bad area, exhausted memory), the pixels a read lock hands out, the
// pixels a write lock puts back, and the whole raster now and then. Allocation failures are
// injected.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/allocator_layout.h"
#include "tests/support/scratch_folder.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace {

constexpr uint32_t kLockFlags[] = {FBLOCK_READ, FBLOCK_WRITE, FBLOCK_READ | FBLOCK_WRITE};

struct Slot {
  bool used = false;
  RECT rect{};
  uint32_t flags = 0;
  DBitsData data{};
  std::vector<unsigned char> userBuffer;  // the caller's buffer of a FBLOCK_USERBUF lock
};

// The mapped frame buffers' file: one name in a scratch folder of the run's own, under TMPDIR.
const std::string& RasterPath() {
  static const xvtest::ScratchFolder folder("xvfbfuzz");
  static const std::string path = folder.File("raster.raw");
  return path;
}

bool Overlap(const RECT& a, const RECT& b) {
  bool emptyA = a.left >= a.right || a.top >= a.bottom, emptyB = b.left >= b.right || b.top >= b.bottom;
  return !emptyA && !emptyB && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}


class FrameBufferChecker {
 public:
  explicit FrameBufferChecker(FuzzedDataProvider& input) : m_Input(input) {}

  ~FrameBufferChecker() {
    xv::SetAllocationFailureCountdown(-1);
    m_Frame.reset();
    if (!m_FileName.empty()) unlink(m_FileName.c_str());
  }

  bool Open() {
    // The usual depths half of the time, any other depth the rest: the geometry rules hold for all.
    static const uint32_t usualDepths[] = {1, 2, 4, 8, 16, 24, 32};
    static const uint32_t aligns[] = {1, 2, 4, 8};
    m_Width = m_Input.ConsumeIntegralInRange<uint32_t>(1, 64);
    m_Height = m_Input.ConsumeIntegralInRange<uint32_t>(1, 64);
    m_Bpp = m_Input.ConsumeBool() ? m_Input.PickValueInArray(usualDepths) : m_Input.ConsumeIntegralInRange<uint32_t>(1, 32);
    uint32_t align = m_Input.PickValueInArray(aligns);
    if (m_Input.ConsumeBool()) {
      m_Frame = std::make_unique<DMemFrameBuffer>();
    } else {
      auto mapped = std::make_unique<DMappedFrameBuffer>();
      m_FileName = RasterPath();
      std::vector<unsigned short> name(m_FileName.begin(), m_FileName.end());
      name.push_back(0);
      if (mapped->Init(name.data(), m_Input.ConsumeIntegralInRange<uint32_t>(1, 20000)) != 0) return false;
      if (mapped->SetUseReadWrite(m_Input.ConsumeBool() ? 1 : 0) != 0) return false;
      m_Frame = std::move(mapped);
    }
    if (m_Frame->InitStore(m_Width, m_Height, m_Bpp, align) != 0) return false;
    m_Pixels.assign(RowBytes() * m_Height, 0);
    return true;
  }

  void Run() {
    int steps = 0;
    while (m_Input.remaining_bytes() > 0) {
      Step();
      if (xv::InjectedAllocationFailures() > 0) xv::SetAllocationFailureCountdown(-1);
      FUZZ_CHECK(m_Frame->GetLockedBlocksCount() == 2 - int(m_Slots[0].used) - int(m_Slots[1].used));
      if (++steps % 6 == 0) CheckRaster();
    }
    for (int i = 0; i < 2; ++i) {
      if (m_Slots[i].used) Unlock(i);
    }
    CheckRaster();
  }

 private:
  size_t RowBytes() const { return (size_t(m_Width) * m_Bpp + 7) / 8; }
  unsigned char* ModelRow(int32_t y) { return &m_Pixels[y * RowBytes()]; }

  // Pixel x of a packed row whose first pixel lies `lead` bits into byte 0: the m_Bpp bits from
  // bit lead + x * m_Bpp on, counted from the most significant bit of byte 0, whatever the depth.
  // The bytes the pixel touches (at most five) are read as one big-endian window.
  struct Bits {
    size_t first, last;  // the bytes the pixel touches
    uint32_t tail;       // bits of the window after the pixel's last bit
    uint64_t mask;       // the pixel's bits in the window
  };
  Bits BitsOf(int32_t x, uint32_t lead) const {
    size_t bit = lead + size_t(x) * m_Bpp;
    size_t last = (bit + m_Bpp - 1) / 8;
    return Bits{bit / 8, last, uint32_t((last + 1) * 8 - (bit + m_Bpp)), ((uint64_t{1} << m_Bpp) - 1)};
  }
  uint32_t GetPixel(const unsigned char* row, int32_t x, uint32_t lead = 0) const {
    Bits bits = BitsOf(x, lead);
    uint64_t window = 0;
    for (size_t b = bits.first; b <= bits.last; ++b) window = window << 8 | row[b];
    return uint32_t((window >> bits.tail) & bits.mask);
  }
  void SetPixel(unsigned char* row, int32_t x, uint32_t value, uint32_t lead = 0) const {
    Bits bits = BitsOf(x, lead);
    uint64_t window = 0;
    for (size_t b = bits.first; b <= bits.last; ++b) window = window << 8 | row[b];
    window = (window & ~(bits.mask << bits.tail)) | ((uint64_t{value} & bits.mask) << bits.tail);
    for (size_t b = bits.last + 1; b-- > bits.first; window >>= 8) row[b] = static_cast<unsigned char>(window);
  }
  // Where an area's first pixel lies in its buffer rows: shifted 1-bit rows start at bit 0, other
  // rows keep the bit offset the left edge has in its byte.
  uint32_t Lead(const RECT& rect) const { return m_Bpp == 1 ? 0 : uint32_t(rect.left) * m_Bpp % 8; }
  // Bytes of a buffer row of the area: those its pixels touch, from the lead on.
  size_t BufferRowBytes(const RECT& rect) const {
    int32_t columns = std::max(0, rect.right - rect.left);
    return columns == 0 ? 0 : (Lead(rect) + size_t(columns) * m_Bpp + 7) / 8;
  }

  RECT RandomRect() {
    auto coordinate = [&](uint32_t limit) { return m_Input.ConsumeIntegralInRange<int32_t>(-1, int32_t(limit) + 1); };
    RECT r{coordinate(m_Width), coordinate(m_Height), coordinate(m_Width), coordinate(m_Height)};
    if (m_Input.ConsumeBool()) {  // mostly valid areas
      if (r.left > r.right) std::swap(r.left, r.right);
      if (r.top > r.bottom) std::swap(r.top, r.bottom);
      r.left = std::clamp<int32_t>(r.left, 0, m_Width);
      r.right = std::clamp<int32_t>(r.right, r.left, m_Width);
      r.top = std::clamp<int32_t>(r.top, 0, m_Height);
      r.bottom = std::clamp<int32_t>(r.bottom, r.top, m_Height);
    }
    return r;
  }

  bool Inside(const RECT& r) const {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= int32_t(m_Width) &&
           r.bottom <= int32_t(m_Height);
  }

  // Every row of a locked area as the caller sees it.
  unsigned char* RowOf(const Slot& slot, int32_t row) const {
    return slot.data.bits + ptrdiff_t(row) * slot.data.pitch;
  }

  void Lock(RECT rect, bool wholeRow) {
    uint32_t flags = m_Input.PickValueInArray(kLockFlags);
    bool userBuffer = m_Input.ConsumeBool();
    Slot next;
    next.rect = rect;
    next.flags = flags | (userBuffer ? FBLOCK_USERBUF : 0);
    int32_t columns = std::max(0, rect.right - rect.left);
    size_t rowLength = BufferRowBytes(rect);
    size_t rows = size_t(std::max(0, rect.bottom - rect.top));
    if (userBuffer) {
      int32_t pitch = int32_t(rowLength) + m_Input.ConsumeIntegralInRange<int32_t>(0, 5);
      // Zeroed like the buffers AllocTempBuf gives: a read of rows the scratch file does not
      // hold yet leaves the caller's bytes as they were.
      next.userBuffer.assign(std::max<size_t>(1, size_t(pitch) * rows), 0);
      next.data = DBitsData{uint32_t(rect.right - rect.left), uint32_t(rows), pitch, next.userBuffer.data(), -1};
    }
    // Which results the model allows, and which one means success.
    bool inside = Inside(rect);
    bool overlap = false;
    // A row conflicts with every lock whose rows include it, whatever its width.
    for (const Slot& slot : m_Slots) {
      bool rows = slot.rect.top <= rect.top && rect.top < slot.rect.bottom;
      overlap = overlap || (slot.used && (wholeRow ? rows : Overlap(slot.rect, rect)));
    }
    bool full = m_Slots[0].used && m_Slots[1].used;
    int32_t result;
    if (wholeRow) {
      unsigned char* row = m_Frame->LockRow(uint32_t(rect.top), next.flags, &next.data, result);
      FUZZ_CHECK((row != nullptr) == (result == 0));
    } else {
      result = m_Frame->LockRect(&rect, next.flags, &next.data);
    }
    bool injected = xv::InjectedAllocationFailures() > 0;
    if (!inside || overlap || full || result != 0) {
      FUZZ_CHECK(result != 0);
      FUZZ_CHECK((!inside && result == XV_FB_INVALID_ARGUMENT) || (overlap && result == XV_FB_RECT_INTERSECTS) ||
                 (full && result == XV_FB_TOO_MANY_RECTS) || (injected && result == XV_FB_OUT_OF_MEMORY));
      return;
    }
    int index = next.data.index;
    FUZZ_CHECK(index == (m_Slots[0].used ? 1 : 0));
    if (!userBuffer) FUZZ_CHECK(next.data.width == uint32_t(rect.right - rect.left) && next.data.height == rows);
    next.used = true;
    // A read lock hands out the area's pixels.
    uint32_t lead = Lead(rect);
    if (flags & FBLOCK_READ) {
      for (size_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
          FUZZ_CHECK(GetPixel(RowOf(next, int32_t(y)), x, lead) == GetPixel(ModelRow(rect.top + int32_t(y)), rect.left + x));
        }
      }
    }
    // A write lock gets new pixels (only inside the area), all of them when the lock did not
    // read what was there.
    if (flags & FBLOCK_WRITE) {
      uint32_t seed = m_Input.ConsumeIntegral<uint8_t>();
      bool all = !(flags & FBLOCK_READ) || m_Input.ConsumeBool();
      for (size_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
          if (all || (x + y + seed) % 3 == 0) {
            SetPixel(RowOf(next, int32_t(y)), x, seed * 2654435761u + x * 7 + uint32_t(y), lead);
          }
        }
      }
    }
    m_Slots[index] = std::move(next);
    // The buffer may have moved with the slot's vector.
    if (userBuffer) m_Slots[index].data.bits = m_Slots[index].userBuffer.data();
  }

  void Unlock(int index) {
    Slot& slot = m_Slots[index];
    // The buffer goes back with the unlock: take what it holds first.
    std::vector<unsigned char> before = m_Pixels;
    if (slot.flags & FBLOCK_WRITE) {
      for (int32_t y = 0; y < slot.rect.bottom - slot.rect.top; ++y) {
        for (int32_t x = 0; x < slot.rect.right - slot.rect.left; ++x) {
          SetPixel(ModelRow(slot.rect.top + y), slot.rect.left + x, GetPixel(RowOf(slot, y), x, Lead(slot.rect)));
        }
      }
    }
    RECT rect = slot.rect;
    int32_t result = m_Frame->UnlockRect(&slot.data);
    slot = Slot();
    if (result == 0) return;
    // A write-back that needs memory (the merge of shifted rows) may stop part-way; the slot is
    // free all the same, and the area holds some mix of old and new pixels: read what it holds.
    FUZZ_CHECK(result == XV_FB_OUT_OF_MEMORY && xv::InjectedAllocationFailures() > 0);
    xv::SetAllocationFailureCountdown(-1);
    m_Pixels = before;
    DBitsData data{};
    FUZZ_CHECK(m_Frame->LockRect(&rect, FBLOCK_READ, &data) == 0);
    for (int32_t y = 0; y < rect.bottom - rect.top; ++y) {
      for (int32_t x = 0; x < rect.right - rect.left; ++x) {
        SetPixel(ModelRow(rect.top + y), rect.left + x, GetPixel(data.bits + ptrdiff_t(y) * data.pitch, x, Lead(rect)));
      }
    }
    FUZZ_CHECK(m_Frame->UnlockRect(&data) == 0);
  }

  // Reads the whole raster through a lock of its own and compares it with the model.
  void CheckRaster() {
    if (m_Slots[0].used || m_Slots[1].used) return;
    RECT all{0, 0, int32_t(m_Width), int32_t(m_Height)};
    DBitsData data{};
    int32_t result = m_Frame->LockRect(&all, FBLOCK_READ, &data);
    if (result != 0) {
      FUZZ_CHECK(result == XV_FB_OUT_OF_MEMORY);
      return;
    }
    for (uint32_t y = 0; y < m_Height; ++y) {
      for (uint32_t x = 0; x < m_Width; ++x) {
        FUZZ_CHECK(GetPixel(data.bits + ptrdiff_t(y) * data.pitch, int32_t(x)) == GetPixel(ModelRow(int32_t(y)), int32_t(x)));
      }
    }
    FUZZ_CHECK(m_Frame->UnlockRect(&data) == 0);
  }

  void Step() {
    switch (m_Input.ConsumeIntegralInRange<int>(0, 6)) {
      case 0:
      case 1:
        Lock(RandomRect(), false);
        break;
      case 2: {
        int32_t row = m_Input.ConsumeIntegralInRange<int32_t>(0, int32_t(m_Height) - 1);
        Lock(RECT{0, row, int32_t(m_Width), row + 1}, true);
        break;
      }
      case 3:
      case 4: {
        int index = m_Input.ConsumeIntegralInRange<int>(0, 1);
        if (m_Slots[index].used) Unlock(index);
        break;
      }
      case 5: {  // An unlock naming no slot changes nothing.
        DBitsData bad{};
        bad.index = m_Input.ConsumeBool() ? 2 : -1;
        FUZZ_CHECK(m_Frame->UnlockRect(&bad) == XV_FB_INVALID_ARGUMENT);
        break;
      }
      default:
        xv::SetAllocationFailureCountdown(m_Input.ConsumeIntegralInRange<int64_t>(0, 1));
    }
  }

  FuzzedDataProvider& m_Input;
  std::unique_ptr<DFrameBuffer> m_Frame;
  std::string m_FileName;
  uint32_t m_Width = 0, m_Height = 0, m_Bpp = 8;
  std::vector<unsigned char> m_Pixels;  // the model raster, packed rows of RowBytes()
  Slot m_Slots[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  return RunModelChecker<FrameBufferChecker>(bytes, size);
}



