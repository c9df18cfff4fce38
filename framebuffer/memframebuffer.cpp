// DMemFrameBuffer and DUserMemFrameBuffer: rasters in memory, locked by pointer arithmetic, with
// copies only for caller buffers and for 1-bit rectangles that start inside a byte.
#include "xvbase/memframebuffer.h"

#include <cstring>

#include "framebuffer/bitrows.h"

namespace {

// A rectangle's size in pixels and its row length in bytes.
struct Area {
  uint32_t width, height, rowBytes, shift;
};

Area AreaOf(const RECT& rect, uint32_t bpp) {
  Area area;
  area.width = static_cast<uint32_t>(rect.right - rect.left);
  area.height = static_cast<uint32_t>(rect.bottom - rect.top);
  area.rowBytes = static_cast<uint32_t>((uint64_t{area.width} * bpp + 7) / 8);
  area.shift = static_cast<uint32_t>(rect.left) % 8;
  return area;
}

}  // namespace

DMemFrameBuffer::DMemFrameBuffer() : m_Pixels(nullptr) {}

DMemFrameBuffer::~DMemFrameBuffer() {
  ReleaseLocks();
  MKfree(m_Pixels);
}

uint32_t DMemFrameBuffer::GetMaxRows(uint32_t) const { return m_Height; }

uint32_t DMemFrameBuffer::GetMaxColumns(uint32_t) const { return m_Width; }

uint32_t DMemFrameBuffer::GetMaxSquare() const { return m_Width < m_Height ? m_Width : m_Height; }

int32_t DMemFrameBuffer::Copy(DFrameBuffer* source, DCallback& progress, uint32_t step) {
  return BandCopy(source, progress, step);
}

int32_t DMemFrameBuffer::InitStore(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align) {
  uint32_t stride;
  int32_t result = StoreStride(width, height, bpp, align, &stride);
  if (result < 0) return result;
  uint64_t bytes = uint64_t{stride} * height;
  unsigned char* pixels = bytes > UINT32_MAX ? nullptr : static_cast<unsigned char*>(MKallocI(static_cast<uint32_t>(bytes), MKA_AUTO));
  if (pixels == nullptr) return XV_FB_OUT_OF_MEMORY;
  // Locks of a replaced store would write back into the new geometry.
  if (m_Pixels != nullptr) ReleaseLocks();
  MKfree(m_Pixels);
  m_Pixels = pixels;
  SetGeometry(width, height, bpp, align, stride);
  return 0;
}

int32_t DMemFrameBuffer::FreeStore() {
  ReleaseLocks();
  MKfree(m_Pixels);
  m_Pixels = nullptr;
  return 0;
}

unsigned char* DMemFrameBuffer::RowStart(int32_t top, int32_t left) const {
  return m_Pixels + int64_t{top} * m_RowStride + static_cast<int64_t>(uint64_t{static_cast<uint32_t>(left)} * m_BPP / 8);
}

bool DMemFrameBuffer::HoldsShiftedBuffer(const InternalBitsData& slot) const {
  Area area = AreaOf(slot.m_Rect, m_BPP);
  return !(slot.m_Flags & FBLOCK_USERBUF) && Shifted(slot.m_Rect) && area.rowBytes != 0 && area.height != 0;
}

void DMemFrameBuffer::ReleaseLocks() {
  for (const InternalBitsData& slot : m_Locks) {
    if (HoldsShiftedBuffer(slot)) MKfree(slot.m_Data.bits);
  }
  ClearLocks();
}

int32_t DMemFrameBuffer::LockPixels(const RECT* rect, uint32_t flags, DBitsData* data, bool shiftBits) {
  if (m_Pixels == nullptr) return XV_FB_NOT_INITIALISED;
  if (data == nullptr) return XV_FB_INVALID_ARGUMENT;
  int32_t result = CheckRect(rect);
  if (result < 0) return result;
  int32_t index = GetIndex(rect);
  if (index < 0) return SlotResult(index);
  Area area = AreaOf(*rect, m_BPP);
  bool shifted = shiftBits && Shifted(*rect) && area.rowBytes != 0 && area.height != 0;
  uint32_t available = m_LineByteWidth - static_cast<uint32_t>(rect->left) / 8;

  if (flags & FBLOCK_USERBUF) {
    if ((flags & FBLOCK_READ) && area.height != 0) {
      if (data->bits == nullptr) return XV_FB_INVALID_ARGUMENT;
      for (uint32_t i = 0; i < area.height; ++i) {
        const unsigned char* from = RowStart(rect->top + static_cast<int32_t>(i), rect->left);
        unsigned char* to = data->bits + int64_t{i} * data->pitch;
        if (shifted) {
          xvfb::ShiftRowOut(from, area.shift, area.rowBytes, xvfb::TouchedBytes(area.width, area.shift), to);
          xvfb::ClearBeyondWidth(to, area.width);
        } else {
          std::memcpy(to, from, area.rowBytes);
        }
      }
    }
  } else {
    if (shifted) {
      unsigned char* buffer = static_cast<unsigned char*>(MKallocI(area.rowBytes * area.height, MKA_AUTO));
      if (buffer == nullptr) return XV_FB_OUT_OF_MEMORY;
      for (uint32_t i = 0; i < area.height; ++i) {
        xvfb::ShiftRowOut(RowStart(rect->top + static_cast<int32_t>(i), rect->left), area.shift, area.rowBytes,
                          available, buffer + uint64_t{i} * area.rowBytes);
      }
      data->bits = buffer;
      data->pitch = static_cast<int32_t>(area.rowBytes);
    } else {
      data->bits = RowStart(rect->top, rect->left);
      data->pitch = m_RowStride;
    }
    data->width = area.width;
    data->height = area.height;
  }
  RecordLock(index, *rect, flags, data);
  return 0;
}

int32_t DMemFrameBuffer::UnlockPixels(DBitsData* data, bool shiftBits) {
  if (data == nullptr || static_cast<uint32_t>(data->index) > 1) return XV_FB_INVALID_ARGUMENT;
  InternalBitsData& slot = m_Locks[data->index];
  const RECT& rect = slot.m_Rect;
  Area area = AreaOf(rect, m_BPP);
  bool ownBuffer = shiftBits && HoldsShiftedBuffer(slot);
  bool userBuffer = (slot.m_Flags & FBLOCK_USERBUF) != 0;
  bool shifted = shiftBits && Shifted(rect);
  if ((slot.m_Flags & FBLOCK_WRITE) && (ownBuffer || userBuffer) && data->bits != nullptr) {
    for (uint32_t i = 0; i < area.height; ++i) {
      const unsigned char* from = data->bits + int64_t{i} * data->pitch;
      unsigned char* to = RowStart(rect.top + static_cast<int32_t>(i), rect.left);
      if (shifted) {
        xvfb::MergeRowIn(from, area.width, area.shift, to);
      } else {
        std::memcpy(to, from, area.rowBytes);
      }
    }
  }
  if (ownBuffer) MKfree(slot.m_Data.bits);
  std::memset(&slot, 0, sizeof slot);
  return 0;
}

int32_t DMemFrameBuffer::LockRect(const RECT* rect, uint32_t flags, DBitsData* data) {
  return LockPixels(rect, flags, data, true);
}

int32_t DMemFrameBuffer::UnlockRect(DBitsData* data) { return UnlockPixels(data, true); }

unsigned char* DMemFrameBuffer::LockRow(uint32_t row, uint32_t flags, DBitsData* data, int32_t& result) {
  result = 0;
  if (m_Pixels == nullptr) {
    result = XV_FB_NOT_INITIALISED;
    return nullptr;
  }
  if (data == nullptr || row >= m_Height) {
    result = XV_FB_INVALID_ARGUMENT;
    return nullptr;
  }
  int32_t index = GetIndex(row);
  if (index < 0) {
    result = SlotResult(index);
    return nullptr;
  }
  RECT rect = {0, static_cast<int32_t>(row), static_cast<int32_t>(m_Width), static_cast<int32_t>(row) + 1};
  if (flags & FBLOCK_USERBUF) {
    if (data->bits == nullptr) {
      result = XV_FB_INVALID_ARGUMENT;
      return nullptr;
    }
    std::memcpy(data->bits, RowStart(rect.top, 0), m_LineByteWidth);
  } else {
    data->bits = RowStart(rect.top, 0);
    data->pitch = m_RowStride;
    data->width = m_Width;
    data->height = 1;
  }
  RecordLock(index, rect, flags, data);
  return data->bits;
}

int32_t DMemFrameBuffer::AllocTempBuf(DBitsData*, uint32_t, uint32_t) const { return 0; }

int32_t DMemFrameBuffer::FreeTempBuf(DBitsData*, uint32_t) const { return 0; }

DUserMemFrameBuffer::~DUserMemFrameBuffer() {
  // The pixels are the caller's: the base destructor must find nothing to free.
  ClearLocks();
  m_Pixels = nullptr;
}

void DUserMemFrameBuffer::Init(uint32_t width, uint32_t height, uint32_t bpp, int32_t stride, unsigned char* pixels) {
  m_Pixels = pixels;
  m_Width = width;
  m_Height = height;
  m_BPP = bpp;
  m_RowStride = stride;
  m_LineByteWidth = RowBytes(width, bpp);
  m_RowSlack = static_cast<uint32_t>(stride < 0 ? -int64_t{stride} : stride) - m_LineByteWidth;
  ClearLocks();
}

int32_t DUserMemFrameBuffer::Copy(DFrameBuffer*, DCallback&, uint32_t) { return XV_FB_INVALID_ARGUMENT; }

int32_t DUserMemFrameBuffer::InitStore(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t DUserMemFrameBuffer::FreeStore() {
  ClearLocks();
  return 0;
}

int32_t DUserMemFrameBuffer::LockRect(const RECT* rect, uint32_t flags, DBitsData* data) {
  return LockPixels(rect, flags, data, false);
}

int32_t DUserMemFrameBuffer::UnlockRect(DBitsData* data) { return UnlockPixels(data, false); }
