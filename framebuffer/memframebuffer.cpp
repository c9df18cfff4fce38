// DMemFrameBuffer and DUserMemFrameBuffer: rasters in memory, locked by pointer arithmetic, with
// copies only for caller buffers and for 1-bit rectangles that start inside a byte.
#include "xvbase/memframebuffer.h"

#include <cstring>

#include "framebuffer/bitrows.h"
#include "platform/platform.h"
#include "runtime/bulk_block.h"

// Hands out locks on a raster held in one block of memory. Both classes lock and unlock through
// LockPixels and UnlockPixels, and the last argument says whether 1-bit rows are shifted to start
// at a byte. A lock either points into the raster or works on a copy, which the unlock merges back
// if the lock was for writing. The slots in m_Locks link the two calls through data->index.
// InitStore, or Init for caller-owned pixels, has to supply the raster first.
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

// The new block is obtained before the old one is given up, so a failure leaves the old raster,
// its geometry and its locks as they were.
int32_t DMemFrameBuffer::InitStore(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align) {
  uint32_t stride;
  int32_t result = StoreStride(width, height, bpp, align, &stride);
  if (result < 0) return result;
  // The product needs 64 bits: a stride of 65536 with 65536 rows gives 4294967296, which would
  // wrap to 0 in 32 bits and pass the limit below.
  uint64_t bytes = uint64_t{stride} * height;
  // Row 0 of a store of a page or more starts on a page, so that rows move at full speed.
  void* store = bytes > UINT32_MAX              ? nullptr
                : bytes >= xv::kBulkPageBytes ? xv::AllocBulkBlock(static_cast<uint32_t>(bytes))
                                              : MKallocI(static_cast<uint32_t>(bytes), MKA_AUTO);
  unsigned char* pixels = static_cast<unsigned char*>(store);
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
  // A negative stride steps backwards from m_Pixels. The column offset rounds down to the byte
  // holding the left edge: left 5 at 4 bits per pixel is bit 20, so byte 2.
  return m_Pixels + int64_t{top} * m_RowStride + static_cast<int64_t>(uint64_t{static_cast<uint32_t>(left)} * m_BPP / 8);
}

// Repeats the test by which LockPixels allocates a buffer, so the two must change together. A
// zeroed slot has an empty rectangle and yields false.
bool DMemFrameBuffer::HoldsShiftedBuffer(const InternalBitsData& slot) const {
  bool shifted = xvfb::SpanOf(slot.m_Rect, m_BPP, m_Width, true).shift != 0;
  return !(slot.m_Flags & FBLOCK_USERBUF) && shifted && slot.m_Rect.bottom > slot.m_Rect.top;
}

// Has to run while m_BPP and m_Width still describe the locked raster, because ownership is worked
// out from them. Pending writes are dropped, not merged.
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
  xvfb::RowSpan span = xvfb::SpanOf(*rect, m_BPP, m_Width, shiftBits);
  uint32_t height = static_cast<uint32_t>(rect->bottom - rect->top);
  bool shifted = span.shift != 0 && height != 0;

  if (flags & FBLOCK_USERBUF) {
    // Rows closer than their bytes would overwrite each other.
    if (!xvfb::RowsApart(data->pitch, height, span.bufferBytes)) return XV_FB_INVALID_ARGUMENT;
    // Without FBLOCK_READ the caller's buffer is left as it is, and null bits are accepted here.
    if ((flags & FBLOCK_READ) && height != 0 && span.bufferBytes != 0) {
      if (data->bits == nullptr) return XV_FB_INVALID_ARGUMENT;
      for (uint32_t i = 0; i < height; ++i) {
        const unsigned char* from = RowStart(rect->top + static_cast<int32_t>(i), rect->left);
        unsigned char* to = data->bits + int64_t{i} * data->pitch;
        if (shifted) {
          xvfb::ShiftRowOut(from, span.shift, span.bufferBytes, span.storeBytes, to);
          xvfb::ClearBeyondWidth(to, span.width);
        } else {
          xvplat::CopyBytes(to, from, span.bufferBytes);
        }
      }
    }
  } else {
    if (shifted) {
      unsigned char* buffer = static_cast<unsigned char*>(xv::AllocBulkBlock(span.bufferBytes * height));
      if (buffer == nullptr) return XV_FB_OUT_OF_MEMORY;
      // The bits after the right edge show the pixels that follow, up to the end of the line.
      uint32_t available = m_LineByteWidth - span.storeByte;
      // Filled even for a write-only lock, so that pixels the caller leaves alone go back with
      // their old values.
      for (uint32_t i = 0; i < height; ++i) {
        xvfb::ShiftRowOut(RowStart(rect->top + static_cast<int32_t>(i), rect->left), span.shift, span.bufferBytes,
                          available, buffer + uint64_t{i} * span.bufferBytes);
      }
      data->bits = buffer;
      data->pitch = static_cast<int32_t>(span.bufferBytes);
    } else {
      // No copy: at 4 bits per pixel a left edge of 3 gives byte 1, with the first pixel 4 bits
      // into it.
      data->bits = RowStart(rect->top, rect->left);
      data->pitch = m_RowStride;
    }
    data->width = span.width;
    data->height = height;
  }
  // Comes last, so a failed lock takes no slot and the slot records the final bits pointer, which
  // the unlock may have to free.
  RecordLock(index, *rect, flags, data);
  return 0;
}

int32_t DMemFrameBuffer::UnlockPixels(DBitsData* data, bool shiftBits) {
  // The cast turns -1 into 4294967295, so one comparison rejects negative indexes too.
  if (data == nullptr || static_cast<uint32_t>(data->index) > 1) return XV_FB_INVALID_ARGUMENT;
  InternalBitsData& slot = m_Locks[data->index];
  const RECT& rect = slot.m_Rect;
  xvfb::RowSpan span = xvfb::SpanOf(rect, m_BPP, m_Width, shiftBits);
  // Without shiftBits the lock points into the raster even where HoldsShiftedBuffer says true, and
  // freeing that pointer would corrupt the heap.
  bool ownBuffer = shiftBits && HoldsShiftedBuffer(slot);
  bool userBuffer = (slot.m_Flags & FBLOCK_USERBUF) != 0;
  if ((slot.m_Flags & FBLOCK_WRITE) && (ownBuffer || userBuffer) && data->bits != nullptr) {
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      xvfb::MergeRow(span, data->bits + int64_t{y - rect.top} * data->pitch, RowStart(y, rect.left));
    }
  }
  // Frees the recorded pointer, since the caller may have changed data->bits.
  if (ownBuffer) MKfree(slot.m_Data.bits);
  // Must follow the last use of rect, which refers into this slot.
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
  // A left edge of 0 means no shift, so a row lock needs no temporary buffer and UnlockRect can
  // end it like any other.
  RECT rect = {0, static_cast<int32_t>(row), static_cast<int32_t>(m_Width), static_cast<int32_t>(row) + 1};
  if (flags & FBLOCK_USERBUF) {
    if (data->bits == nullptr) {
      result = XV_FB_INVALID_ARGUMENT;
      return nullptr;
    }
    // Copies a full line whatever the read flag, so the caller's buffer must hold m_LineByteWidth
    // bytes. The pitch does not matter for a single row.
    xvplat::CopyBytes(data->bits, RowStart(rect.top, 0), m_LineByteWidth);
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
  // Padding per row, whatever the direction: a stride of -12 with 10-byte lines gives 2. Widening
  // before the negation keeps INT32_MIN from overflowing.
  m_RowSlack = static_cast<uint32_t>(stride < 0 ? -int64_t{stride} : stride) - m_LineByteWidth;
  ClearLocks();
}

int32_t DUserMemFrameBuffer::Copy(DFrameBuffer*, DCallback&, uint32_t) { return XV_FB_INVALID_ARGUMENT; }

int32_t DUserMemFrameBuffer::InitStore(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

int32_t DUserMemFrameBuffer::FreeStore() {
  // Clears the slots without freeing, as their bits belong to the caller. m_Pixels stays set, so
  // the raster can be locked again.
  ClearLocks();
  return 0;
}

int32_t DUserMemFrameBuffer::LockRect(const RECT* rect, uint32_t flags, DBitsData* data) {
  // UnlockRect has to pass the same false, or the span used for merging would not match the rows
  // handed out here.
  return LockPixels(rect, flags, data, false);
}

int32_t DUserMemFrameBuffer::UnlockRect(DBitsData* data) { return UnlockPixels(data, false); }
