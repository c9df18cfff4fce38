/// @file
/// XVIO: the abstract byte stream, its 64-bit results and the state shared by clones.
#ifndef XVBASE_STREAM_H
#define XVBASE_STREAM_H

#include <cstdint>

#include "xvbase/allocator.h"
#include "xvbase/errors.h"
#include "xvbase/export.h"

// ---- 64-bit results -----------------------------------------------------------------------

/// @name 64-bit results
/// Every 64-bit stream result is a count, size or position when non-negative. When negative, its
/// upper 32 bits hold a failure code and its lower 32 bits hold 0, a byte count (bytes available,
/// or bytes moved before a transfer failed) or a second code (a "code pair"), as each operation
/// states. Test the sign of the whole value; compare XVIOCode(result) with a code.
/// @{

/// The failure result with `code` in the upper half and `low` in the lower half.
constexpr int64_t XVIOFailure(int32_t code, uint32_t low = 0) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(code)) << 32) | low);
}
/// The code pair of two failure codes: `upper` in the upper half, `lower` in the lower half.
constexpr int64_t XVIOCodePair(int32_t upper, int32_t lower) {
  return XVIOFailure(upper, static_cast<uint32_t>(lower));
}
/// The upper half: the failure code of a negative result.
constexpr int32_t XVIOCode(int64_t result) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(result) >> 32));
}
/// The lower half: a byte count or a second code.
constexpr uint32_t XVIOLow(int64_t result) { return static_cast<uint32_t>(static_cast<uint64_t>(result)); }

/// A 64-bit quantity as a 32-bit count: negative gives 0, above 0xFFFFFFFF gives 0xFFFFFFFF.
constexpr uint32_t XVIOClampCount(int64_t value) {
  return value < 0 ? 0u : value > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}
/// @}

/// @name Failure codes shared by every stream kind
/// Facility "IO subsystem".
/// @{
constexpr int32_t XVIO_E_INVALID_ARGUMENT = XVMakeResult(SEV_ERROR, FAC_IO, ERR_INVALID_ARGUMENT);  ///< 0x82020001 "Invalid argument"
constexpr int32_t XVIO_E_UNSUPPORTED = XVMakeResult(SEV_ERROR, FAC_IO, ERR_UNSUPPORTED_OPERATION);  ///< 0x82020009 "Unsupported operation"
constexpr int32_t XVIO_E_ACCESS_MODE = XVMakeResult(SEV_ERROR, FAC_IO, ERR_INVALID_ACCESS_MODE);    ///< 0x8202000A "Invalid access mode"
constexpr int32_t XVIO_E_SEEK_MODE = XVMakeResult(SEV_ERROR, FAC_IO, ERR_INVALID_SEEK_MODE);        ///< 0x8202000B "Invalid seek mode"
constexpr int32_t XVIO_E_SEEK_POS = XVMakeResult(SEV_ERROR, FAC_IO, ERR_INVALID_SEEK_POS);          ///< 0x8202000C "Invalid seek pos"
constexpr int32_t XVIO_E_NOT_INITIALISED = XVMakeResult(SEV_ERROR, FAC_IO, ERR_NOT_INITIALISED);    ///< 0x82020010 "Component not initialised"
constexpr int32_t XVIO_E_TOO_LARGE = XVMakeResult(SEV_ERROR, FAC_IO, ERR_TOO_LARGE);                ///< 0x820203EA "Too large data was requested"
constexpr int32_t XVIO_E_OUT_OF_MEMORY = XVMakeResult(SEV_FAILURE, FAC_IO, ERR_OUT_OF_MEMORY);      ///< 0xC20203E8 "Insufficient memory"
constexpr int32_t XVIO_E_FAILURE = XVMakeResult(SEV_FAILURE, FAC_IO, ERR_FAILURE);                  ///< 0xC202000E "Falure"
constexpr int32_t XVIO_E_INIT_FAILED = XVMakeResult(SEV_FAILURE, FAC_IO, ERR_INIT_FAILED);          ///< 0xC202000F "Component failed to initialise"
/// @}

/// @name Faults while copying through a view of a mapped file
/// A mapped file stream and a mapped frame buffer copy between a file's view and memory under a
/// guard; a fault there (the file cut short by someone else, an I/O error, a bad buffer) ends the
/// operation with one of these.
/// @{
constexpr int32_t XVIO_E_READ_FAULT = XVMakeResult(SEV_FAILURE, FAC_IO, ERR_IO_READ);    ///< 0xC2022710 "Unexpected error reading from file"
constexpr int32_t XVIO_E_WRITE_FAULT = XVMakeResult(SEV_FAILURE, FAC_IO, ERR_IO_WRITE);  ///< 0xC2022711 "Unexpected error writing to file"
/// @}

/// @name Access flags
/// The result of GetAccessFlags, and the access argument of the kinds' Create.
/// @{
constexpr uint32_t XVIO_ACCESS_READ = 1;   ///< the stream can be read
constexpr uint32_t XVIO_ACCESS_WRITE = 2;  ///< the stream can be written
constexpr uint32_t XVIO_ACCESS_MASK = XVIO_ACCESS_READ | XVIO_ACCESS_WRITE;  ///< both
/// @}

/// @name Seek modes
/// @{
constexpr int32_t XVIO_SEEK_BEGIN = 0;    ///< from the beginning
constexpr int32_t XVIO_SEEK_CURRENT = 1;  ///< from the current position
constexpr int32_t XVIO_SEEK_END = 2;      ///< from the data size (negative offsets reach back into the data)
/// @}

/// The stream kinds, as GetType reports them.
enum XVIO_InternalType {
  XVIO_MappedFile = 0,     ///< DMappedFile and DTempFile
  XVIO_FixedMemory = 1,    ///< DFixedMemoryBlock
  XVIO_SizedMemory = 2,    ///< DSizedMemoryBlock
  XVIO_ComStream = 3,      ///< DIStreamBlock
  XVIO_ReadWriteFile = 4,  ///< DReadWriteFile
};

// ---- The shared state record ----------------------------------------------------------------

/// What a stream has open lives in a record shared by the stream and its clones, each of which
/// keeps its own position. Kinds derive their own record and add their fields. The last stream
/// object that lets go of a record closes the storage and deletes the record.
struct XVBASE_API StreamState {
  XV_DECLARE_MK_NEW_DELETE

  StreamState();  ///< reference count and sizes 0
  virtual ~StreamState();

  int32_t m_RefCount;   ///< stream objects whose m_State points here
  int64_t m_TotalSize;  ///< storage reserved; not below m_DataSize while open
  int64_t m_DataSize;   ///< bytes in the stream
};

// ---- The stream -----------------------------------------------------------------------------

/// The abstract byte stream. Kinds answer the virtual operations below (in this order); the
/// non-virtual operations work on any kind through them. A failed operation leaves the position
/// and the sizes as they were unless the kind says otherwise. A stream is used by one thread at a
/// time, and so is a set of clones. Copying is refused: GetClonedIO makes a second object over
/// the same storage.
class XVBASE_API XVIO {
 public:
  XV_DECLARE_MK_NEW_DELETE

  XVIO();  ///< no record, position 0
  XVIO(const XVIO&) = delete;
  XVIO& operator=(const XVIO&) = delete;
  /// The last owner of a record closes the stream and deletes the record (done by each kind).
  virtual ~XVIO();

  /// This object's position. Never fails in the base.
  virtual int64_t GetCurPos() const;
  /// Size of the storage behind the stream (not below the data size); 0 when closed.
  virtual int64_t GetTotalSize() const = 0;
  /// Bytes in the stream; 0 when closed.
  virtual int64_t GetDataSize() const = 0;
  /// XVIO_ACCESS_READ / XVIO_ACCESS_WRITE; 0 when closed.
  virtual uint32_t GetAccessFlags() const = 0;
  /// Moves the position to the target of (mode, offset) by the common seek rule: mode 0 from
  /// the beginning, 1 from the position, 2 from the data size; another mode fails with
  /// XVIO_E_SEEK_MODE, a target below 0 or above the data size with XVIO_E_SEEK_POS; a stream that
  /// is not open fails first with XVIO_E_NOT_INITIALISED. The result is the new position.
  virtual int64_t Seek(int32_t mode, int64_t offset) = 0;
  /// Copies count bytes from the position into buffer and advances; the result is count.
  virtual int64_t Read(void* buffer, uint32_t count) = 0;
  /// Copies count bytes to the position, growing the stream where the kind can, and advances.
  virtual int64_t Write(const void* buffer, uint32_t count) = 0;
  /// Reads count bytes at the target of (mode, offset) and leaves the position as it was. The
  /// base seeks, reads and seeks back; a failed read wins over a failed restoring seek, which in
  /// turn is reported unless it failed only because the stream is not open.
  virtual int64_t RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset);
  /// Copies count bytes of source, from the target of (mode, offset) there, to this stream's
  /// position and advances; source's position is restored. The result is the bytes copied.
  virtual int64_t CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) = 0;
  /// Makes size the data size, growing the storage as needed; a position beyond is pulled back.
  virtual int64_t SetNewSize(int64_t size) = 0;
  /// Gives back storage reserved beyond the data size; the result is what stays reserved.
  virtual int64_t Collapse() = 0;
  /// Drops what the kind keeps only for speed; 0 or a failure.
  virtual int64_t FreeTempBuffers() = 0;
  /// Releases the storage for every clone and sets this position to 0; the result is the number
  /// of resources released (0 when nothing was open). The record stays attached.
  virtual int64_t Close() = 0;
  /// The kind (a write-behind buffer reports the kind of the stream it wraps).
  virtual XVIO_InternalType GetType() const = 0;
  /// A new object of the same kind over the same record, at position 0, owned by the caller; null
  /// on failure. info (optional) receives the data size, or XVIO_E_NOT_INITIALISED without a
  /// record, XVIO_E_OUT_OF_MEMORY when the object cannot be allocated, or the kind's failure.
  virtual XVIO* GetClonedIO(int64_t* info) = 0;
  /// 1 when size bytes of this stream from pos equal size bytes of other from otherPos, else 0;
  /// both positions are restored. A size of 0 or below gives 1 once both seeks succeed.
  virtual int32_t IsIOContentPartsEqual(int64_t size, int64_t pos, XVIO* other, int64_t otherPos);

  /// 1 for the file kinds (mapped, temporary, plain file), else 0.
  int32_t IsFileIO() const;
  /// 1 for the memory kinds, else 0.
  int32_t IsMemoryIO() const;
  /// 1 when other is not null and holds the same record (two objects without one count too).
  int32_t IsCloneOf(const XVIO* other) const;
  /// 1 when both streams hold the same data size and bytes, else 0; positions are restored.
  int32_t IsContentEqualWith(XVIO* other);

 protected:
  /// The target of (mode, offset) from this object's position within dataSize by the common seek
  /// rule, or its failure. Moves nothing.
  int64_t SeekTarget(int32_t mode, int64_t offset, int64_t dataSize) const;
  /// Moves the position to SeekTarget(mode, offset, dataSize); the new position or the failure.
  int64_t SeekWithin(int32_t mode, int64_t offset, int64_t dataSize);

  /// The kind's record, attached on first use: allocates a State (reference count 1) when this
  /// object has none. Null when the allocation fails.
  template <class State>
  State* AttachState() {
    if (m_State == nullptr) {
      State* state = new State;
      if (state == nullptr) return nullptr;
      state->m_RefCount = 1;
      m_State = state;
    }
    return static_cast<State*>(m_State);
  }
  /// Lowers the record's reference count for a destructor; true when this object was the last
  /// owner, which then closes the stream and calls DeleteState.
  bool ReleaseState();
  void DeleteState();  ///< destroys the record and forgets it

  /// The steps of GetClonedIO that every kind shares. FailClone stores failure into info and
  /// returns null. ShareStateWith gives clone this record with one more reference, stores the
  /// data size into info and returns clone.
  ///@{
  static XVIO* FailClone(int64_t* info, int64_t failure);
  XVIO* ShareStateWith(XVIO* clone, int64_t* info);
  ///@}

  StreamState* m_State;  ///< shared record, null before the first open
  int64_t m_CurPos;      ///< offset of the next byte Read or Write transfers
};

#endif
