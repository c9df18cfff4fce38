/// @file
/// DReadWriteFile: a stream over a plain file.
#ifndef XVBASE_FILESTREAM_H
#define XVBASE_FILESTREAM_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/stream.h"
#include "xvbase/wintypes.h"

struct FileState;

/// A stream over a disk file without buffering: every Read and Write goes straight to the system
/// as positioned transfers of at most 1 GiB each, at this object's own position, and returns when
/// they are complete; Seek costs no system call. Clones share the open file and its known size,
/// each with its own position. The data size is the file's size when opened, then kept by Write
/// and SetNewSize (not read again); the total size equals it.
///
/// Failures: XVIO_E_NOT_INITIALISED when the stream is not open; XVIO_E_ACCESS_MODE for a Read
/// without read or a Write without write access; XVIO_E_TOO_LARGE (lower half: the bytes
/// available) for a read beyond the data size, which reads nothing; the operating-system code
/// with the bytes moved so far in the lower half when a transfer fails, and XVIO_E_FAILURE with
/// them when it stops short. The position advances by every byte moved, also when the transfer
/// then fails.
class XVBASE_API DReadWriteFile : public XVIO {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DReadWriteFile();
  /// The last owner of the record closes the file and deletes the record.
  ~DReadWriteFile() override;

  /// Opening, reopening and renaming the file, the same for DMappedFile (xvbase/mappedfile.h),
  /// which maps the file once it is open. Narrow names are UTF-8 bytes; wide names are UTF-16 and
  /// are converted to UTF-8. The share mode is accepted but not enforced: other openers are not
  /// kept out. New files get mode 0666 filtered by the umask.
  ///
  /// Create closes what was open and opens the file. creationDisposition is CREATE_NEW,
  /// CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS or TRUNCATE_EXISTING; accessFlags is masked to read
  /// and write, and write adds read; flagsAndAttributes may hold FILE_FLAG_DELETE_ON_CLOSE. The
  /// result is the file's size, position 0. Fails with XVIO_E_ACCESS_MODE without either right,
  /// XVIO_E_OUT_OF_MEMORY when the record cannot be allocated, or the code pair (operating-system
  /// code, XVIO_E_INIT_FAILED) when the file cannot be opened or measured (also for a null name, or
  /// a wide name that has no UTF-8 form); the stream is closed after a failure.
  ///
  /// ReopenFileForWriting and ReopenFileForReading reopen the file (the caller names it again,
  /// OPEN_EXISTING) with read and write access, or read access only. 0 when the stream already has
  /// that access (nothing changes); otherwise the file's size at position 0. When the new open
  /// fails and the previous one can be restored, the result is the code pair (XVIO_E_ACCESS_MODE,
  /// operating-system code of the failure); when the restoring open fails too, its failure; the
  /// stream is then closed.
  ///
  /// RenameOpenedFile closes the file, renames it (an existing newName is not replaced) and opens it
  /// again under newName with the same access: the file's size at position 0. When the rename fails
  /// the file is opened again under existingName, and the result is the code pair (operating-system
  /// code of the rename, XVIO_E_ACCESS_MODE), or the reopen's failure, the stream being closed.
  ///
  /// All of them fail with XVIO_E_NOT_INITIALISED on a stream that is not open, Create excepted.
  ///@{
  int64_t Create(const char* name, uint32_t creationDisposition, uint32_t accessFlags, uint32_t shareMode,
                 uint32_t flagsAndAttributes);
  int64_t Create(const unsigned short* name, uint32_t creationDisposition, uint32_t accessFlags,
                 uint32_t shareMode, uint32_t flagsAndAttributes);
  int64_t ReopenFileForWriting(const char* name);
  int64_t ReopenFileForWriting(const unsigned short* name);
  int64_t ReopenFileForReading(const char* name);
  int64_t ReopenFileForReading(const unsigned short* name);
  int64_t RenameOpenedFile(const char* existingName, const char* newName);
  int64_t RenameOpenedFile(const unsigned short* existingName, const unsigned short* newName);
  ///@}

  /// 1 while the file is open, else 0.
  int32_t IsInited() const;

  int64_t GetTotalSize() const override;
  int64_t GetDataSize() const override;
  uint32_t GetAccessFlags() const override;
  int64_t Seek(int32_t mode, int64_t offset) override;
  int64_t Read(void* buffer, uint32_t count) override;
  /// Writes anywhere up to the data size and extends the file; the data size grows only when
  /// every byte is written.
  int64_t Write(const void* buffer, uint32_t count) override;
  /// Copies through a buffer of its own in steps of at most 4096 bytes. After a failure this
  /// stream's position stays after the last byte written.
  int64_t CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) override;
  /// Cuts or extends the file on disk (extension reads as zeros); a position beyond is pulled
  /// back. The operating-system code on failure (also for a file opened read only), nothing
  /// changed.
  int64_t SetNewSize(int64_t size) override;
  /// The data size: nothing is reserved.
  int64_t Collapse() override;
  /// Nothing is kept for speed: 0.
  int64_t FreeTempBuffers() override;
  /// Closes the file for every clone; 1 when a file was closed, else 0.
  int64_t Close() override;
  XVIO_InternalType GetType() const override;
  /// Needs a record (a closed one will do).
  XVIO* GetClonedIO(int64_t* info) override;

 protected:
  /// Completes an open whose file the record already holds: reads the file's size into the
  /// record (the data and total size) and sets the position to 0. On failure the stream is
  /// closed and the result is the code pair (operating-system code, XVIO_E_INIT_FAILED).
  int64_t Create();

 private:
  FileState* State() const;
  int64_t CheckOpen(uint32_t access) const;
  /// The open behind the narrow and wide forms, the reopens and the rename; a null path fails
  /// with pathError, the system error met while converting a wide name.
  int64_t Open(const char* path, int32_t pathError, uint32_t creationDisposition, uint32_t accessFlags,
               uint32_t shareMode, uint32_t flagsAndAttributes);
};

#endif
