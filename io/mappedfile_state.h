// The record shared by a mapped file stream and its clones: the open file and its mapping; and
// what a stream asks of its record before it works on the open file.
#ifndef XVBASE_IO_MAPPEDFILE_STATE_H
#define XVBASE_IO_MAPPEDFILE_STATE_H

#include <cstdint>

#include "platform/platform.h"
#include "xvbase/stream.h"

// Access of views and protection of mappings, with the values Windows gives them.
constexpr uint32_t FILE_MAP_WRITE = 2;
constexpr uint32_t FILE_MAP_READ = 4;
constexpr uint32_t PAGE_READONLY = 2;
constexpr uint32_t PAGE_READWRITE = 4;

struct MappedFileState : StreamState {
  XV_DECLARE_MK_NEW_DELETE

  xvplat::File* m_File = nullptr;
  xvplat::FileMapping* m_Mapping = nullptr;  // the stream is open while this is set
  uint32_t m_AccessFlags = 0;                // XVIO_ACCESS_*, write always with read
  uint32_t m_ViewAccess = 0;                 // FILE_MAP_READ when read only, else FILE_MAP_WRITE
  uint32_t m_Protection = 0;                 // PAGE_READONLY when read only, else PAGE_READWRITE
  // Raised whenever the mapping is replaced or dropped, so that clones notice that their windows
  // were placed for an old one.
  uint32_t m_Generation = 0;
  // Raised whenever the file may change under existing views (another file opened on the record,
  // the file closed or cut): views of an older epoch are unmapped. Growth keeps the epoch, since
  // it only lengthens the file the views show.
  uint32_t m_FileEpoch = 0;
};

namespace xvio {

// The record of a mapped file stream, from its m_State (null without one).
inline MappedFileState* MappedRecord(StreamState* state) { return static_cast<MappedFileState*>(state); }

// True when the stream with this record is open: the record holds a mapping.
inline bool IsMappedOpen(const StreamState* state) {
  return state != nullptr && static_cast<const MappedFileState*>(state)->m_Mapping != nullptr;
}

// 0 when the stream with this record is open with every right of `access` (XVIO_ACCESS_* bits);
// otherwise the failure that the operation wanting them returns.
inline int64_t CheckMappedOpen(const StreamState* state, uint32_t access) {
  if (!IsMappedOpen(state)) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  if ((static_cast<const MappedFileState*>(state)->m_AccessFlags & access) != access) {
    return XVIOFailure(XVIO_E_ACCESS_MODE);
  }
  return 0;
}

}  // namespace xvio

#endif
