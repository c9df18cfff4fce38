// DMappedFile, the mapping's life: the mapping made for the open file, grown, cut back to the
// data and released with the file. Opening (mappedfile.cpp) and the transfers
// (mappedfile_transfer.cpp) call these; nothing else makes, replaces or drops a mapping. The
// window follows through MappedFileWindow (mappedfile_window.cpp).
#include "errors/system_result.h"
#include "io/mappedfile_state.h"
#include "io/mappedfile_window.h"
#include "platform/platform.h"
#include "xvbase/mappedfile.h"
#include "xvbase/system.h"

namespace {

int64_t Granularity() { return os_AllocationGranuality; }

}  // namespace

int64_t DMappedFile::Create() {
  MappedFileState* state = xvio::MappedRecord(m_State);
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
  MappedFileWindow window(*this);
  window.Unmap();
  window.MoveTo(0);
  return state->m_DataSize;
}

int64_t DMappedFile::MapLength(uint64_t length, int64_t fallback) {
  MappedFileState* state = xvio::MappedRecord(m_State);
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
  MappedFileWindow(*this).Fit();
  return firstError != 0 ? XVIOCodePair(firstError, XVIO_E_CRITICAL) : 0;
}

bool DMappedFile::DropMapping() {
  MappedFileState* state = xvio::MappedRecord(m_State);
  // The larger view stays: it shows the same file, which growth only lengthens.
  MappedFileWindow(*this).DropView();
  if (state->m_Mapping == nullptr) return false;
  xvplat::MappingClose(state->m_Mapping);
  state->m_Mapping = nullptr;
  ++state->m_Generation;
  return true;
}

int64_t DMappedFile::SetNewSize(int64_t size) {
  int64_t check = xvio::CheckMappedOpen(m_State, XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  if (size < 0) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
  MappedFileWindow window(*this);
  window.Refresh();
  MappedFileState* state = xvio::MappedRecord(m_State);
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
    window.Accept();
  }
  state->m_DataSize = size;
  if (m_CurPos > size) return Seek(XVIO_SEEK_BEGIN, size);
  window.Fit();
  return size;
}

int64_t DMappedFile::Collapse() {
  int64_t check = xvio::CheckMappedOpen(m_State, XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  MappedFileWindow(*this).Refresh();
  MappedFileState* state = xvio::MappedRecord(m_State);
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
    if (mapped < 0 && !xvio::IsMappedOpen(m_State)) return mapped;
  }
  FreeTempBuffers();
  return state->m_TotalSize;
}

void DMappedFile::SetEOF(int64_t size) {
  MappedFileState* state = xvio::MappedRecord(m_State);
  if (state != nullptr && state->m_File != nullptr) xvplat::FileSetSize(state->m_File, static_cast<uint64_t>(size));
}

int64_t DMappedFile::Close() {
  int64_t released = m_View != nullptr ? 1 : 0;
  DMappedFile::FreeTempBuffers();
  MappedFileWindow(*this).Clear();
  MappedFileState* state = xvio::MappedRecord(m_State);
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
