/// @file
/// DMappedFile: a stream over a disk file read and written through a moving mapped window.
#ifndef XVBASE_MAPPEDFILE_H
#define XVBASE_MAPPEDFILE_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/stream.h"
#include "xvbase/wintypes.h"

/// Failure codes of the mapped file stream beyond those every stream shares.
constexpr int32_t XVIO_E_CRITICAL = XVMakeResult(SEV_FAILURE, FAC_IO, ERR_CRITICAL_FAILURE);  ///< 0xC202000D
constexpr int32_t XVIO_E_INTERNAL = XVMakeResult(SEV_ERROR, FAC_IO, ERR_INTERNAL);            ///< 0x82020011

struct MappedFileState;
class MappedFileWindow;

/// A stream over a file reached through a window of at most m_WindowSize bytes (two allocation
/// granularities) that moves along with the position. The window's view is cut from one larger
/// view of the file (8 MiB, aligned to its size) that successive windows reuse, so that a
/// sequential transfer maps the file once per 8 MiB rather than once per window; growth keeps it,
/// and Collapse, Close, FreeTempBuffers and the destructor unmap it. Views are mapped lazily, by the
/// first transfer after the window moved. Writing past the end grows the file mapping, and the
/// file with it, in whole allocation granularities; Collapse and Close cut the file back to the
/// data size. Writes of a page or more go to the file by a positioned write, which costs one
/// system call where stores through a view fault on every page; the views see what they wrote at
/// once. Clones made by GetClonedIO share the open file, each with its own position and views.
///
/// Results follow XVIO. A "code pair" carries the operating-system code of the platform failure
/// in the upper half and a stream code in the lower half:
///   file cannot be opened or measured   (system, XVIO_E_INIT_FAILED)
///   mapping cannot be made              (system, XVIO_E_CRITICAL), the stream closed
///   growth fails, old mapping restored  (system, XVIO_E_CRITICAL), open, data size unchanged
///   view cannot be mapped               (system, XVIO_E_FAILURE)
/// A fault while copying between a view and the caller's buffer (the file cut short by someone
/// else, an I/O error, a bad buffer) ends Read with XVIO_E_READ_FAULT and Write with
/// XVIO_E_WRITE_FAULT; the position stays after the last whole chunk copied, and the process goes
/// on. A positioned write that fails (a bad buffer, an I/O error), or that finds the file cut
/// short below its end without growing it, ends Write with XVIO_E_WRITE_FAULT and leaves the
/// position. CopyFrom from another mapped file copies a page or more inside the system, file to
/// file; otherwise it stages what it copies in a buffer of its own and writes it by a positioned
/// write, or for less than a page by a guarded copy into the view (mapped and plain file sources
/// read into the view themselves, guarded or by a system call), so a fault ends it with
/// XVIO_E_WRITE_FAULT or the source's failure (XVIO_E_READ_FAULT for a mapped source cut short),
/// and the position is restored.
///
/// Clones notice that another clone grew, shrank, collapsed, reopened or recreated the mapping at
/// their next operation on the open file: their window loses its view and is placed again, a
/// position beyond the end moving back to the data size. After another clone's Close they fail
/// with XVIO_E_NOT_INITIALISED. Copying is refused, as for every stream.
class XVBASE_API DMappedFile : public XVIO {
 public:
  DMappedFile();
  /// Lowers the shared record's count: the last owner closes the file (cutting it to the data
  /// size) and deletes the record; any other owner only unmaps its own view.
  ~DMappedFile() override;

  /// Open, reopen and rename the file with the arguments, steps and results of DReadWriteFile's
  /// (xvbase/filestream.h), and map it: the result is the data size (the file's size). An empty
  /// file opened for writing is mapped one allocation granularity long; an empty file opened read
  /// only cannot be mapped and fails with (system, XVIO_E_CRITICAL).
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

  /// 1 when the stream is open (it has a record with a mapping), else 0.
  int32_t IsInited() const;

  int64_t GetTotalSize() const override;  ///< the length of the file mapping
  int64_t GetDataSize() const override;
  uint32_t GetAccessFlags() const override;
  /// Moves the window with the position; the view is unmapped when the window moves and mapped
  /// again by the next transfer.
  int64_t Seek(int32_t mode, int64_t offset) override;
  int64_t Read(void* buffer, uint32_t count) override;
  int64_t Write(const void* buffer, uint32_t count) override;
  /// Copies the source into the file, growing this stream first as needed. Needs write access. A
  /// stream cannot copy from itself (XVIO_E_UNSUPPORTED). On failure the position is restored.
  int64_t CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) override;
  /// Growth maps the next whole allocation granularity strictly above `size`; a smaller size only
  /// lowers the data size. A negative size fails with XVIO_E_INVALID_ARGUMENT.
  int64_t SetNewSize(int64_t size) override;
  /// Cuts the file and the mapping to the data size (an empty stream keeps its mapping); the result
  /// is the mapping's length.
  int64_t Collapse() override;
  /// Unmaps this object's views and frees its staging buffer; 0.
  int64_t FreeTempBuffers() override;
  /// Unmaps the view, drops the mapping and closes the file, cutting a writable file to the data
  /// size first; the result is the number of those released (0 to 3). Every clone loses the file.
  int64_t Close() override;
  XVIO_InternalType GetType() const override;  ///< XVIO_MappedFile
  XVIO* GetClonedIO(int64_t* info) override;

 protected:
  /// Maps the file that the record holds open: measures it, sets the access of views and makes
  /// the mapping; the result is the data size.
  int64_t Create();
  /// The offset at which the window holding `pos` begins: the granularity boundary at or below
  /// pos, one granularity earlier when at most one granularity of the mapping lies beyond it.
  int64_t GetMapStart(int64_t pos) const;
  /// Maps the view of the window holding `pos` (no view may be mapped); the result is m_ViewLeft.
  int64_t MapViewAt(int64_t pos);
  /// Unmaps the window's view and the larger view it was cut from.
  void UnMapView();
  /// Sets the end of the file at `size`; failures are ignored.
  void SetEOF(int64_t size);

  int64_t m_ViewStart;    ///< file offset of the window, a multiple of the allocation granularity
  unsigned char* m_View;  ///< the window's view (inside m_Block), or null
  uint32_t m_ViewSize;    ///< length of the window
  uint32_t m_WindowSize;  ///< largest window: twice the allocation granularity
  uint32_t m_ViewLeft;    ///< bytes of the window from the position to its end

 private:
  /// The one code that moves the window and maps its views.
  friend class MappedFileWindow;

  /// The chunked half of Read (into readInto) and Write (from writeFrom), which moves the window
  /// as the position leaves it.
  int64_t TransferInChunks(uint32_t count, unsigned char* readInto, const unsigned char* writeFrom);
  /// Write's path for writes of a page or more: one positioned write of the whole count, after
  /// which the window is placed and mapped as after a copy through it.
  int64_t WriteThrough(const void* buffer, uint32_t count);
  /// True unless the file is known to end before `end` (someone else cut it).
  bool FileReaches(int64_t end) const;
  /// Copies `count` bytes from a mapped source's file to this file at the position inside the
  /// system and advances the source (not this stream), *result the outcome; false (nothing done)
  /// when the source is of another kind, would refuse the read, or the system cannot copy between
  /// the files.
  bool CopyFileRange(XVIO* source, int64_t count, int64_t* result);
  /// Moves `n` bytes (at most the window's rest) of the source to the file at the position:
  /// through the staging buffer by a positioned write from a page on, else into the view.
  int64_t ReadSourceIntoView(XVIO* source, uint32_t n);
  int64_t RestorePosition(int64_t position, int64_t failure);
  /// Drops this object's window view and the record's mapping, leaving the file and the larger
  /// view; true when there was a mapping.
  bool DropMapping();
  /// Makes the record's mapping (it has none) `length` bytes long, or `fallback` bytes when that
  /// fails (0: no second try), and fits the window to it. 0; (system, XVIO_E_CRITICAL) of the
  /// first failure when only the fallback could be mapped; the pair of the last failure, with
  /// the stream closed, when nothing could.
  int64_t MapLength(uint64_t length, int64_t fallback);
  /// The open behind the narrow and wide forms, the reopens and the rename; a null path fails
  /// with pathError, the system error met while converting a wide name.
  int64_t Open(const char* path, int32_t pathError, uint32_t creationDisposition, uint32_t accessFlags,
               uint32_t shareMode, uint32_t flagsAndAttributes);

  unsigned char* m_Block;      ///< the larger view windows are cut from, or null
  int64_t m_BlockStart;        ///< file offset of m_Block
  uint32_t m_BlockSize;        ///< bytes m_Block maps
  uint32_t m_BlockEpoch;       ///< the record's file epoch m_Block belongs to
  uint32_t m_ViewGeneration;   ///< the record's mapping generation the window was placed for
  unsigned char* m_Staging;    ///< staging buffer: CopyFrom from sources that cannot fill a view, stalling writes
};

#endif
