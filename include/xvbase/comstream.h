// IStream and DIStreamBlock: COM-style streams, and the XVIO stream that reads and writes them.
#ifndef XVBASE_COMSTREAM_H
#define XVBASE_COMSTREAM_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/wintypes.h"

// Results of the stream methods beyond the common ones.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

// Origins of IStream::Seek.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// Flags of IStream::Stat: STATFLAG_NONAME leaves pwcsName null.
constexpr uint32_t STATFLAG_DEFAULT = 0;
constexpr uint32_t STATFLAG_NONAME = 1;

// Values of STATSTG::type.
constexpr uint32_t STGTY_STORAGE = 1;
constexpr uint32_t STGTY_STREAM = 2;

// A point in time: 100-nanosecond intervals since 1601-01-01 UTC, in two halves.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// What IStream::Stat reports. Streams fill what they know and zero the rest.
struct STATSTG {
  unsigned short* pwcsName;  // the stream's name, or null (always null with STATFLAG_NONAME)
  uint32_t type;             // STGTY_STREAM for a stream
  uint64_t cbSize;           // size of the stream in bytes
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  uint32_t grfMode;
  uint32_t grfLocksSupported;
  uint32_t grfStateBits;
  uint32_t reserved;
};

// A reference-counted byte stream with a seek pointer, in the shape of COM's IStream. Objects
// start with one reference; the last Release destroys the object, which is why the destructor is
// not public. Results are HRESULTs: S_OK, or a negative failure.
//   Read     copies up to cb bytes from the seek pointer and advances it; *pcbRead (when not null)
//            receives the count, which is below cb only at the end of the stream.
//   Write    copies cb bytes to the seek pointer, growing the stream, and advances it; *pcbWritten
//            (when not null) receives the count.
//   Seek     moves the seek pointer from an origin (STREAM_SEEK_*); *plibNewPosition (when not
//            null) receives the new position. Positions past the end are allowed.
//   SetSize  cuts the stream or extends it with zeros; the seek pointer stays.
//   Stat     fills *pstatstg.
//   Clone    a new stream over the same bytes with its own seek pointer, starting at this one's.
struct IStream {
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) = 0;
  virtual HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) = 0;
  virtual HRESULT SetSize(uint64_t libNewSize) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;

 protected:
  ~IStream() = default;
};

// A growable stream in memory holding a copy of `size` bytes of `data` (none when data is null),
// with the seek pointer at 0 and one reference held by the caller. Its clones share the bytes.
// It holds less than 4 GiB: writes and sizes beyond fail with STG_E_MEDIUMFULL, and a failed
// allocation with E_OUTOFMEMORY, the stream unchanged. Null when the stream cannot be allocated.
XVBASE_API IStream* SHCreateMemStream(const unsigned char* data, uint32_t size);

#endif
