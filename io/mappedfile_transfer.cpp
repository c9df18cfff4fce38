// DMappedFile, moving data: window placement and views, Seek, Read, Write, CopyFrom, and growing
// and collapsing the mapping.
#include <algorithm>
#include <cerrno>

#include "errors/system_result.h"
#include "io/mappedfile_state.h"
#include "platform/platform.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/system.h"

namespace {

// Views are not read in when mapped: the kernel's fault-around maps runs of cached pages per
// fault, which measured faster for sequential transfers than populating the whole view.
constexpr bool kPrefaultViews = false;

// The larger view that windows are cut from. A window of its own (128 KiB) costs an mmap and an
// munmap with its TLB flush every other 64 KiB call; one view per 8 MiB measured as fast as
// read(2) and pwrite for such calls.
constexpr uint32_t kBlockBytes = 8u << 20;

// Writes of at least a page go to the file by a positioned write. A store through a view faults
// on every page it reaches first, and the file system then prepares the page's whole folio
// (with large folios, every block of up to 2 MiB) for each of them; a run of appends faults
// each new page in zero-filled before overwriting it. Both measured at a sixth to a half of
// pwrite's speed, where smaller writes share each fault among many.
constexpr uint32_t kWriteThroughBytes = 4096;

// CopyFrom's staging buffer, for sources whose Read cannot fill a view safely: small enough to
// stay in the processor's cache between the source's copy and the copy into the file.
constexpr uint32_t kStagingBytes = 256u << 10;

// The most one system copy between files is asked to move.
constexpr int64_t kMaxCopyPiece = 1 << 30;

int64_t Granularity() { return os_AllocationGranuality; }

}  // namespace

int64_t DMappedFile::GetMapStart(int64_t pos) const {
  if (m_State == nullptr) return 0;
  int64_t start = pos / Granularity() * Granularity();
  if (m_State->m_TotalSize - start > Granularity()) return start;
  return start > 0 ? start - Granularity() : start;
}

void DMappedFile::UnMapView() {
  m_View = nullptr;
  if (m_Block == nullptr) return;
  xvplat::UnmapView(m_Block, m_BlockSize);
  m_Block = nullptr;
  m_BlockStart = 0;
  m_BlockSize = 0;
}

bool DMappedFile::BlockHolds(int64_t start, uint32_t size) const {
  return m_Block != nullptr && m_State != nullptr && m_BlockEpoch == State()->m_FileEpoch && start >= m_BlockStart &&
         start + size <= m_BlockStart + m_BlockSize;
}

bool DMappedFile::MapBlock(int64_t start, uint32_t size) {
  UnMapView();
  MappedFileState* state = State();
  // Windows begin on granularity boundaries within the block's first kBlockBytes, so the block
  // reaches one window further to hold the last of them whole. It may reach past the end of the
  // file: windows never do, and the block serves them as the file grows.
  int64_t blockStart = start / kBlockBytes * kBlockBytes;
  uint32_t length = kBlockBytes + m_WindowSize;
  void* view = xvplat::MappingWideView(state->m_Mapping, static_cast<uint64_t>(blockStart), length);
  if (view == nullptr) {
    // Short of address space: the window alone.
    blockStart = start;
    length = size;
    view = xvplat::MappingView(state->m_Mapping, static_cast<uint64_t>(start), size, kPrefaultViews);
    if (view == nullptr) return false;
  }
  m_Block = static_cast<unsigned char*>(view);
  m_BlockStart = blockStart;
  m_BlockSize = length;
  m_BlockEpoch = state->m_FileEpoch;
  return true;
}

void DMappedFile::PlaceWindow(int64_t pos) {
  int64_t start = GetMapStart(pos);
  int64_t total = m_State != nullptr ? m_State->m_TotalSize : 0;
  uint32_t size = XVIOClampCount(std::min<int64_t>(m_WindowSize, total - start));
  if (m_View != nullptr && (start != m_ViewStart || !BlockHolds(start, size))) m_View = nullptr;
  m_ViewStart = start;
  m_ViewSize = size;
  m_ViewLeft = XVIOClampCount(static_cast<int64_t>(size) - (pos - start));
  if (m_State != nullptr) m_ViewGeneration = State()->m_Generation;
}

void DMappedFile::DropStaleView() {
  MappedFileState* state = State();
  if (m_ViewGeneration == state->m_Generation) return;
  m_View = nullptr;
  if (m_Block != nullptr && m_BlockEpoch != state->m_FileEpoch) UnMapView();
  if (m_CurPos > state->m_DataSize) m_CurPos = state->m_DataSize;
  PlaceWindow(m_CurPos);
}

int64_t DMappedFile::MapViewAt(int64_t pos) {
  if (!IsOpen()) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  MappedFileState* state = State();
  int64_t start = GetMapStart(pos);
  uint32_t size = XVIOClampCount(std::min<int64_t>(m_WindowSize, state->m_TotalSize - start));
  if (!BlockHolds(start, size) && !MapBlock(start, size)) return XVIOCodePair(xv::LastSystemResult(), XVIO_E_FAILURE);
  m_View = m_Block + (start - m_BlockStart);
  m_ViewGeneration = state->m_Generation;
  m_ViewStart = start;
  m_ViewSize = size;
  m_ViewLeft = XVIOClampCount(static_cast<int64_t>(size) - (m_CurPos - start));
  return m_ViewLeft;
}

int64_t DMappedFile::Seek(int32_t mode, int64_t offset) {
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  DropStaleView();
  int64_t target = SeekTarget(mode, offset, m_State->m_DataSize);
  if (target < 0) return target;
  PlaceWindow(target);
  m_CurPos = target;
  return target;
}

int64_t DMappedFile::Read(void* buffer, uint32_t count) {
  int64_t check = CheckOpen(XVIO_ACCESS_READ);
  if (check < 0) return check;
  DropStaleView();
  if (m_View == nullptr) {
    int64_t mapped = MapViewAt(m_CurPos);
    if (mapped < 0) return mapped;
  }
  int64_t available = m_State->m_DataSize - m_CurPos;
  if (available < count) return XVIOFailure(XVIO_E_TOO_LARGE, XVIOClampCount(available));
  if (count < m_ViewLeft) {
    if (!xvplat::GuardedCopy(buffer, m_View + (m_ViewSize - m_ViewLeft), count)) {
      return XVIOFailure(XVIO_E_READ_FAULT);
    }
    m_ViewLeft -= count;
    m_CurPos += count;
    return count;
  }
  return TransferInChunks(count, static_cast<unsigned char*>(buffer), nullptr);
}

int64_t DMappedFile::Write(const void* buffer, uint32_t count) {
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  DropStaleView();
  if (count >= kWriteThroughBytes) return WriteThrough(buffer, count);
  // A view that the growth below would drop at once is not mapped first.
  bool grows = m_State->m_TotalSize - m_CurPos < count;
  if (m_View == nullptr && !grows) {
    int64_t mapped = MapViewAt(m_CurPos);
    if (mapped < 0) return mapped;
  }
  if (m_View != nullptr && count < m_ViewLeft) {
    // The window may reach past the data size once the mapping has grown: such a write only
    // raises the data size.
    if (!xvplat::GuardedCopy(m_View + (m_ViewSize - m_ViewLeft), buffer, count)) {
      return XVIOFailure(XVIO_E_WRITE_FAULT);
    }
    m_ViewLeft -= count;
    m_CurPos += count;
    if (m_CurPos > m_State->m_DataSize) m_State->m_DataSize = m_CurPos;
    return count;
  }
  if (m_State->m_DataSize - m_CurPos < count) {
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  return TransferInChunks(count, nullptr, static_cast<const unsigned char*>(buffer));
}

bool DMappedFile::FileReaches(int64_t end) const {
  uint64_t size = 0;
  return !xvplat::FileGetSize(State()->m_File, &size) || size >= static_cast<uint64_t>(end);
}

int64_t DMappedFile::WriteThrough(const void* buffer, uint32_t count) {
  MappedFileState* state = State();
  int64_t total = state->m_TotalSize;
  if (state->m_DataSize - m_CurPos < count) {
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  // Growth lengthens the file over the whole mapping; otherwise a file cut short by someone else
  // fails the write, as a store through the view would fault.
  if (state->m_TotalSize == total && !FileReaches(m_CurPos + count)) return XVIOFailure(XVIO_E_WRITE_FAULT);
  uint32_t done = 0;
  if (!xvplat::FileWriteAt(state->m_File, static_cast<uint64_t>(m_CurPos), buffer, count, &done)) {
    return XVIOFailure(XVIO_E_WRITE_FAULT);
  }
  int64_t moved = Seek(XVIO_SEEK_CURRENT, count);
  if (moved < 0) return moved;
  // The window ends up with its view, as after a copy through it; mapping it is rarely more than
  // pointing into the larger view, and a failure there does not undo the write.
  if (m_View == nullptr) MapViewAt(m_CurPos);
  return count;
}

int64_t DMappedFile::TransferInChunks(uint32_t count, unsigned char* readInto, const unsigned char* writeFrom) {
  int64_t start = m_CurPos;
  uint32_t done = 0;
  while (done < count) {
    if (m_View == nullptr) {
      int64_t mapped = MapViewAt(m_CurPos);
      if (mapped < 0) return RestorePosition(start, mapped);
    }
    uint32_t n = std::min(m_ViewLeft, count - done);
    if (n == 0) return RestorePosition(start, XVIOFailure(XVIO_E_FAILURE, done));
    unsigned char* at = m_View + (m_ViewSize - m_ViewLeft);
    bool copied = readInto != nullptr ? xvplat::GuardedCopy(readInto + done, at, n)
                                      : xvplat::GuardedCopy(at, writeFrom + done, n);
    if (!copied) return XVIOFailure(readInto != nullptr ? XVIO_E_READ_FAULT : XVIO_E_WRITE_FAULT);
    done += n;
    int64_t moved = Seek(XVIO_SEEK_CURRENT, n);
    if (moved < 0) return RestorePosition(start, moved);
  }
  return done;
}

int64_t DMappedFile::RestorePosition(int64_t position, int64_t failure) {
  int64_t restored = Seek(XVIO_SEEK_BEGIN, position);
  if (restored < 0 && XVIOCode(restored) != XVIO_E_NOT_INITIALISED) return restored;
  return failure;
}

bool DMappedFile::CopyFileRange(XVIO* source, int64_t count, int64_t* result) {
  DMappedFile* from = dynamic_cast<DMappedFile*>(source);
  // Anything the source's Read would refuse, it refuses on the path through memory.
  if (from == nullptr || from->CheckOpen(XVIO_ACCESS_READ) < 0 || from->m_State->m_DataSize - from->m_CurPos < count) {
    return false;
  }
  if (!FileReaches(m_CurPos + count)) {
    *result = XVIOFailure(XVIO_E_WRITE_FAULT);
    return true;
  }
  for (int64_t done = 0; done < count;) {
    uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(count - done, kMaxCopyPiece));
    uint32_t copied = 0;
    bool ok = xvplat::FileCopyRange(from->State()->m_File, static_cast<uint64_t>(from->m_CurPos + done),
                                    State()->m_File, static_cast<uint64_t>(m_CurPos + done), piece, &copied);
    if (!ok && done == 0 && copied == 0 && xvplat::LastError() == EXDEV) return false;
    // A source cut short ends early, as its Read would fault.
    if (!ok || copied < piece) {
      *result = XVIOFailure(ok ? XVIO_E_READ_FAULT : XVIO_E_WRITE_FAULT);
      return true;
    }
    done += piece;
  }
  *result = from->Seek(XVIO_SEEK_CURRENT, count) < 0 ? XVIOFailure(XVIO_E_FAILURE) : count;
  return true;
}

int64_t DMappedFile::ReadSourceIntoView(XVIO* source, uint32_t n) {
  unsigned char* at = m_View + (m_ViewSize - m_ViewLeft);
  bool through = n >= kWriteThroughBytes;
  // Mapped and plain file streams copy with a guard or by a system call, so a fault in the view
  // comes back as their failure; other sources would copy into the view unguarded.
  bool safeReader = dynamic_cast<DMappedFile*>(source) != nullptr || dynamic_cast<DReadWriteFile*>(source) != nullptr;
  if (!through && safeReader) return source->Read(at, n);
  if (m_Staging == nullptr) {
    m_Staging = static_cast<unsigned char*>(MKallocI(kStagingBytes, MKA_AUTO));
    if (m_Staging == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  }
  for (uint32_t done = 0; done < n;) {
    uint32_t step = std::min(kStagingBytes, n - done);
    int64_t result = source->Read(m_Staging, step);
    if (result < 0) return result;
    uint32_t written = 0;
    // A positioned write would not fault where the file was cut short (see WriteThrough), also
    // not by the source's Read just now.
    int64_t end = m_CurPos + done + step;
    bool stored = through ? FileReaches(end) && xvplat::FileWriteAt(State()->m_File, static_cast<uint64_t>(end - step),
                                                                    m_Staging, step, &written)
                          : xvplat::GuardedCopy(at + done, m_Staging, step);
    if (!stored) return XVIOFailure(XVIO_E_WRITE_FAULT);
    done += step;
  }
  return n;
}

int64_t DMappedFile::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  if (source == nullptr) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
  // Reading from this very stream would move the position the copy writes at.
  if (source == this) return XVIOFailure(XVIO_E_UNSUPPORTED);
  if (count <= 0) return 0;
  DropStaleView();
  if (count > m_State->m_DataSize - m_CurPos) {
    if (count > INT64_MAX - m_CurPos) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  int64_t sourceSaved = source->GetCurPos();
  if (sourceSaved < 0) return sourceSaved;
  int64_t saved = m_CurPos;
  int64_t total = 0;
  int64_t result = source->Seek(mode, offset);
  while (result >= 0 && count > 0) {
    if (m_View == nullptr) {
      result = MapViewAt(m_CurPos);
      if (result < 0) break;
    }
    if (m_ViewLeft == 0) {
      result = XVIOCodePair(XVIO_E_INTERNAL, XVIO_E_CRITICAL);
      break;
    }
    // From another mapped file the system copies all that is left at once: the positions and the
    // window end up where the window-sized chunks would have left them.
    int64_t copied = 0;
    if (count >= kWriteThroughBytes && CopyFileRange(source, count, &copied)) {
      result = copied >= 0 ? Seek(XVIO_SEEK_CURRENT, count) : copied;
      if (result < 0) break;
      total += count;
      break;
    }
    uint32_t n = count < m_ViewLeft ? static_cast<uint32_t>(count) : m_ViewLeft;
    result = ReadSourceIntoView(source, n);
    if (result >= 0) result = Seek(XVIO_SEEK_CURRENT, n);
    if (result < 0) break;
    count -= n;
    total += n;
  }
  source->Seek(XVIO_SEEK_BEGIN, sourceSaved);
  if (result < 0) {
    Seek(XVIO_SEEK_BEGIN, saved);
    return result;
  }
  return total;
}

void DMappedFile::DropMapping() {
  MappedFileState* state = State();
  // The larger view stays: it shows the same file, which growth only lengthens.
  m_View = nullptr;
  xvplat::MappingClose(state->m_Mapping);
  state->m_Mapping = nullptr;
  ++state->m_Generation;
}

int64_t DMappedFile::MapLength(uint64_t length, int64_t fallback) {
  MappedFileState* state = State();
  int32_t firstError = 0;
  int64_t mapped = static_cast<int64_t>(length);
  state->m_Mapping = xvplat::MappingCreate(state->m_File, length, true);
  if (state->m_Mapping == nullptr) {
    firstError = xv::LastSystemResult();
    state->m_Mapping = xvplat::MappingCreate(state->m_File, static_cast<uint64_t>(fallback), true);
    if (state->m_Mapping == nullptr) {
      int32_t error = xv::LastSystemResult();
      Close();
      return XVIOCodePair(error, XVIO_E_CRITICAL);
    }
    mapped = fallback;
  }
  state->m_TotalSize = mapped;
  m_ViewSize = XVIOClampCount(std::min<int64_t>(m_WindowSize, mapped - m_ViewStart));
  m_ViewLeft = XVIOClampCount(static_cast<int64_t>(m_ViewSize) - (m_CurPos - m_ViewStart));
  m_ViewGeneration = state->m_Generation;
  return firstError != 0 ? XVIOCodePair(firstError, XVIO_E_CRITICAL) : 0;
}

int64_t DMappedFile::SetNewSize(int64_t size) {
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  if (size < 0) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
  DropStaleView();
  MappedFileState* state = State();
  if (size > state->m_TotalSize) {
    // The next whole granularity strictly above size: a run of appends remaps once per
    // granularity.
    uint64_t granularity = static_cast<uint64_t>(Granularity());
    uint64_t grown = (static_cast<uint64_t>(size) / granularity + 1) * granularity;
    int64_t old = state->m_TotalSize;
    DropMapping();
    int64_t mapped = MapLength(grown, old);
    if (mapped < 0) return mapped;
  }
  if (size < state->m_DataSize) {
    // Clones whose position now lies past the end pull it back at their next operation.
    ++state->m_Generation;
    m_ViewGeneration = state->m_Generation;
  }
  state->m_DataSize = size;
  if (m_CurPos > size) return Seek(XVIO_SEEK_BEGIN, size);
  m_ViewLeft = XVIOClampCount(static_cast<int64_t>(m_ViewSize) - (m_CurPos - m_ViewStart));
  return size;
}

int64_t DMappedFile::Collapse() {
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  DropStaleView();
  MappedFileState* state = State();
  if (state->m_DataSize < state->m_TotalSize) {
    int64_t old = state->m_TotalSize;
    DropMapping();
    // Views of every clone reach over the part cut off: they are mapped again.
    ++state->m_FileEpoch;
    xvplat::FileFlush(state->m_File);
    SetEOF(state->m_DataSize);
    // An empty stream cannot be mapped and gets its old length back.
    int64_t mapped = MapLength(static_cast<uint64_t>(state->m_DataSize), old);
    if (mapped < 0 && !IsOpen()) return mapped;
  }
  FreeTempBuffers();
  return state->m_TotalSize;
}

int64_t DMappedFile::FreeTempBuffers() {
  UnMapView();
  MKfree(m_Staging);
  m_Staging = nullptr;
  return 0;
}
