/// @file
/// DMappedFrameBuffer: a raster kept in a scratch file, locked within a budget.
#ifndef XVBASE_MAPPEDFRAMEBUFFER_H
#define XVBASE_MAPPEDFRAMEBUFFER_H

#include <cstdint>

#include "xvbase/dstringw.h"
#include "xvbase/framebuffer.h"
#include "xvbase/stream.h"

/// A raster in a scratch file of raw rows (row r at offset r * stride, no header, the slack at a
/// row's end never written with anything but zeros); only locked areas are held in memory, in
/// buffers allocated for the lock (rows padded to 4 bytes) unless the caller brings its own. The
/// file is created empty by Init (emptying a file of that name, never going through a link), cut
/// to zero length by FreeStore and deleted when the frame buffer is closed, re-initialised or
/// destroyed.
///
/// The byte budget of one lock (never below one row's stride once a store exists) sets the size
/// limits, which say how large an area fits; the locks do not enforce them, so large rasters are
/// worked band by band. For 1 bit per pixel a rectangle whose left edge is not a multiple of 8 is
/// held shifted to bit 7 of byte 0 (bits after its right edge cleared). Other rows hold the file's
/// bytes from the one with the area's first pixel to the one with its last (for 2 and 4 bits a
/// left edge inside a byte is taken from the start of that byte), so a row of a caller's buffer
/// needs (left * bpp % 8 + width * bpp + 7) / 8 bytes, and rows of an area over more than one row
/// at least that far apart (else XV_FB_INVALID_ARGUMENT). An unlock with FBLOCK_WRITE replaces
/// exactly the rectangle's pixels: where its first or last byte also holds other pixels, the row
/// is read, merged and written back, keeping the file's values there (an area that reaches the
/// end of the line also writes the bits after its last pixel).
///
/// Two access modes lay the file out alike and give the same results: read/write mode (the
/// default) moves rows with positioned reads and writes, batched into few system calls; mapping
/// mode maps the whole raster at InitStore, reserving its space in the file so that a full disk
/// fails there and not in a store through a view, and copies rows through one view of the whole
/// raster (or, where that view cannot be had, through a view of each locked area).
///
/// The buffer of the last unlocked area (from 64 KiB on) is kept for the next lock, so that band
/// after band reuses one buffer instead of allocating, faulting in and zeroing a new one each time;
/// at most two lock buffers exist, the kept one counted, and FreeStore frees them. A lock hands it
/// out as a new buffer would be: zeros wherever the read does not put the file's bytes (all of it
/// without FBLOCK_READ).
///
/// Failures of the file come back as "Operating system" codes (RC_FROM_SYSTEM). In mapping mode a
/// fault while copying through the view (the file cut short by someone else, an I/O error) fails
/// a lock with XVIO_E_READ_FAULT and an unlock with XVIO_E_WRITE_FAULT, the mapped file stream's
/// fault codes, and the process goes on. A failed lock records nothing and keeps no buffer; a
/// failed unlock still frees its buffer and its slot.
class XVBASE_API DMappedFrameBuffer : public DFrameBuffer {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DMappedFrameBuffer();
  ~DMappedFrameBuffer() override;

  /// Drops the store and any previous file, then creates the scratch file `fileName` (an existing
  /// file of that name is emptied) and sets the budget. A symbolic link at the name is refused with
  /// the code of ELOOP, leaving the link and its target alone. On failure there is no file and no
  /// name.
  int32_t Init(const unsigned short* fileName, uint32_t maxLockBytes);
  /// The scratch file's full name; empty without a file.
  const DStringW& GetFileNameW() const { return m_FileName; }
  /// Chooses read/write mode (nonzero) or mapping mode (0) for the next store. Refused with
  /// XV_FB_INVALID_ARGUMENT while a store exists.
  int32_t SetUseReadWrite(int32_t useReadWrite);
  int32_t GetUseReadWrite() const { return m_UseReadWrite; }  ///< nonzero in read/write mode

  /// The limits for the budget B, from the geometry (which FreeStore keeps); 0 before any store.
  /// min(height, B / bytes of `columns` pixels); columns 0 or beyond the width: the width.
  uint32_t GetMaxRows(uint32_t columns) const override;
  /// min(width, (B / rows) * 8 / bpp); rows 0 or beyond the height: the height.
  uint32_t GetMaxColumns(uint32_t rows) const override;
  /// min(width, height, floor(sqrt(B / bytes per pixel))).
  uint32_t GetMaxSquare() const override;
  FrameBufferType GetType() override { return fbtMapped; }
  /// Each band is written to the file once, straight from the source's read lock of it.
  int32_t Copy(DFrameBuffer* source, DCallback& progress, uint32_t step) override;
  /// Needs a file (XV_FB_NOT_INITIALISED without one). Raises the budget to one stride when below
  /// it. Replaces a previous store. Mapping mode sizes the file to the raster here.
  int32_t InitStore(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align) override;
  /// Frees the lock buffers the library allocated, forgets the locks, empties the file.
  int32_t FreeStore() override;
  int32_t LockRect(const RECT* rect, uint32_t flags, DBitsData* data) override;
  /// Writes the rows back with FBLOCK_WRITE; the first failure is the result.
  int32_t UnlockRect(DBitsData* data) override;
  /// The row in a buffer of the line's bytes (without FBLOCK_USERBUF), read with FBLOCK_READ.
  unsigned char* LockRow(uint32_t row, uint32_t flags, DBitsData* data, int32_t& result) override;
  /// Allocates a zeroed buffer with rows padded to 4 bytes, with room for a left edge inside a
  /// byte below 8 bits per pixel, and returns FBLOCK_USERBUF; XV_FB_OUT_OF_MEMORY, or
  /// XV_FB_INVALID_ARGUMENT for an empty area.
  int32_t AllocTempBuf(DBitsData* data, uint32_t width, uint32_t height) const override;
  /// Frees the buffer (and clears bits and pitch) when flags hold FBLOCK_USERBUF.
  int32_t FreeTempBuf(DBitsData* data, uint32_t flags) const override;

 protected:
  /// The band mover of Copy: the source's read lock of the band goes to the file as it is.
  static int32_t WriteSourceBand(DFrameBuffer* target, DFrameBuffer* source, const RECT& band);
  /// Ends the use of the file: frees the store, closes the file (which deletes it), drops the name.
  void Close();
  /// Locks `rect` in slot `index` with a library buffer whose rows (the bytes an area's row
  /// takes) are rounded up to `padding` bytes.
  int32_t LockArea(const RECT& rect, uint32_t flags, DBitsData* data, int32_t index, uint32_t padding);
  /// Moves a rectangle's rows between the file and `bits` (rows `pitch` apart); the caller's
  /// pixels are only read when writing.
  int32_t MoveArea(const RECT& rect, unsigned char* bits, int32_t pitch, bool write);
  /// Moves `size` bytes at `offset` in the file, by a positioned transfer or, in mapping mode,
  /// by a guarded copy through `view`, the address at which the file's offset 0 would lie.
  int32_t MoveBytes(uint64_t offset, unsigned char* buffer, uint32_t size, bool write, unsigned char* view);
  uint64_t RowOffset(uint32_t row, uint32_t left) const;  ///< the file offset of a row's byte holding pixel `left`
  bool HasStore() const { return m_RasterSize != 0; }     ///< true while a store exists

  HANDLE m_hFile;     ///< the scratch file
  HANDLE m_hMapping;  ///< the raster's mapping in mapping mode; null otherwise
  DStringW m_FileName;      ///< the scratch file's full name
  int64_t m_RasterSize;     ///< bytes of the raster in the file; 0 without a store
  uint32_t m_MaxLockBytes;  ///< the budget of one lock
  int32_t m_UseReadWrite;   ///< nonzero: read/write mode; 0: mapping mode

 private:
  /// A library buffer of at least `size` bytes for a lock, its size in *capacity: the kept one
  /// when it is large enough (*dirty set: it holds an earlier lock's bytes), else a new zeroed one
  /// (the kept one freed, so that at most two exist). Null when memory runs out.
  unsigned char* TakeLockBuffer(uint32_t size, uint32_t* capacity, bool* dirty);
  /// Gives back a lock's library buffer: kept for the next lock when it is large enough to be
  /// worth it and larger than the one kept, else freed.
  void ReleaseLockBuffer(unsigned char* buffer, uint32_t capacity);
  /// Zeroes what a read of `rect` into a reused buffer did not write: each row's padding up to
  /// `pitch` and, in read/write mode, the bytes that lie past the end of the file.
  void ClearUnread(const RECT& rect, unsigned char* bits, int32_t pitch);
  /// MoveArea's rows, with `view` the mapping-mode view that begins at file offset `viewStart`
  /// (null in read/write mode).
  int32_t MoveRows(const RECT& rect, unsigned char* bits, int32_t pitch, bool write, unsigned char* view,
                   uint64_t viewStart);

  unsigned char* m_RasterView;    ///< mapping mode: the whole raster's view, or null
  unsigned char* m_KeptBuffer;    ///< the buffer of the last unlocked area, or null
  uint32_t m_KeptBytes;           ///< its size
  uint32_t m_LockBufferBytes[2];  ///< the size of each slot's library buffer
};

/// Probes whether a folder takes scratch files: creates a uniquely named file there, open for
/// reading and writing, and deletes it (unless its name no longer names it: what someone else put
/// there stays). 0, or the "Operating system" code of the failure;
/// 0x820003E8 when memory runs out. The folder's text ends at its terminator or after `length`
/// characters when that is positive, whichever comes first; a null or empty folder is the current
/// one.
///@{
XVBASE_API int32_t _CheckPath(const char* folder, int32_t length);
XVBASE_API int32_t _CheckPath(const unsigned short* folder, int32_t length);
///@}

#endif
