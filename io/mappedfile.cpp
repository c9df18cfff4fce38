// DMappedFile, opening and closing: the record, opening, reopening and renaming the file (the
// routine both file streams share), creating the mapping, Close and clones.
#include "errors/system_result.h"
#include "io/file_open.h"
#include "io/mappedfile_state.h"
#include "platform/platform.h"
#include "text/wide_path.h"
#include "xvbase/mappedfile.h"
#include "xvbase/system.h"

DMappedFile::DMappedFile()
    : m_ViewStart(0),
      m_View(nullptr),
      m_ViewSize(0),
      m_WindowSize(2 * os_AllocationGranuality),
      m_ViewLeft(0),
      m_Block(nullptr),
      m_BlockStart(0),
      m_BlockSize(0),
      m_BlockEpoch(0),
      m_ViewGeneration(0),
      m_Staging(nullptr) {}

DMappedFile::~DMappedFile() {
  if (ReleaseState()) {
    Close();
    DeleteState();
  } else {
    DMappedFile::FreeTempBuffers();
  }
}

MappedFileState* DMappedFile::State() const { return static_cast<MappedFileState*>(m_State); }

bool DMappedFile::IsOpen() const { return m_State != nullptr && State()->m_Mapping != nullptr; }

int32_t DMappedFile::IsInited() const { return IsOpen() ? 1 : 0; }

int64_t DMappedFile::GetTotalSize() const { return m_State != nullptr ? m_State->m_TotalSize : 0; }

int64_t DMappedFile::GetDataSize() const { return m_State != nullptr ? m_State->m_DataSize : 0; }

uint32_t DMappedFile::GetAccessFlags() const { return m_State != nullptr ? State()->m_AccessFlags : 0; }

XVIO_InternalType DMappedFile::GetType() const { return XVIO_MappedFile; }

int64_t DMappedFile::CheckOpen(uint32_t access) const {
  if (!IsOpen()) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  if ((State()->m_AccessFlags & access) != access) return XVIOFailure(XVIO_E_ACCESS_MODE);
  return 0;
}

void DMappedFile::SetEOF(int64_t size) {
  MappedFileState* state = State();
  if (state != nullptr && state->m_File != nullptr) xvplat::FileSetSize(state->m_File, static_cast<uint64_t>(size));
}

int64_t DMappedFile::Create(const char* name, uint32_t creationDisposition, uint32_t accessFlags, uint32_t shareMode,
                            uint32_t flagsAndAttributes) {
  return Open(name, xvio::kNullNameError, creationDisposition, accessFlags, shareMode, flagsAndAttributes);
}

// Wide names go through their UTF-8 form; one that has none (null, an unpaired surrogate, no
// memory for the copy) fails with the conversion's error, as the system would refuse it.
int64_t DMappedFile::Create(const unsigned short* name, uint32_t creationDisposition, uint32_t accessFlags,
                            uint32_t shareMode, uint32_t flagsAndAttributes) {
  xv::WidePath path(name);
  return Open(path.Get(), path.Error(), creationDisposition, accessFlags, shareMode, flagsAndAttributes);
}

int64_t DMappedFile::Open(const char* path, int32_t pathError, uint32_t creationDisposition, uint32_t accessFlags,
                          uint32_t shareMode, uint32_t flagsAndAttributes) {
  return xvio::OpenFileStream(
      *this, path, pathError, creationDisposition, accessFlags, shareMode, flagsAndAttributes,
      [this] { return AttachState<MappedFileState>(); }, [this] { return Create(); });
}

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
  state->m_TotalSize = (!writable || size > 0) ? state->m_DataSize : os_AllocationGranuality;
  state->m_Mapping = xvplat::MappingCreate(state->m_File, static_cast<uint64_t>(state->m_TotalSize), writable);
  if (state->m_Mapping == nullptr) {
    int32_t error = xv::LastSystemResult();
    Close();
    return XVIOCodePair(error, XVIO_E_CRITICAL);
  }
  ++state->m_Generation;
  ++state->m_FileEpoch;
  UnMapView();
  m_CurPos = 0;
  PlaceWindow(0);
  return state->m_DataSize;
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
  if (state->m_Mapping != nullptr) {
    xvplat::MappingClose(state->m_Mapping);
    state->m_Mapping = nullptr;
    ++released;
  }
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

int64_t DMappedFile::ReopenFileForWriting(const char* name) {
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, name, xvio::kNullNameError, XVIO_ACCESS_MASK);
}

int64_t DMappedFile::ReopenFileForReading(const char* name) {
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, name, xvio::kNullNameError, XVIO_ACCESS_READ);
}

int64_t DMappedFile::ReopenFileForWriting(const unsigned short* name) {
  xv::WidePath path(name);
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, path.Get(), path.Error(), XVIO_ACCESS_MASK);
}

int64_t DMappedFile::ReopenFileForReading(const unsigned short* name) {
  xv::WidePath path(name);
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, path.Get(), path.Error(), XVIO_ACCESS_READ);
}

int64_t DMappedFile::RenameOpenedFile(const char* existingName, const char* newName) {
  return xvio::RenameFileStream(*this, &DMappedFile::Open, existingName, newName, xvio::kNullNameError);
}

int64_t DMappedFile::RenameOpenedFile(const unsigned short* existingName, const unsigned short* newName) {
  xv::WidePath existingPath(existingName);
  xv::WidePath newPath(newName);
  int32_t error = existingPath.Get() == nullptr ? existingPath.Error() : newPath.Error();
  return xvio::RenameFileStream(*this, &DMappedFile::Open, existingPath.Get(), newPath.Get(), error);
}

XVIO* DMappedFile::GetClonedIO(int64_t* info) {
  if (m_State == nullptr) return FailClone(info, XVIOFailure(XVIO_E_NOT_INITIALISED));
  DMappedFile* clone = new DMappedFile;
  if (clone == nullptr) return FailClone(info, XVIOFailure(XVIO_E_OUT_OF_MEMORY));
  ShareStateWith(clone, info);
  clone->PlaceWindow(0);
  return clone;
}
