// DMappedFrameBuffer: a raster in a scratch file, rows moved by positioned transfers or through
// per-row views, and the folder probe _CheckPath.
#include "xvbase/mappedframebuffer.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "errors/system_result.h"
#include "framebuffer/bitrows.h"
#include "platform/platform.h"
#include "runtime/bulk_block.h"
#include "text/wide_path.h"
#include "xvbase/system.h"

namespace {

xvplat::File* FileOf(HANDLE handle) { return static_cast<xvplat::File*>(handle); }
xvplat::FileMapping* MappingOf(HANDLE handle) { return static_cast<xvplat::FileMapping*>(handle); }

constexpr uint32_t kLockRowPadding = 4;  // rows of a rectangle's buffer start on 32-bit boundaries
constexpr uint32_t kRowLockPadding = 1;  // a row lock's buffer is exactly the line's bytes
constexpr uint32_t kScratchAccess = GENERIC_READ | GENERIC_WRITE;
// The file is the frame buffer's own: closing it removes it.
constexpr uint32_t kScratchFlags = FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE;

// Lock buffers from this size on are kept for the next lock, which then needs no new mapping and
// no page faults for it; smaller ones go back to the allocator at once.
constexpr uint32_t kKeptBufferBytes = 65536;

uint32_t Smaller(uint64_t a, uint64_t b) { return static_cast<uint32_t>(a < b ? a : b); }

}  // namespace

DMappedFrameBuffer::DMappedFrameBuffer()
    : m_hFile(nullptr),
      m_hMapping(nullptr),
      m_RasterSize(0),
      m_MaxLockBytes(0),
      m_UseReadWrite(1),
      m_RasterView(nullptr),
      m_KeptBuffer(nullptr),
      m_KeptBytes(0),
      m_LockBufferBytes{0, 0} {}

DMappedFrameBuffer::~DMappedFrameBuffer() { Close(); }

void DMappedFrameBuffer::Close() {
  DMappedFrameBuffer::FreeStore();
  xvplat::FileClose(FileOf(m_hFile));
  m_hFile = nullptr;
  m_FileName.Free();
}

int32_t DMappedFrameBuffer::Init(const unsigned short* fileName, uint32_t maxLockBytes) {
  Close();
  // A symbolic link at the name is refused rather than followed: its target is not this frame
  // buffer's file to cut and fill, and the link is not ours to remove.
  if (fileName != nullptr && fileName[0] != 0 && m_FileName.Copy(fileName, -1) != 0) return XV_FB_OUT_OF_MEMORY;
  xv::WidePath path(fileName);
  xvplat::File* file = path.Get() == nullptr
                           ? nullptr
                           : xvplat::FileOpenNoFollow(path.Get(), kScratchAccess, CREATE_ALWAYS, kScratchFlags);
  if (file == nullptr) {
    int32_t result = xv::LastSystemResult();
    m_FileName.Free();
    return result;
  }
  m_hFile = file;
  m_MaxLockBytes = maxLockBytes;
  return 0;
}

int32_t DMappedFrameBuffer::SetUseReadWrite(int32_t useReadWrite) {
  if (HasStore()) return XV_FB_INVALID_ARGUMENT;
  m_UseReadWrite = useReadWrite != 0 ? 1 : 0;
  return 0;
}

uint32_t DMappedFrameBuffer::GetMaxRows(uint32_t columns) const {
  uint32_t c = columns == 0 || columns > m_Width ? m_Width : columns;
  uint32_t rowBytes = RowBytes(c, m_BPP);
  if (rowBytes == 0) return 0;
  return Smaller(m_Height, m_MaxLockBytes / rowBytes);
}

uint32_t DMappedFrameBuffer::GetMaxColumns(uint32_t rows) const {
  uint32_t r = rows == 0 || rows > m_Height ? m_Height : rows;
  if (r == 0 || m_BPP == 0) return 0;
  return Smaller(m_Width, uint64_t{m_MaxLockBytes / r} * 8 / m_BPP);
}

uint32_t DMappedFrameBuffer::GetMaxSquare() const {
  uint32_t pixelBytes = (m_BPP + 7) / 8;
  if (pixelBytes == 0) return 0;
  uint64_t side = static_cast<uint64_t>(std::sqrt(static_cast<double>(m_MaxLockBytes / pixelBytes)));
  // The floating root may land one off for large budgets; settle on the exact floor.
  while (side * side > m_MaxLockBytes / pixelBytes) --side;
  while ((side + 1) * (side + 1) <= m_MaxLockBytes / pixelBytes) ++side;
  return Smaller(Smaller(m_Width, m_Height), side);
}

int32_t DMappedFrameBuffer::Copy(DFrameBuffer* source, DCallback& progress, uint32_t step) {
  return BandCopy(source, progress, step, WriteSourceBand);
}

int32_t DMappedFrameBuffer::WriteSourceBand(DFrameBuffer* target, DFrameBuffer* source, const RECT& band) {
  // The file takes the band straight from the source's lock (a pointer into a memory store, or a
  // mapped source's own buffer), so no band buffer is filled here in between.
  DMappedFrameBuffer* self = static_cast<DMappedFrameBuffer*>(target);
  DBitsData pixels = {};
  int32_t result = source->LockRect(&band, FBLOCK_READ, &pixels);
  if (result < 0) return result;
  result = self->MoveArea(band, pixels.bits, pixels.pitch, true);
  source->UnlockRect(&pixels);
  return result;
}

int32_t DMappedFrameBuffer::InitStore(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align) {
  uint32_t stride;
  int32_t result = StoreStride(width, height, bpp, align, &stride);
  if (result < 0) return result;
  if (m_hFile == nullptr) return XV_FB_NOT_INITIALISED;
  if (HasStore()) FreeStore();
  if (m_MaxLockBytes < stride) m_MaxLockBytes = stride;
  SetGeometry(width, height, bpp, align, stride);
  m_RasterSize = int64_t{stride} * height;
  if (m_UseReadWrite) return 0;
  m_hMapping = xvplat::MappingCreate(FileOf(m_hFile), static_cast<uint64_t>(m_RasterSize), true);
  if (m_hMapping == nullptr) {
    result = xv::LastSystemResult();
    FreeStore();
    return result;
  }
  // One view for every lock; without the address space for it, each move maps its own.
  m_RasterView = static_cast<unsigned char*>(
      xvplat::MappingView(MappingOf(m_hMapping), 0, static_cast<size_t>(m_RasterSize), false));
  return 0;
}

int32_t DMappedFrameBuffer::FreeStore() {
  // A lock without flags still holds its buffer, though its slot counts as free.
  for (const InternalBitsData& slot : m_Locks) {
    if (!(slot.m_Flags & FBLOCK_USERBUF)) MKfree(slot.m_Data.bits);
  }
  ClearLocks();
  MKfree(m_KeptBuffer);
  m_KeptBuffer = nullptr;
  m_KeptBytes = 0;
  m_LockBufferBytes[0] = m_LockBufferBytes[1] = 0;
  if (m_RasterView != nullptr) xvplat::UnmapView(m_RasterView, static_cast<size_t>(m_RasterSize));
  m_RasterView = nullptr;
  xvplat::MappingClose(MappingOf(m_hMapping));
  m_hMapping = nullptr;
  if (m_hFile != nullptr) xvplat::FileSetSize(FileOf(m_hFile), 0);
  m_RasterSize = 0;
  return 0;
}

uint64_t DMappedFrameBuffer::RowOffset(uint32_t row, uint32_t left) const {
  return uint64_t{row} * static_cast<uint32_t>(m_RowStride) + uint64_t{left} * m_BPP / 8;
}

int32_t DMappedFrameBuffer::MoveBytes(uint64_t offset, unsigned char* buffer, uint32_t size, bool write,
                                      unsigned char* mapped) {
  if (m_UseReadWrite) {
    uint32_t done;
    // A read that ends at the end of the file leaves the rest of the buffer as it was.
    bool moved = write ? xvplat::FileWriteAt(FileOf(m_hFile), offset, buffer, size, &done)
                       : xvplat::FileReadAt(FileOf(m_hFile), offset, buffer, size, &done);
    return moved ? 0 : xv::LastSystemResult();
  }
  // A fault here (the file cut short, an I/O error) ends the move, not the process. Written bytes
  // go on to the file, not back to the caller, so they bypass the caches.
  if (write) return xvplat::GuardedCopyUncached(mapped, buffer, size) ? 0 : XVIO_E_WRITE_FAULT;
  return xvplat::GuardedCopy(buffer, mapped, size) ? 0 : XVIO_E_READ_FAULT;
}

int32_t DMappedFrameBuffer::MoveArea(const RECT& rect, unsigned char* bits, int32_t pitch, bool write) {
  xvfb::RowSpan span = xvfb::SpanOf(rect, m_BPP, m_Width, true);
  uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
  uint32_t top = static_cast<uint32_t>(rect.top), left = static_cast<uint32_t>(rect.left);
  if (span.bufferBytes == 0 || height == 0) return 0;
  if (m_UseReadWrite) return MoveRows(rect, bits, pitch, write, nullptr, 0);
  if (m_RasterView != nullptr) return MoveRows(rect, bits, pitch, write, m_RasterView, 0);
  // A view of just the bytes the area's rows touch, from the granularity boundary below them.
  uint64_t first = RowOffset(top, left);
  uint64_t end = RowOffset(top + height - 1, left) + span.storeBytes;
  uint64_t start = first - first % os_AllocationGranuality;
  size_t length = static_cast<size_t>(end - start);
  void* view = xvplat::MappingView(MappingOf(m_hMapping), start, length, false);
  if (view == nullptr) return xv::LastSystemResult();
  int32_t result = MoveRows(rect, bits, pitch, write, static_cast<unsigned char*>(view), start);
  xvplat::UnmapView(view, length);
  return result;
}

int32_t DMappedFrameBuffer::MoveRows(const RECT& rect, unsigned char* bits, int32_t pitch, bool write,
                                     unsigned char* view, uint64_t viewStart) {
  xvfb::RowSpan span = xvfb::SpanOf(rect, m_BPP, m_Width, true);
  uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
  uint32_t top = static_cast<uint32_t>(rect.top), left = static_cast<uint32_t>(rect.left);
  uint32_t rowBytes = span.bufferBytes;
  auto mapped = [&](uint64_t offset) { return view != nullptr ? view + (offset - viewStart) : nullptr; };
  if (span.shift == 0 && !(write && span.Partial())) {
    // Read/write mode batches the rows into few system calls where the bytes between them allow:
    // a read skips at most a row's worth between rows; a write of whole rows fills only the row
    // slack, which holds zeros since the library never writes it.
    uint32_t gap = static_cast<uint32_t>(m_RowStride) - rowBytes;
    bool batch = write ? left == 0 && rowBytes == m_LineByteWidth : gap <= rowBytes;
    if (m_UseReadWrite && batch) {
      uint32_t fileStride = static_cast<uint32_t>(m_RowStride);
      bool moved = write ? xvplat::FileWriteRows(FileOf(m_hFile), RowOffset(top, 0), fileStride, bits, pitch,
                                                 rowBytes, height)
                         : xvplat::FileReadRows(FileOf(m_hFile), RowOffset(top, left), fileStride, bits, pitch,
                                                rowBytes, height);
      return moved ? 0 : xv::LastSystemResult();
    }
    // Whole rows laid out alike in the buffer and the view are written back as one area.
    if (write && view != nullptr && gap == 0 && pitch == m_RowStride && uint64_t{rowBytes} * height <= UINT32_MAX) {
      uint64_t offset = RowOffset(top, left);
      return MoveBytes(offset, bits, rowBytes * height, true, mapped(offset));
    }
    for (uint32_t i = 0; i < height; ++i) {
      uint64_t offset = RowOffset(top + i, left);
      int32_t result = MoveBytes(offset, bits + int64_t{i} * pitch, rowBytes, write, mapped(offset));
      if (result < 0) return result;
    }
    return 0;
  }
  // Shifted rows, and rows whose first or last byte also holds pixels outside the area, go
  // through the bytes they touch in the file: read and shifted out for a lock; read, merged and
  // written back for an unlock, so that the file's pixels beside the area stay as they are.
  unsigned char* row = static_cast<unsigned char*>(xv::AllocBulkBlock(span.storeBytes));
  if (row == nullptr) return XV_FB_OUT_OF_MEMORY;
  int32_t result = 0;
  for (uint32_t i = 0; i < height && result >= 0; ++i) {
    uint64_t offset = RowOffset(top + i, left);
    unsigned char* pixels = bits + int64_t{i} * pitch;
    std::memset(row, 0, span.storeBytes);
    result = MoveBytes(offset, row, span.storeBytes, false, mapped(offset));
    // An unlock reports a fault as its write fault, also one in the read before the merge.
    if (result == XVIO_E_READ_FAULT && write) result = XVIO_E_WRITE_FAULT;
    if (result < 0) break;
    if (write) {
      xvfb::MergeRow(span, pixels, row);
      result = MoveBytes(offset, row, span.storeBytes, true, mapped(offset));
    } else {
      xvfb::ShiftRowOut(row, span.shift, rowBytes, span.storeBytes, pixels);
      xvfb::ClearBeyondWidth(pixels, span.width);
    }
  }
  MKfree(row);
  return result;
}

unsigned char* DMappedFrameBuffer::TakeLockBuffer(uint32_t size, uint32_t* capacity, bool* dirty) {
  unsigned char* buffer = m_KeptBuffer;
  *capacity = m_KeptBytes;
  *dirty = true;
  if (buffer == nullptr || m_KeptBytes < size) {
    MKfree(m_KeptBuffer);
    buffer = static_cast<unsigned char*>(xv::AllocBulkBlock(size));
    *capacity = size;
    *dirty = false;
  }
  m_KeptBuffer = nullptr;
  m_KeptBytes = 0;
  return buffer;
}

// Lock buffers are bulk blocks (runtime/bulk_block.h), which start on a cache line, and on a page
// from a page on.
void DMappedFrameBuffer::ReleaseLockBuffer(unsigned char* buffer, uint32_t capacity) {
  if (capacity < kKeptBufferBytes || (m_KeptBuffer != nullptr && m_KeptBytes >= capacity)) {
    MKfree(buffer);
    return;
  }
  MKfree(m_KeptBuffer);
  m_KeptBuffer = buffer;
  m_KeptBytes = capacity;
}

void DMappedFrameBuffer::ClearUnread(const RECT& rect, unsigned char* bits, int32_t pitch) {
  uint32_t rowBytes = xvfb::SpanOf(rect, m_BPP, m_Width, true).bufferBytes;
  uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
  uint32_t padding = static_cast<uint32_t>(pitch) - rowBytes;
  uint64_t fileSize = UINT64_MAX;
  // Shifted rows are built whole from a zeroed row; others are read straight in and may end early.
  bool shifted = m_BPP == 1 && rect.left % 8 != 0;
  if (m_UseReadWrite && !shifted && !xvplat::FileGetSize(FileOf(m_hFile), &fileSize)) fileSize = 0;
  for (uint32_t i = 0; i < height; ++i) {
    unsigned char* row = bits + int64_t{i} * pitch;
    uint64_t offset = RowOffset(static_cast<uint32_t>(rect.top) + i, static_cast<uint32_t>(rect.left));
    uint32_t read = offset >= fileSize ? 0 : Smaller(fileSize - offset, rowBytes);
    std::memset(row + read, 0, rowBytes - read + padding);
  }
}

int32_t DMappedFrameBuffer::LockArea(const RECT& rect, uint32_t flags, DBitsData* data, int32_t index, uint32_t padding) {
  if (index < 0) return SlotResult(index);
  uint32_t width = static_cast<uint32_t>(rect.right - rect.left);
  uint32_t height = static_cast<uint32_t>(rect.bottom - rect.top);
  uint32_t rowBytes = xvfb::SpanOf(rect, m_BPP, m_Width, true).bufferBytes;
  bool own = !(flags & FBLOCK_USERBUF);
  bool empty = rowBytes == 0 || height == 0;
  if (!own && !empty && data->bits == nullptr) return XV_FB_INVALID_ARGUMENT;
  // Rows of a caller's buffer closer than their bytes would overwrite each other.
  if (!own && !empty && !xvfb::RowsApart(data->pitch, height, rowBytes)) return XV_FB_INVALID_ARGUMENT;
  unsigned char* buffer = nullptr;
  uint32_t capacity = 0;
  bool dirty = false;
  uint64_t size = 0;
  if (own) {
    uint64_t pitch = (uint64_t{rowBytes} + padding - 1) / padding * padding;
    size = pitch * height;
    if (size > UINT32_MAX) return XV_FB_OUT_OF_MEMORY;
    if (size != 0) {
      buffer = TakeLockBuffer(static_cast<uint32_t>(size), &capacity, &dirty);
      if (buffer == nullptr) return XV_FB_OUT_OF_MEMORY;
    }
    data->bits = buffer;
    data->pitch = static_cast<int32_t>(pitch);
  }
  if (flags & FBLOCK_READ) {
    int32_t result = MoveArea(rect, data->bits, data->pitch, false);
    if (result < 0) {
      if (own) {
        ReleaseLockBuffer(buffer, capacity);
        data->bits = nullptr;
      }
      return result;
    }
    if (dirty) ClearUnread(rect, buffer, data->pitch);
  } else if (dirty) {
    xvplat::ClearBytes(buffer, static_cast<size_t>(size));
  }
  if (own) {
    data->width = width;
    data->height = height;
  }
  RecordLock(index, rect, flags, data);
  m_LockBufferBytes[index] = capacity;
  return 0;
}

int32_t DMappedFrameBuffer::LockRect(const RECT* rect, uint32_t flags, DBitsData* data) {
  if (!HasStore()) return XV_FB_NOT_INITIALISED;
  if (data == nullptr) return XV_FB_INVALID_ARGUMENT;
  int32_t result = CheckRect(rect);
  if (result < 0) return result;
  return LockArea(*rect, flags, data, GetIndex(rect), kLockRowPadding);
}

int32_t DMappedFrameBuffer::UnlockRect(DBitsData* data) {
  if (data == nullptr || static_cast<uint32_t>(data->index) > 1) return XV_FB_INVALID_ARGUMENT;
  InternalBitsData& slot = m_Locks[data->index];
  int32_t result = 0;
  if ((slot.m_Flags & FBLOCK_WRITE) && data->bits != nullptr) result = MoveArea(slot.m_Rect, data->bits, data->pitch, true);
  if (!(slot.m_Flags & FBLOCK_USERBUF)) ReleaseLockBuffer(slot.m_Data.bits, m_LockBufferBytes[data->index]);
  m_LockBufferBytes[data->index] = 0;
  std::memset(&slot, 0, sizeof slot);
  return result;
}

unsigned char* DMappedFrameBuffer::LockRow(uint32_t row, uint32_t flags, DBitsData* data, int32_t& result) {
  if (!HasStore()) {
    result = XV_FB_NOT_INITIALISED;
  } else if (data == nullptr || row >= m_Height) {
    result = XV_FB_INVALID_ARGUMENT;
  } else {
    RECT rect = {0, static_cast<int32_t>(row), static_cast<int32_t>(m_Width), static_cast<int32_t>(row) + 1};
    result = LockArea(rect, flags, data, GetIndex(row), kRowLockPadding);
  }
  return result < 0 ? nullptr : data->bits;
}

int32_t DMappedFrameBuffer::AllocTempBuf(DBitsData* data, uint32_t width, uint32_t height) const {
  if (data == nullptr || width == 0 || height == 0) return XV_FB_INVALID_ARGUMENT;
  // Below a byte per pixel (1 bit excepted, whose rows shift) a left edge inside a byte adds up
  // to 7 bits in front of the area's row.
  uint64_t leadBits = m_BPP % 8 != 0 && m_BPP != 1 ? 7 : 0;
  // Width times depth cannot wrap in 64 bits; the pitch must fit the descriptor's 32 bits before
  // it is multiplied by the height, so that the size cannot wrap either.
  uint64_t pitch = (uint64_t{width} * m_BPP + leadBits + 31) / 32 * 4;
  if (pitch > INT32_MAX) return XV_FB_OUT_OF_MEMORY;
  uint64_t size = pitch * height;
  void* buffer = size == 0 || size > UINT32_MAX ? nullptr : xv::AllocBulkBlock(static_cast<uint32_t>(size));
  if (buffer == nullptr) return XV_FB_OUT_OF_MEMORY;
  data->bits = static_cast<unsigned char*>(buffer);
  data->pitch = static_cast<int32_t>(pitch);
  return static_cast<int32_t>(FBLOCK_USERBUF);
}

int32_t DMappedFrameBuffer::FreeTempBuf(DBitsData* data, uint32_t flags) const {
  if (data != nullptr && (flags & FBLOCK_USERBUF)) {
    MKfree(data->bits);
    data->bits = nullptr;
    data->pitch = 0;
  }
  return 0;
}

namespace {

constexpr char kProbePrefix[] = "qtv";
constexpr uint32_t kUniqueNameRoom = 32;  // separator, prefix, unique part, extension, zero
constexpr int32_t kProbeOutOfMemory = XVMakeResult(SEV_ERROR, FAC_COMMON, ERR_OUT_OF_MEMORY);

// The units of a folder name: up to its terminator, and at most `length` when that is positive,
// so that a length beyond the text never reads past it.
template <typename Unit>
int32_t FolderLength(const Unit* folder, int32_t length) {
  if (folder == nullptr) return 0;
  int32_t units = 0;
  while ((length <= 0 || units < length) && folder[units] != 0) ++units;
  return units;
}

}  // namespace

int32_t _CheckPath(const char* folder, int32_t length) {
  length = FolderLength(folder, length);
  uint64_t size = uint64_t{static_cast<uint32_t>(length)} * 2 + kUniqueNameRoom + 2;
  char* buffer = size > UINT32_MAX ? nullptr : static_cast<char*>(MKallocI(static_cast<uint32_t>(size), MKA_AUTO));
  if (buffer == nullptr) return kProbeOutOfMemory;
  char* where = buffer;
  char* name = buffer + length + 2;
  if (length == 0) {
    std::memcpy(where, ".", 2);
  } else {
    std::memcpy(where, folder, static_cast<size_t>(length));
  }
  // The probe is made exclusively and open for reading and writing in one step, and is never
  // opened again by name: whatever someone may put at its name meanwhile is neither opened nor,
  // at the close that removes the probe, removed.
  xvplat::File* probe = xvplat::CreateTempFile(where, kProbePrefix, name, static_cast<size_t>(size - (name - buffer)));
  int32_t result = probe == nullptr ? xv::LastSystemResult() : 0;
  xvplat::FileClose(probe);
  MKfree(buffer);
  return result;
}

int32_t _CheckPath(const unsigned short* folder, int32_t length) {
  DStringW copy;
  length = FolderLength(folder, length);
  if (length != 0 && copy.Copy(folder, length) == E_OUTOFMEMORY) return kProbeOutOfMemory;
  if (copy.IsEmpty()) return _CheckPath(static_cast<const char*>(nullptr), 0);
  xv::WidePath path(copy);
  if (path.Get() == nullptr) return path.Error() == ENOMEM ? kProbeOutOfMemory : RC_FROM_SYSTEM(path.Error());
  return _CheckPath(path.Get(), -1);
}
