// DMappedFile, moving data: Read, Write and CopyFrom, through the window's views
// (mappedfile_window.cpp), which they step on as they go, or by positioned writes and system
// copies; growth comes from the mapping's life (mappedfile_mapping.cpp).
#include <algorithm>
#include <cerrno>

#include "errors/system_result.h"
#include "io/mappedfile_state.h"
#include "io/mappedfile_window.h"
#include "io/staged_transfer.h"
#include "platform/platform.h"
#include "runtime/bulk_block.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"

namespace {

// Writes of at least a page go to the file by a positioned write. A store through a view faults
// on every page it reaches first, and the file system then prepares the page's whole folio
// (with large folios, every block of up to 2 MiB) for each of them; a run of appends faults
// each new page in zero-filled before overwriting it. Both measured at a sixth to a half of
// pwrite's speed, where smaller writes share each fault among many.
constexpr uint32_t kWriteThroughBytes = 4096;

// The staging buffer: CopyFrom's for sources whose Read cannot fill a view safely, and positioned
// writes' from a caller's buffer the kernel's copy would stall on; small enough to stay in the
// processor's cache between the copy into it and the copy out.
constexpr uint32_t kStagingBytes = 256u << 10;

// The stream's staging buffer, made at its first use; null when it cannot be had.
unsigned char* MakeStaging(unsigned char*& staging) {
  if (staging == nullptr) staging = static_cast<unsigned char*>(xv::AllocBulkBlock(kStagingBytes));
  return staging;
}

// The most one system copy between files is asked to move.
constexpr int64_t kMaxCopyPiece = 1 << 30;

}  // namespace

int64_t DMappedFile::Read(void* buffer, uint32_t count) {
  int64_t check = xvio::CheckMappedOpen(m_State, XVIO_ACCESS_READ);
  if (check < 0) return check;
  MappedFileWindow window(*this);
  window.Refresh();
  int64_t mapped = window.Map();
  if (mapped < 0) return mapped;
  int64_t available = m_State->m_DataSize - m_CurPos;
  if (available < count) return XVIOFailure(XVIO_E_TOO_LARGE, XVIOClampCount(available));
  if (count < m_ViewLeft) {
    if (!xvplat::GuardedCopy(buffer, window.At(), count)) return XVIOFailure(XVIO_E_READ_FAULT);
    window.Advance(count);
    return count;
  }
  return TransferInChunks(count, static_cast<unsigned char*>(buffer), nullptr);
}

int64_t DMappedFile::Write(const void* buffer, uint32_t count) {
  int64_t check = xvio::CheckMappedOpen(m_State, XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  MappedFileWindow window(*this);
  window.Refresh();
  if (count >= kWriteThroughBytes) return WriteThrough(buffer, count);
  // A view that the growth below would drop at once is not mapped first.
  bool grows = m_State->m_TotalSize - m_CurPos < count;
  if (!grows) {
    int64_t mapped = window.Map();
    if (mapped < 0) return mapped;
  }
  if (m_View != nullptr && count < m_ViewLeft) {
    // The window may reach past the data size once the mapping has grown: such a write only
    // raises the data size.
    if (!xvplat::GuardedCopy(window.At(), buffer, count)) return XVIOFailure(XVIO_E_WRITE_FAULT);
    window.Advance(count);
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
  return !xvplat::FileGetSize(xvio::MappedRecord(m_State)->m_File, &size) || size >= static_cast<uint64_t>(end);
}

int64_t DMappedFile::WriteThrough(const void* buffer, uint32_t count) {
  MappedFileState* state = xvio::MappedRecord(m_State);
  int64_t total = state->m_TotalSize;
  if (state->m_DataSize - m_CurPos < count) {
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  // Growth lengthens the file over the whole mapping; otherwise a file cut short by someone else
  // fails the write, as a store through the view would fault.
  if (state->m_TotalSize == total && !FileReaches(m_CurPos + count)) return XVIOFailure(XVIO_E_WRITE_FAULT);
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  uint64_t offset = static_cast<uint64_t>(m_CurPos);
  uint32_t done = 0;
  bool written;
  // A source the kernel's copy would stall on goes through the staging buffer (straight when there
  // is none to be had).
  if (xvplat::CopyStalls(static_cast<uintptr_t>(offset), reinterpret_cast<uintptr_t>(bytes)) &&
      MakeStaging(m_Staging) != nullptr) {
    written = xvio::StagedTransfer(state->m_File, offset, count, &done, m_Staging, kStagingBytes, nullptr, bytes);
  } else {
    written = xvplat::FileWriteAt(state->m_File, offset, bytes, count, &done);
  }
  if (!written) return XVIOFailure(XVIO_E_WRITE_FAULT);
  MappedFileWindow window(*this);
  int64_t moved = window.StepOn(count);
  if (moved < 0) return moved;
  // The window ends up with its view, as after a copy through it; mapping it is rarely more than
  // pointing into the larger view, and a failure there does not undo the write.
  window.Map();
  return count;
}

int64_t DMappedFile::TransferInChunks(uint32_t count, unsigned char* readInto, const unsigned char* writeFrom) {
  MappedFileWindow window(*this);
  int64_t start = m_CurPos;
  uint32_t done = 0;
  while (done < count) {
    int64_t mapped = window.Map();
    if (mapped < 0) return RestorePosition(start, mapped);
    uint32_t n = std::min(m_ViewLeft, count - done);
    if (n == 0) return RestorePosition(start, XVIOFailure(XVIO_E_FAILURE, done));
    unsigned char* at = window.At();
    bool copied = readInto != nullptr ? xvplat::GuardedCopy(readInto + done, at, n)
                                      : xvplat::GuardedCopy(at, writeFrom + done, n);
    if (!copied) return XVIOFailure(readInto != nullptr ? XVIO_E_READ_FAULT : XVIO_E_WRITE_FAULT);
    done += n;
    int64_t moved = window.StepOn(n);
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
  if (from == nullptr || xvio::CheckMappedOpen(from->m_State, XVIO_ACCESS_READ) < 0 ||
      from->m_State->m_DataSize - from->m_CurPos < count) {
    return false;
  }
  if (!FileReaches(m_CurPos + count)) {
    *result = XVIOFailure(XVIO_E_WRITE_FAULT);
    return true;
  }
  xvplat::File* fromFile = xvio::MappedRecord(from->m_State)->m_File;
  xvplat::File* toFile = xvio::MappedRecord(m_State)->m_File;
  for (int64_t done = 0; done < count;) {
    uint32_t piece = static_cast<uint32_t>(std::min<int64_t>(count - done, kMaxCopyPiece));
    uint32_t copied = 0;
    bool ok = xvplat::FileCopyRange(fromFile, static_cast<uint64_t>(from->m_CurPos + done), toFile,
                                    static_cast<uint64_t>(m_CurPos + done), piece, &copied);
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
  unsigned char* at = MappedFileWindow(*this).At();
  xvplat::File* file = xvio::MappedRecord(m_State)->m_File;
  bool through = n >= kWriteThroughBytes;
  // Mapped and plain file streams copy with a guard or by a system call, so a fault in the view
  // comes back as their failure; other sources would copy into the view unguarded.
  bool safeReader = dynamic_cast<DMappedFile*>(source) != nullptr || dynamic_cast<DReadWriteFile*>(source) != nullptr;
  if (!through && safeReader) return source->Read(at, n);
  if (MakeStaging(m_Staging) == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  for (uint32_t done = 0; done < n;) {
    uint32_t step = std::min(kStagingBytes, n - done);
    int64_t result = source->Read(m_Staging, step);
    if (result < 0) return result;
    uint32_t written = 0;
    // A positioned write would not fault where the file was cut short (see WriteThrough), also
    // not by the source's Read just now.
    int64_t end = m_CurPos + done + step;
    bool stored = through ? FileReaches(end) && xvplat::FileWriteAt(file, static_cast<uint64_t>(end - step), m_Staging,
                                                                    step, &written)
                          : xvplat::GuardedCopy(at + done, m_Staging, step);
    if (!stored) return XVIOFailure(XVIO_E_WRITE_FAULT);
    done += step;
  }
  return n;
}

int64_t DMappedFile::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  int64_t check = xvio::CheckMappedOpen(m_State, XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  if (source == nullptr) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
  // Reading from this very stream would move the position the copy writes at.
  if (source == this) return XVIOFailure(XVIO_E_UNSUPPORTED);
  if (count <= 0) return 0;
  MappedFileWindow window(*this);
  window.Refresh();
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
    result = window.Map();
    if (result < 0) break;
    if (m_ViewLeft == 0) {
      result = XVIOCodePair(XVIO_E_INTERNAL, XVIO_E_CRITICAL);
      break;
    }
    // From another mapped file the system copies all that is left at once: the positions and the
    // window end up where the window-sized chunks would have left them.
    int64_t copied = 0;
    if (count >= kWriteThroughBytes && CopyFileRange(source, count, &copied)) {
      result = copied >= 0 ? window.StepOn(count) : copied;
      if (result < 0) break;
      total += count;
      break;
    }
    uint32_t n = count < m_ViewLeft ? static_cast<uint32_t>(count) : m_ViewLeft;
    result = ReadSourceIntoView(source, n);
    if (result >= 0) result = window.StepOn(n);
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
