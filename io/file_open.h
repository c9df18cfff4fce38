// Opening, reopening and renaming the file of a file stream, written once for both kinds
// (DReadWriteFile, DMappedFile) and for narrow and wide names: the access rule, the open of the
// file into the kind's record, and the steps and results of a reopen and a rename. The kinds
// differ only in how they complete an open (measure the file, or map it), which they hand in.
#ifndef XVBASE_IO_FILE_OPEN_H
#define XVBASE_IO_FILE_OPEN_H

#include <cerrno>
#include <cstdint>
#include <type_traits>

#include "errors/system_result.h"
#include "platform/platform.h"
#include "text/wide_path.h"
#include "xvbase/stream.h"
#include "xvbase/wintypes.h"

namespace xvio {

// The stream access bits of `requested`, write bringing read with it, since a file opened for
// writing can always be read back; 0 (a refused open) when neither bit is set.
inline uint32_t FileStreamAccess(uint32_t requested) {
  uint32_t access = requested & XVIO_ACCESS_MASK;
  return (access & XVIO_ACCESS_WRITE) ? access | XVIO_ACCESS_READ : access;
}

// The system access that opens a file for the stream access flags `access`.
inline uint32_t SystemFileAccess(uint32_t access) {
  return GENERIC_READ | ((access & XVIO_ACCESS_WRITE) ? GENERIC_WRITE : 0);
}

// The error of a null narrow name, which no system opens. A wide name that could not be converted
// brings its own (xv::WidePath::Error()).
constexpr int32_t kNullNameError = EINVAL;

// A UTF-8 name as the caller gave it, in the shape of xv::WidePath.
class NarrowPath {
 public:
  explicit NarrowPath(const char* name) : m_Name(name) {}
  const char* Get() const { return m_Name; }
  int32_t Error() const { return kNullNameError; }

 private:
  const char* m_Name;
};

// The UTF-8 form of a caller's name of characters Char (char or unsigned short): Get() the bytes
// the system opens, or null, Error() then the system error number to fail with.
template <class Char>
using PathOf = std::conditional_t<std::is_same_v<Char, char>, NarrowPath, xv::WidePath>;

// Closes whatever `stream` has open and opens `path` into the kind's record: attach() returns the
// record (attached on first use, null when it cannot be allocated), complete() finishes the open
// the kind's way. A null path fails with pathError. XVIO_E_ACCESS_MODE when accessFlags has
// neither right, XVIO_E_OUT_OF_MEMORY without a record, the code pair (operating-system code,
// XVIO_E_INIT_FAILED) when the file does not open; otherwise complete()'s result.
template <class Attach, class Complete>
int64_t OpenFileStream(XVIO& stream, const char* path, int32_t pathError, uint32_t creationDisposition,
                       uint32_t accessFlags, uint32_t shareMode, uint32_t flagsAndAttributes, Attach attach,
                       Complete complete) {
  stream.Close();
  uint32_t access = FileStreamAccess(accessFlags);
  if (access == 0) return XVIOFailure(XVIO_E_ACCESS_MODE);
  auto* state = attach();
  if (state == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  if (path == nullptr) return XVIOCodePair(RC_FROM_SYSTEM(pathError), XVIO_E_INIT_FAILED);
  state->m_File =
      xvplat::FileOpen(path, SystemFileAccess(access), shareMode, creationDisposition, flagsAndAttributes);
  if (state->m_File == nullptr) return XVIOCodePair(xv::LastSystemResult(), XVIO_E_INIT_FAILED);
  state->m_AccessFlags = access;
  return complete();
}

// The kind's open: Open(path, pathError, creationDisposition, accessFlags, shareMode,
// flagsAndAttributes), as OpenFileStream does it.
template <class Stream>
using OpenMember = int64_t (Stream::*)(const char*, int32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// The kind's Create of a narrow or wide name: the name's UTF-8 form opened the kind's way. A wide
// name without one (null, an unpaired surrogate, no memory for the copy) fails with the
// conversion's error, as the system would refuse it.
template <class Stream, class Char>
int64_t CreateFileStream(Stream& stream, OpenMember<Stream> open, const Char* name, uint32_t creationDisposition,
                         uint32_t accessFlags, uint32_t shareMode, uint32_t flagsAndAttributes) {
  PathOf<Char> path(name);
  return (stream.*open)(path.Get(), path.Error(), creationDisposition, accessFlags, shareMode, flagsAndAttributes);
}

// Opens an existing file again the way a reopen or a rename does.
template <class Stream>
int64_t OpenExisting(Stream& stream, OpenMember<Stream> open, const char* path, int32_t pathError,
                     uint32_t accessFlags) {
  return (stream.*open)(path, pathError, OPEN_EXISTING, accessFlags, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
}

// Reopens the open stream's file (the caller names it again) with accessFlags: 0 when the stream
// already has the write access asked for, or lacks it as asked; otherwise the open's result.
// When the new open fails the previous access is opened again, and the result is the code pair
// (XVIO_E_ACCESS_MODE, the failure's upper half), or that open's failure when it fails too.
template <class Stream, class Char>
int64_t ReopenFileStream(Stream& stream, OpenMember<Stream> open, const Char* name, uint32_t accessFlags) {
  PathOf<Char> path(name);
  if (!stream.IsInited()) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  uint32_t previous = stream.GetAccessFlags();
  if ((previous & XVIO_ACCESS_WRITE) == (accessFlags & XVIO_ACCESS_WRITE)) return 0;
  stream.Close();
  int64_t opened = OpenExisting(stream, open, path.Get(), path.Error(), accessFlags);
  if (opened >= 0) return opened;
  int64_t restored = OpenExisting(stream, open, path.Get(), path.Error(), previous);
  if (restored < 0) return restored;
  return XVIOCodePair(XVIO_E_ACCESS_MODE, XVIOCode(opened));
}

// Closes the open stream, renames its file (never over an existing newName) and opens it under
// the new name with the same access. When the rename fails the old name is opened again, and the
// result is the code pair (the rename's operating-system code, XVIO_E_ACCESS_MODE), or that
// open's failure when it fails too. A name without a UTF-8 form fails the rename with its error.
template <class Stream, class Char>
int64_t RenameFileStream(Stream& stream, OpenMember<Stream> open, const Char* existingName, const Char* newName) {
  PathOf<Char> existingPath(existingName);
  PathOf<Char> newPath(newName);
  if (!stream.IsInited()) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  int32_t pathError = existingPath.Get() == nullptr ? existingPath.Error() : newPath.Error();
  uint32_t access = stream.GetAccessFlags();
  stream.Close();
  int32_t moveFailure = RC_FROM_SYSTEM(pathError);
  if (existingPath.Get() != nullptr && newPath.Get() != nullptr) {
    if (xvplat::FileMove(existingPath.Get(), newPath.Get(), false)) {
      return OpenExisting(stream, open, newPath.Get(), pathError, access);
    }
    moveFailure = xv::LastSystemResult();
  }
  int64_t restored = OpenExisting(stream, open, existingPath.Get(), pathError, access);
  if (restored < 0) return restored;
  return XVIOCodePair(moveFailure, XVIO_E_ACCESS_MODE);
}

}  // namespace xvio

#endif
