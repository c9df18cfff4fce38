/// @file
/// DFrameBuffer: the frame-buffer contract, its lock table and band copy.
#ifndef XVBASE_FRAMEBUFFER_H
#define XVBASE_FRAMEBUFFER_H

#include <cstdint>

#include "xvbase/allocator.h"
#include "xvbase/callback.h"
#include "xvbase/errors.h"
#include "xvbase/export.h"
#include "xvbase/wintypes.h"

/// @name Results of the frame-buffer family
/// Facility "Frame buffer".
/// @{
constexpr int32_t XV_FB_INVALID_ARGUMENT = XVMakeResult(SEV_ERROR, FAC_FRAME_BUFFER, ERR_INVALID_ARGUMENT);  ///< 0x820D0001 "Invalid argument"
constexpr int32_t XV_FB_NOT_INITIALISED = XVMakeResult(SEV_ERROR, FAC_FRAME_BUFFER, ERR_NOT_INITIALISED);  ///< 0x820D0010 "Component not initialised"
constexpr int32_t XV_FB_OUT_OF_MEMORY = XVMakeResult(SEV_FAILURE, FAC_FRAME_BUFFER, ERR_OUT_OF_MEMORY);  ///< 0xC20D03E8 "Insufficient memory"
constexpr int32_t XV_FB_TOO_MANY_RECTS = XVMakeResult(SEV_ERROR, FAC_FRAME_BUFFER, ERR_FB_TOO_MANY_RECTS);  ///< 0x820D2710 "Too many rectangles requested"
constexpr int32_t XV_FB_RECT_INTERSECTS = XVMakeResult(SEV_ERROR, FAC_FRAME_BUFFER, ERR_FB_RECT_INTERSECTS);  ///< 0x820D2711 "Rectangle intersects with another one"
/// @}

/// @name Lock flags
/// @{
constexpr uint32_t FBLOCK_READ = 1;     ///< the buffer receives the area's pixels at lock time
constexpr uint32_t FBLOCK_WRITE = 2;    ///< the buffer is written back to the store at unlock time
constexpr uint32_t FBLOCK_USERBUF = 4;  ///< the caller supplies `bits` and `pitch` before the lock
/// @}

/// The kind of a frame buffer, as GetType reports it.
enum FrameBufferType {
  fbtMemory = 0,  ///< DMemFrameBuffer and DUserMemFrameBuffer
  fbtMapped = 1,  ///< DMappedFrameBuffer
};

/// The lock descriptor: the caller owns it and passes the same one to the lock and its unlock.
struct XVBASE_API DBitsData {
  uint32_t width;        ///< pixels per row of the locked area
  uint32_t height;       ///< rows of the locked area
  int32_t pitch;         ///< bytes between the starts of two rows at `bits`
  unsigned char* bits;   ///< first byte of the area's first row
  int32_t index;         ///< the lock-table slot the lock took (0 or 1)
};

/// One slot of the lock table: the descriptor as the lock filled it, the locked rectangle (a row
/// lock records 0, row, width, row + 1) and the lock flags. In use exactly when m_Flags != 0.
struct XVBASE_API InternalBitsData {
  DBitsData m_Data;  ///< the descriptor as the lock filled it
  RECT m_Rect;       ///< the locked rectangle
  uint32_t m_Flags;  ///< the lock flags; 0 while the slot is free
};

/// A raster of m_Height rows of m_Width pixels of m_BPP bits, reached only by locking a rectangle
/// or a row. Row r starts r * m_RowStride bytes after row 0; pixel x of a row starts at bit
/// x * m_BPP, the first pixel of a byte in its most significant bits.
///
/// At most two areas are locked at a time and they may not overlap (empty areas overlap nothing).
/// Lock results: 0; XV_FB_TOO_MANY_RECTS when both slots are in use; XV_FB_RECT_INTERSECTS when
/// the area overlaps a locked one; XV_FB_INVALID_ARGUMENT for a null argument, an area outside the
/// raster or an unlock whose index is not 0 or 1; XV_FB_NOT_INITIALISED without a store;
/// XV_FB_OUT_OF_MEMORY when a buffer cannot be allocated. A failed lock changes nothing; an unlock
/// with a valid index always frees its slot. Locks should carry FBLOCK_READ or FBLOCK_WRITE: a lock
/// with flags 0 leaves its slot counted as free.
///
/// With FBLOCK_USERBUF the lock only fills `index`: bits, pitch, width and height stay as the
/// caller set them, and the library copies into and out of that buffer but never frees it. To
/// supply its own buffer a caller calls AllocTempBuf, ORs the returned bits into its lock flags
/// and calls FreeTempBuf with those flags after the unlock.
///
/// Copies of frame buffers are not offered (they would own one store twice); Copy moves pixels.
class XVBASE_API DFrameBuffer {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DFrameBuffer();
  virtual ~DFrameBuffer() {}
  DFrameBuffer(const DFrameBuffer&) = delete;
  DFrameBuffer& operator=(const DFrameBuffer&) = delete;

  /// The most rows one lock `columns` pixels wide may span (0: the full width).
  virtual uint32_t GetMaxRows(uint32_t columns) const = 0;
  /// The most pixels per row one lock of `rows` rows may span (0: the full height).
  virtual uint32_t GetMaxColumns(uint32_t rows) const = 0;
  /// The largest n for which an n x n lock is allowed.
  virtual uint32_t GetMaxSquare() const = 0;
  virtual FrameBufferType GetType() = 0;  ///< the kind
  /// Replaces this store by one of the source's geometry and copies the source's pixels band by
  /// band (bands as high as source->GetMaxRows(0)), ticking `progress` once per band after
  /// Start(height, step) and finishing it at the end. A source over caller memory (no alignment)
  /// gives rows aligned to 4 bytes. A null source or the frame buffer itself is
  /// XV_FB_INVALID_ARGUMENT. A failure after the store was made (a band that cannot be locked or
  /// stored) frees it.
  virtual int32_t Copy(DFrameBuffer* source, DCallback& progress, uint32_t step) = 0;
  /// Creates the store; any argument 0, or more than 32 bits per pixel, is XV_FB_INVALID_ARGUMENT.
  virtual int32_t InitStore(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align) = 0;
  /// Releases the store and forgets every lock; the geometry keeps its values.
  virtual int32_t FreeStore() = 0;
  /// Locks `rect` with `flags` and fills `data` with the area's buffer and slot; the results are
  /// the lock results above.
  virtual int32_t LockRect(const RECT* rect, uint32_t flags, DBitsData* data) = 0;
  /// Ends the lock that data->index names, writing the buffer back when it was locked with
  /// FBLOCK_WRITE.
  virtual int32_t UnlockRect(DBitsData* data) = 0;
  /// Locks one whole row: returns its bytes, or null with the failure in `result`.
  virtual unsigned char* LockRow(uint32_t row, uint32_t flags, DBitsData* data, int32_t& result) = 0;
  /// Prepares a caller buffer for a lock of that size; returns the flags to add (0 or
  /// FBLOCK_USERBUF) or a failure.
  virtual int32_t AllocTempBuf(DBitsData* data, uint32_t width, uint32_t height) const = 0;
  /// Releases what AllocTempBuf prepared, given the flags the lock used.
  virtual int32_t FreeTempBuf(DBitsData* data, uint32_t flags) const = 0;

  uint32_t GetWidth() const { return m_Width; }                  ///< pixels per row
  uint32_t GetHeight() const { return m_Height; }                ///< rows
  uint32_t GetLineByteWidth() const { return m_LineByteWidth; }  ///< bytes of one row's pixels
  int32_t GetStride() const { return m_RowStride; }              ///< bytes from one row to the next
  uint32_t GetBPP() const { return m_BPP; }                      ///< bits per pixel
  uint32_t GetAlign() const { return m_Align; }                  ///< the row alignment InitStore was given
  int32_t UnlockRow(DBitsData* data) { return UnlockRect(data); }  ///< ends a LockRow lock
  /// The number of locks that can still be taken: 2 with nothing locked, 0 with both slots used.
  int32_t GetLockedBlocksCount() const;

 protected:
  /// The slot a lock of `rect` or `row` may take, -1 when both are in use, -2 on overlap.
  ///@{
  int32_t GetIndex(const RECT* rect) const;
  int32_t GetIndex(uint32_t row) const;
  ///@}
  /// GetIndex's -1 and -2 as result codes, 0 for a slot.
  static int32_t SlotResult(int32_t index);
  /// XV_FB_INVALID_ARGUMENT unless rect lies inside the raster with left <= right, top <= bottom.
  int32_t CheckRect(const RECT* rect) const;
  /// The row stride of a store of these arguments (the row's bits rounded up to whole `align`
  /// bytes) in *stride; XV_FB_INVALID_ARGUMENT for a zero argument, a width or height above
  /// INT32_MAX, or a stride that does not fit 32 bits.
  static int32_t StoreStride(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align, uint32_t* stride);
  /// Takes the geometry of a store that StoreStride accepted.
  void SetGeometry(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align, uint32_t stride);
  /// Bytes that hold `width` pixels of `bpp` bits.
  static uint32_t RowBytes(uint32_t width, uint32_t bpp) {
    return static_cast<uint32_t>((uint64_t{width} * bpp + 7) / 8);
  }
  /// Records a successful lock in its slot and tells the caller the slot.
  void RecordLock(int32_t index, const RECT& rect, uint32_t flags, DBitsData* data);
  void ClearLocks();  ///< frees both slots
  /// Moves one band of the source's pixels into this store; 0 or a failure.
  typedef int32_t (*BandMover)(DFrameBuffer* target, DFrameBuffer* source, const RECT& band);
  /// The band copy that Copy of the allocating kinds runs; LockedBandMove is its usual mover: the
  /// band locked here for writing, filled by the source's read into that buffer, unlocked.
  int32_t BandCopy(DFrameBuffer* source, DCallback& progress, uint32_t step, BandMover move = LockedBandMove);
  static int32_t LockedBandMove(DFrameBuffer* target, DFrameBuffer* source, const RECT& band);  ///< see BandCopy

  uint32_t m_Width;              ///< pixels per row
  uint32_t m_Height;             ///< rows
  uint32_t m_LineByteWidth;      ///< bytes of one row's pixels: (m_Width * m_BPP + 7) / 8
  int32_t m_RowStride;           ///< bytes from the start of one row to the start of the next
  uint32_t m_BPP;                ///< bits per pixel
  uint32_t m_RowSlack;           ///< bytes between a row's pixels and the next row
  uint32_t m_Align;              ///< the row alignment InitStore was given
  InternalBitsData m_Locks[2];   ///< the lock table, slots 0 and 1
};

#endif
