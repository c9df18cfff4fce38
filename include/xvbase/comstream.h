/// @file
/// IStream and DIStreamBlock: COM-style streams, and the XVIO stream that reads and writes them.
#ifndef XVBASE_COMSTREAM_H
#define XVBASE_COMSTREAM_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/stream.h"
#include "xvbase/wintypes.h"

/// @name Results of the stream methods beyond the common ones
/// @{
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);  ///< a function not valid here (a bad seek origin)
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);   ///< a null pointer argument
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);       ///< no room for the bytes
/// @}

/// @name Origins of IStream::Seek
/// @{
constexpr uint32_t STREAM_SEEK_SET = 0;  ///< from the beginning
constexpr uint32_t STREAM_SEEK_CUR = 1;  ///< from the seek pointer
constexpr uint32_t STREAM_SEEK_END = 2;  ///< from the end
/// @}

/// @name Flags of IStream::Stat
/// @{
constexpr uint32_t STATFLAG_DEFAULT = 0;  ///< report the name where there is one
constexpr uint32_t STATFLAG_NONAME = 1;   ///< leave pwcsName null
/// @}

/// @name Values of STATSTG::type
/// @{
constexpr uint32_t STGTY_STORAGE = 1;  ///< a storage
constexpr uint32_t STGTY_STREAM = 2;   ///< a stream
/// @}

/// A point in time: 100-nanosecond intervals since 1601-01-01 UTC, in two halves.
struct FILETIME {
  uint32_t dwLowDateTime;   ///< the low 32 bits
  uint32_t dwHighDateTime;  ///< the high 32 bits
};

/// What IStream::Stat reports. Streams fill what they know and zero the rest.
struct STATSTG {
  unsigned short* pwcsName;  ///< the stream's name, or null (always null with STATFLAG_NONAME)
  uint32_t type;             ///< STGTY_STREAM for a stream
  uint64_t cbSize;           ///< size of the stream in bytes
  FILETIME mtime;               ///< time of the last change
  FILETIME ctime;               ///< time of creation
  FILETIME atime;               ///< time of the last access
  uint32_t grfMode;             ///< the mode the stream was opened with
  uint32_t grfLocksSupported;   ///< the region locks the stream supports
  uint32_t grfStateBits;        ///< state bits
  uint32_t reserved;            ///< 0
};

/// A reference-counted byte stream with a seek pointer, in the shape of COM's IStream. Objects
/// start with one reference; the last Release destroys the object, which is why the destructor is
/// not public. Results are HRESULTs: S_OK, or a negative failure.
struct IStream {
  virtual uint32_t AddRef() = 0;   ///< adds a reference; the result is the new count
  virtual uint32_t Release() = 0;  ///< drops a reference, destroying the object with the last
  /// Copies up to cb bytes from the seek pointer and advances it; *pcbRead (when not null)
  /// receives the count, which is below cb only at the end of the stream.
  virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) = 0;
  /// Copies cb bytes to the seek pointer, growing the stream, and advances it; *pcbWritten
  /// (when not null) receives the count.
  virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) = 0;
  /// Moves the seek pointer from an origin (STREAM_SEEK_*); *plibNewPosition (when not null)
  /// receives the new position. Positions past the end are allowed.
  virtual HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) = 0;
  /// Cuts the stream or extends it with zeros; the seek pointer stays.
  virtual HRESULT SetSize(uint64_t libNewSize) = 0;
  /// Fills *pstatstg.
  virtual HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) = 0;
  /// A new stream over the same bytes with its own seek pointer, starting at this one's.
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};

/// A growable stream in memory holding a copy of `size` bytes of `data` (none when data is null),
/// with the seek pointer at 0 and one reference held by the caller. Its clones share the bytes.
/// It holds less than 4 GiB: writes and sizes beyond fail with STG_E_MEDIUMFULL, and a failed
/// allocation with E_OUTOFMEMORY, the stream unchanged. Null when the stream cannot be allocated.
XVBASE_API IStream* SHCreateMemStream(const unsigned char* data, uint32_t size);

/// The XVIO stream over a caller's IStream. It holds one reference to the stream, keeps the
/// stream's seek pointer equal to its own position, and checks positions and sizes against the
/// size it learned when it was opened and the sizes it set since. It has no shared record: a
/// clone is a second adapter over IStream::Clone. Every Read and Write goes to the stream, in calls
/// of at most 0x40000000 bytes. GetType is XVIO_ComStream.
///
/// A failing IStream method gives its HRESULT in the upper half of the result; for Read and Write
/// the lower half holds the bytes moved, and the position has advanced by them. A successful call
/// that moves nothing while bytes remain gives XVIO_E_FAILURE with the bytes moved.
///
/// Derived classes may gather bytes for the stream in m_WriteBuffer (m_WritePending, m_WriteCount,
/// m_WritePos): every operation but Collapse and the size getters first writes them out
/// (FlushWriteBuffer) and fails with the flush's failure without doing its own work.
class XVBASE_API DIStreamBlock : public XVIO {
 public:
  DIStreamBlock();
  ~DIStreamBlock() override;  ///< Close

  /// Closes whatever is open and opens the adapter on `stream` with access masked to
  /// XVIO_ACCESS_READ | XVIO_ACCESS_WRITE (write does not add read). The position is the stream's
  /// seek pointer, the sizes its Stat size; the result is that size. Fails with XVIO_E_ACCESS_MODE
  /// when no access bit is given, XVIO_E_INIT_FAILED for a null stream, or the HRESULT of a failed
  /// Stat or Seek, the reference given back.
  int64_t Create(IStream* stream, uint32_t access);

  int64_t GetTotalSize() const override;  ///< the size when opened
  int64_t GetDataSize() const override;   ///< the size when opened or last set
  uint32_t GetAccessFlags() const override;
  int64_t Seek(int32_t mode, int64_t offset) override;
  int64_t Read(void* buffer, uint32_t count) override;
  int64_t Write(const void* buffer, uint32_t count) override;
  /// A failed restoring seek wins over a failed read.
  int64_t RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) override;
  /// Copies through one buffer of at most 16384 bytes; on failure this adapter's position comes
  /// back too. A stream cannot copy from itself (XVIO_E_UNSUPPORTED).
  int64_t CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) override;
  /// IStream::SetSize; a negative size fails with XVIO_E_INVALID_ARGUMENT. The total size stays.
  int64_t SetNewSize(int64_t size) override;
  int64_t Collapse() override;  ///< the data size; nothing else
  /// Writes out pending bytes and frees the write buffer; the flush's result.
  int64_t FreeTempBuffers() override;
  /// Writes out pending bytes (ignoring failures; without a stream they are dropped), frees the
  /// buffer and releases the stream; the result is the number of those released (0 to 2).
  int64_t Close() override;
  XVIO_InternalType GetType() const override;
  /// A new adapter over IStream::Clone, starting at the clone's seek pointer (this position).
  XVIO* GetClonedIO(int64_t* info) override;

 protected:
  /// Writes the pending bytes at m_WritePos: 0 when none are pending, XVIO_E_NOT_INITIALISED
  /// without a stream (the bytes stay pending), else the result of that Seek and Write.
  int64_t FlushWriteBuffer();

  IStream* m_Stream;               ///< held with one reference; null while closed
  unsigned char* m_WriteBuffer;    ///< a derived class's write-behind buffer, freed here
  unsigned char* m_WriteCursor;    ///< cleared whenever m_WriteBuffer is freed
  uint32_t m_WriteBufferSize;      ///< capacity meant for m_WriteBuffer: 16384
  int32_t m_WritePending;          ///< nonzero while m_WriteBuffer holds unwritten bytes
  uint32_t m_WriteCount;           ///< how many
  int64_t m_WritePos;              ///< where they belong
  int64_t m_TotalSize;             ///< the size when opened
  int64_t m_DataSize;              ///< the size when opened or last set
  uint32_t m_AccessFlags;          ///< the access given to Create; 0 while closed

 private:
  int64_t CheckOpen(uint32_t access) const;
  /// The call loop of Read (into readInto) and Write (from writeFrom).
  int64_t Transfer(uint32_t count, unsigned char* readInto, const unsigned char* writeFrom);
};

#endif
