// DMappedFile, moving data: window placement and views, Seek, Read, Write, CopyFrom, and growing
// and collapsing the mapping.
#include <algorithm>

#include "errors/system_result.h"
#include "io/mappedfile_state.h"
#include "platform/platform.h"
#include "xvbase/mappedfile.h"
#include "xvbase/system.h"

namespace {

// Views are not read in when mapped: the kernel's fault-around maps runs of cached pages per
// fault, which measured faster for sequential transfers than populating the whole view.
constexpr bool kPrefaultViews = false;

int64_t Granularity() { return os_AllocationGranuality; }

}  // namespace

int64_t DMappedFile::GetMapStart(int64_t pos) const {
  if (m_State == nullptr) return 0;
  int64_t start = pos / Granularity() * Granularity();
  if (m_State->m_TotalSize - start > Granularity()) return start;
  return start > 0 ? start - Granularity() : start;
}

void DMappedFile::UnMapView() {
  if (m_View == nullptr) return;
  xvplat::UnmapView(m_View, m_MappedSize);
  m_View = nullptr;
  m_MappedSize = 0;
}

void DMappedFile::PlaceWindow(int64_t pos) {
  int64_t start = GetMapStart(pos);
  int64_t total = m_State != nullptr ? m_State->m_TotalSize : 0;
  uint32_t size = XVIOClampCount(std::min<int64_t>(m_WindowSize, total - start));
  if (m_View != nullptr && (start != m_ViewStart || size != m_MappedSize)) UnMapView();
  m_ViewStart = start;
  m_ViewSize = size;
  m_ViewLeft = XVIOClampCount(static_cast<int64_t>(size) - (pos - start));
  if (m_State != nullptr) m_ViewGeneration = State()->m_Generation;
}

void DMappedFile::DropStaleView() {
  MappedFileState* state = State();
  if (m_ViewGeneration == state->m_Generation) return;
  UnMapView();
  if (m_CurPos > state->m_DataSize) m_CurPos = state->m_DataSize;
  PlaceWindow(m_CurPos);
}

int64_t DMappedFile::MapViewAt(int64_t pos) {
  if (!IsOpen()) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  MappedFileState* state = State();
  int64_t start = GetMapStart(pos);
  uint32_t size = XVIOClampCount(std::min<int64_t>(m_WindowSize, state->m_TotalSize - start));
  void* view = xvplat::MappingView(state->m_Mapping, static_cast<uint64_t>(start), size, kPrefaultViews);
  if (view == nullptr) return XVIOCodePair(xv::LastSystemResult(), XVIO_E_FAILURE);
  m_View = static_cast<unsigned char*>(view);
  m_MappedSize = size;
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

int64_t DMappedFile::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  // The source is read straight into the view, so the view has to be writable.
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
    uint32_t n = count < m_ViewLeft ? static_cast<uint32_t>(count) : m_ViewLeft;
    result = source->Read(m_View + (m_ViewSize - m_ViewLeft), n);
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
  UnMapView();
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
  return 0;
}
