// DMappedFile, the mapping's life: the mapping made for the open file, grown, cut back to the
// data and released with the file, and the views that windows are cut from. Opening
// (mappedfile.cpp) and the transfers (mappedfile_transfer.cpp) call these; nothing else makes,
// replaces or drops a mapping or a view.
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

// The larger view that windows are cut from. A window of its own (128 KiB) costs an mmap and an
// munmap with its TLB flush every other 64 KiB call; one view per 8 MiB measured as fast as
// read(2) and pwrite for such calls.
constexpr uint32_t kBlockBytes = 8u << 20;

int64_t Granularity() { return os_AllocationGranuality; }

}  // namespace

// ---- The mapping ----------------------------------------------------------------------------

int64_t DMappedFile::Create() {
  MappedFileState* state = State();
  if (state == nullptr || state->m_File == nullptr) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  uint64_t size = 0;
  if (!xvplat::FileGetSize(state->m_File, &size)) {
    int32_t error = xv::LastSystemResult();
    Close();
    return XVIOCodePair(error, XVIO_E_INIT_FAILED);
  }
  bool writable = (state->m_AccessFlags & XVIO_ACCESS_WRITE) != 0;
  state->m_DataSize = static_cast<int64_t>(size);
  state->m_ViewAccess = writable ? FILE_MAP_WRITE : FILE_MAP_READ;
  state->m_Protection = writable ? PAGE_READWRITE : PAGE_READONLY;
  // An empty file opened read only has nothing to map, and fails here.
  uint64_t length = (!writable || size > 0) ? size : static_cast<uint64_t>(Granularity());
  int64_t mapped = MapLength(length, 0);
  if (mapped < 0) return mapped;
  ++state->m_FileEpoch;
  UnMapView();
  m_CurPos = 0;
  PlaceWindow(0);
  return state->m_DataSize;
}

int64_t DMappedFile::MapLength(uint64_t length, int64_t fallback) {
  MappedFileState* state = State();
  bool writable = (state->m_AccessFlags & XVIO_ACCESS_WRITE) != 0;
  int32_t firstError = 0;
  int64_t mapped = static_cast<int64_t>(length);
  state->m_Mapping = xvplat::MappingCreate(state->m_File, length, writable);
  if (state->m_Mapping == nullptr) {
    firstError = xv::LastSystemResult();
    if (fallback > 0) state->m_Mapping = xvplat::MappingCreate(state->m_File, static_cast<uint64_t>(fallback), writable);
    if (state->m_Mapping == nullptr) {
      int32_t error = fallback > 0 ? xv::LastSystemResult() : firstError;
      Close();
      return XVIOCodePair(error, XVIO_E_CRITICAL);
    }
    mapped = fallback;
  }
  ++state->m_Generation;
  state->m_TotalSize = mapped;
  m_ViewSize = XVIOClampCount(std::min<int64_t>(m_WindowSize, mapped - m_ViewStart));
  m_ViewLeft = XVIOClampCount(static_cast<int64_t>(m_ViewSize) - (m_CurPos - m_ViewStart));
  m_ViewGeneration = state->m_Generation;
  return firstError != 0 ? XVIOCodePair(firstError, XVIO_E_CRITICAL) : 0;
}

bool DMappedFile::DropMapping() {
  MappedFileState* state = State();
  // The larger view stays: it shows the same file, which growth only lengthens.
  m_View = nullptr;
  if (state->m_Mapping == nullptr) return false;
  xvplat::MappingClose(state->m_Mapping);
  state->m_Mapping = nullptr;
  ++state->m_Generation;
  return true;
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
    // What the views wrote reaches the file before the file is cut back under them.
    xvplat::FileFlush(state->m_File);
    SetEOF(state->m_DataSize);
    // An empty stream cannot be mapped and gets its old length back.
    int64_t mapped = MapLength(static_cast<uint64_t>(state->m_DataSize), old);
    if (mapped < 0 && !IsOpen()) return mapped;
  }
  FreeTempBuffers();
  return state->m_TotalSize;
}

void DMappedFile::SetEOF(int64_t size) {
  MappedFileState* state = State();
  if (state != nullptr && state->m_File != nullptr) xvplat::FileSetSize(state->m_File, static_cast<uint64_t>(size));
}

int64_t DMappedFile::Close() {
  int64_t released = m_View != nullptr ? 1 : 0;
  DMappedFile::FreeTempBuffers();
  m_CurPos = 0;
  m_ViewStart = 0;
  m_ViewSize = 0;
  m_ViewLeft = 0;
  MappedFileState* state = State();
  if (state == nullptr) return 0;
  if (DropMapping()) ++released;
  if (state->m_File != nullptr) {
    // The granularity surplus of a grown mapping never stays in the file.
    if (state->m_AccessFlags & XVIO_ACCESS_WRITE) SetEOF(state->m_DataSize);
    xvplat::FileClose(state->m_File);
    state->m_File = nullptr;
    ++released;
  }
  state->m_TotalSize = 0;
  state->m_DataSize = 0;
  state->m_AccessFlags = 0;
  state->m_ViewAccess = 0;
  state->m_Protection = 0;
  ++state->m_Generation;
  ++state->m_FileEpoch;
  return released;
}

// ---- Views ----------------------------------------------------------------------------------

int64_t DMappedFile::GetMapStart(int64_t pos) const {
  if (m_State == nullptr) return 0;
  int64_t start = pos / Granularity() * Granularity();
  if (m_State->m_TotalSize - start > Granularity()) return start;
  return start > 0 ? start - Granularity() : start;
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

void DMappedFile::UnMapView() {
  m_View = nullptr;
  if (m_Block == nullptr) return;
  xvplat::UnmapView(m_Block, m_BlockSize);
  m_Block = nullptr;
  m_BlockStart = 0;
  m_BlockSize = 0;
}

int64_t DMappedFile::FreeTempBuffers() {
  UnMapView();
  MKfree(m_Staging);
  m_Staging = nullptr;
  return 0;
}
