// DMappedFile, the stream: construction, sizes and access, opening, reopening and renaming the
// file (the routine both file streams share) and clones. The mapping itself is made, grown and
// released in mappedfile_mapping.cpp, the window moved in mappedfile_window.cpp.
#include "errors/system_result.h"
#include "io/file_open.h"
#include "io/mappedfile_state.h"
#include "io/mappedfile_window.h"
#include "platform/platform.h"
#include "xvbase/mappedfile.h"
#include "xvbase/system.h"

// The window spans two granules because its start is rounded down to a granule boundary, so away
// from the end of the mapping at least one whole granule lies ahead of the position. With 64 KiB
// granules, position 70000 gives start 65536 and leaves 131072 - 4464 = 126608 bytes.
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
    // Close works on the record: it drops the mapping and, when the file was opened for writing,
    // cuts it back to the data size. It therefore has to run before DeleteState.
    Close();
    DeleteState();
  } else {
    // The record still serves other streams here, so only this stream's own view and staging
    // buffer go; the file and mapping stay open.
    DMappedFile::FreeTempBuffers();
  }
}

int32_t DMappedFile::IsInited() const { return xvio::IsMappedOpen(m_State) ? 1 : 0; }

// The mapping's length, which can exceed the data size: growing to 65536 bytes with 64 KiB
// granules maps 131072, until Collapse or Close cuts the surplus.
int64_t DMappedFile::GetTotalSize() const { return m_State != nullptr ? m_State->m_TotalSize : 0; }

int64_t DMappedFile::GetDataSize() const { return m_State != nullptr ? m_State->m_DataSize : 0; }

uint32_t DMappedFile::GetAccessFlags() const {
  return m_State != nullptr ? xvio::MappedRecord(m_State)->m_AccessFlags : 0;
}

XVIO_InternalType DMappedFile::GetType() const { return XVIO_MappedFile; }

int64_t DMappedFile::Create(const char* name, uint32_t creationDisposition, uint32_t accessFlags, uint32_t shareMode,
                            uint32_t flagsAndAttributes) {
  return xvio::CreateFileStream(*this, &DMappedFile::Open, name, creationDisposition, accessFlags, shareMode,
                                flagsAndAttributes);
}

int64_t DMappedFile::Create(const unsigned short* name, uint32_t creationDisposition, uint32_t accessFlags,
                            uint32_t shareMode, uint32_t flagsAndAttributes) {
  return xvio::CreateFileStream(*this, &DMappedFile::Open, name, creationDisposition, accessFlags, shareMode,
                                flagsAndAttributes);
}

int64_t DMappedFile::Open(const char* path, int32_t pathError, uint32_t creationDisposition, uint32_t accessFlags,
                          uint32_t shareMode, uint32_t flagsAndAttributes) {
  // The first callback supplies the record, the second maps the file through Create without
  // arguments, which fails as not initialised unless the record already holds an open file.
  return xvio::OpenFileStream(
      *this, path, pathError, creationDisposition, accessFlags, shareMode, flagsAndAttributes,
      [this] { return AttachState<MappedFileState>(); }, [this] { return Create(); });
}

int64_t DMappedFile::ReopenFileForWriting(const char* name) {
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, name, XVIO_ACCESS_MASK);
}

int64_t DMappedFile::ReopenFileForWriting(const unsigned short* name) {
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, name, XVIO_ACCESS_MASK);
}

int64_t DMappedFile::ReopenFileForReading(const char* name) {
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, name, XVIO_ACCESS_READ);
}

int64_t DMappedFile::ReopenFileForReading(const unsigned short* name) {
  return xvio::ReopenFileStream(*this, &DMappedFile::Open, name, XVIO_ACCESS_READ);
}

int64_t DMappedFile::RenameOpenedFile(const char* existingName, const char* newName) {
  return xvio::RenameFileStream(*this, &DMappedFile::Open, existingName, newName);
}

int64_t DMappedFile::RenameOpenedFile(const unsigned short* existingName, const unsigned short* newName) {
  return xvio::RenameFileStream(*this, &DMappedFile::Open, existingName, newName);
}

// A clone shares the record, and so the file, mapping and sizes, but has its own position, views
// and staging buffer. Only a record is required, not an open mapping.
XVIO* DMappedFile::GetClonedIO(int64_t* info) {
  if (m_State == nullptr) return FailClone(info, XVIOFailure(XVIO_E_NOT_INITIALISED));
  DMappedFile* clone = new DMappedFile;
  if (clone == nullptr) return FailClone(info, XVIOFailure(XVIO_E_OUT_OF_MEMORY));
  ShareStateWith(clone, info);
  // Placing the window reads the total size and generation from the record, so the state must be
  // shared first.
  MappedFileWindow(*clone).MoveTo(0);
  return clone;
}
