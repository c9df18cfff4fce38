/// @file
/// DTempFile: a mapped file stream over a new, uniquely named temporary file, deleted on close.
#ifndef XVBASE_TEMPFILE_H
#define XVBASE_TEMPFILE_H

#include <cstdint>

#include "xvbase/dstringw.h"
#include "xvbase/export.h"
#include "xvbase/mappedfile.h"

/// A DMappedFile over a temporary file that the stream creates. The file is removed when the last
/// handle to it closes: by Close, by the destructor of the last object sharing the record, or by
/// another Create. A process that dies first leaves the file behind. Everything but Create is
/// DMappedFile's; a clone made by GetClonedIO is a DMappedFile.
class XVBASE_API DTempFile : public DMappedFile {
 public:
  DTempFile();
  ~DTempFile() override;

  /// Closes whatever is open, then creates an empty file "\<folder\>/\<ppp\>\<unique\>.tmp"
  /// with mode 0600, choosing the name by an exclusive create so that no one else can have made
  /// it, and keeps that very file open for reading and writing: whatever is later put at the name
  /// (another file, a link) is neither used nor removed. \<ppp\> is the prefix made exactly three
  /// characters long: cut (a surrogate pair at the cut stays whole), or completed from "cio" (null
  /// or empty gives "cio", "a" gives "aci"). A null or empty folder means the system's temporary
  /// folder (TMPDIR, else /tmp). fileName, when not null, is emptied and receives the file's full
  /// path on success.
  /// The result is 0 (the data size), the system code of a failed name creation in the upper half,
  /// or the failure of DMappedFile::Create; no file is left behind when it fails.
  int64_t Create(const unsigned short* prefix, const unsigned short* folder, DStringW* fileName);
};

#endif
