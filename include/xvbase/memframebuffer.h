/// @file
/// Memory frame buffers: DMemFrameBuffer and DUserMemFrameBuffer.
#ifndef XVBASE_MEMFRAMEBUFFER_H
#define XVBASE_MEMFRAMEBUFFER_H

#include <cstdint>

#include "xvbase/framebuffer.h"

/// A raster in memory that the frame buffer allocates and owns. Locks hand out pointers into the
/// pixels (pitch = the stride), so they cost no copy, except that a 1-bit rectangle whose left
/// edge is not a multiple of 8 gets a buffer of its own with the rows shifted to start at bit 7 of
/// byte 0 (the bits after its right edge hold the pixels that follow). With FBLOCK_USERBUF the
/// pixels are copied into and out of the caller's buffer; there a row holds the store's bytes from
/// the one with the area's first pixel to the one with its last (for 2 and 4 bits per pixel a left
/// edge inside a byte is taken from the start of that byte), so a row of a caller's buffer needs
/// (left * bpp % 8 + width * bpp + 7) / 8 bytes, and rows of an area over more than one row at
/// least that far apart (else XV_FB_INVALID_ARGUMENT). A write-back with FBLOCK_WRITE, from the
/// shifted or the caller's buffer, replaces exactly the rectangle's pixels; the other pixels of
/// the bytes it lands on keep the store's values at unlock time (an area that reaches the end of
/// the line also writes the bits after its last pixel). A pointer lock needs no write-back: what
/// the caller writes is already in the store.
class XVBASE_API DMemFrameBuffer : public DFrameBuffer {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DMemFrameBuffer();
  ~DMemFrameBuffer() override;

  /// m_Height, whatever the argument.
  uint32_t GetMaxRows(uint32_t columns) const override;
  /// m_Width, whatever the argument.
  uint32_t GetMaxColumns(uint32_t rows) const override;
  uint32_t GetMaxSquare() const override;
  FrameBufferType GetType() override { return fbtMemory; }
  /// A memory source copies in one band straight into this store.
  int32_t Copy(DFrameBuffer* source, DCallback& progress, uint32_t step) override;
  /// Allocates zeroed pixels (replacing a previous store). Out of memory: XV_FB_OUT_OF_MEMORY, the
  /// previous store and geometry kept.
  int32_t InitStore(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align) override;
  int32_t FreeStore() override;
  int32_t LockRect(const RECT* rect, uint32_t flags, DBitsData* data) override;
  int32_t UnlockRect(DBitsData* data) override;
  /// Without FBLOCK_USERBUF a pointer to the row; with it the row is copied into the caller's
  /// buffer whatever FBLOCK_READ says.
  unsigned char* LockRow(uint32_t row, uint32_t flags, DBitsData* data, int32_t& result) override;
  /// Nothing to prepare: returns 0, so the caller locks without FBLOCK_USERBUF.
  int32_t AllocTempBuf(DBitsData* data, uint32_t width, uint32_t height) const override;
  int32_t FreeTempBuf(DBitsData* data, uint32_t flags) const override;

 protected:
  /// The lock of both memory kinds; `shiftBits` enables the library's own shifted 1-bit buffer.
  ///@{
  int32_t LockPixels(const RECT* rect, uint32_t flags, DBitsData* data, bool shiftBits);
  int32_t UnlockPixels(DBitsData* data, bool shiftBits);
  ///@}
  /// The first byte of a rectangle's top row in the store.
  unsigned char* RowStart(int32_t top, int32_t left) const;
  /// True when the slot holds the library's shifted buffer (a lock of this class, not of the
  /// caller-memory kind, which never allocates and clears its table before this class looks),
  /// also for a lock taken without flags, whose slot counts as free.
  bool HoldsShiftedBuffer(const InternalBitsData& slot) const;
  /// Frees the shifted buffers that locks still hold, then empties the table.
  void ReleaseLocks();

  unsigned char* m_Pixels;  ///< row 0 of the store (the caller's memory in DUserMemFrameBuffer); null without one
};

/// A frame buffer laid over pixels the caller owns, rows possibly bottom-up (negative stride).
/// The memory must stay valid until the frame buffer is destroyed or laid elsewhere; it is never
/// freed here. Locks always hand out pointers (or copy with FBLOCK_USERBUF), 1-bit rectangles
/// included: their rows are never shifted, a left edge inside a byte is taken from the start of
/// that byte as at 2 and 4 bits per pixel. InitStore does nothing, FreeStore only forgets the
/// locks, and Copy into it is refused.
class XVBASE_API DUserMemFrameBuffer : public DMemFrameBuffer {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DUserMemFrameBuffer() {}
  ~DUserMemFrameBuffer() override;

  /// Lays the frame buffer over `pixels`, row 0 first, rows `stride` bytes apart, and forgets all
  /// locks. Nothing is checked; m_Align keeps its value.
  void Init(uint32_t width, uint32_t height, uint32_t bpp, int32_t stride, unsigned char* pixels);

  /// XV_FB_INVALID_ARGUMENT: the caller's memory cannot take another geometry.
  int32_t Copy(DFrameBuffer* source, DCallback& progress, uint32_t step) override;
  /// Returns 0 and changes nothing.
  int32_t InitStore(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align) override;
  int32_t FreeStore() override;
  int32_t LockRect(const RECT* rect, uint32_t flags, DBitsData* data) override;
  int32_t UnlockRect(DBitsData* data) override;
};

#endif
