/// @file
/// Memory streams: fixed and growable memory blocks.
#ifndef XVBASE_MEMSTREAM_H
#define XVBASE_MEMSTREAM_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/stream.h"

struct MemoryBlockState;

/// What both memory kinds share: a block in a shared record, read with one memory copy. A
/// memory stream is open while its record holds a block. Reads fail with XVIO_E_NOT_INITIALISED
/// when closed, XVIO_E_ACCESS_MODE without read access, XVIO_E_TOO_LARGE (lower half: the bytes
/// available) when fewer than count bytes lie between the start and the data size; a failed read
/// copies nothing and leaves the position.
class XVBASE_API DMemoryBlock : public XVIO {
 public:
  XV_DECLARE_MK_NEW_DELETE

  /// The record's sizes and access flags; 0 without a record.
  ///@{
  int64_t GetTotalSize() const override;
  int64_t GetDataSize() const override;
  uint32_t GetAccessFlags() const override;
  ///@}
  int64_t Seek(int32_t mode, int64_t offset) override;
  int64_t Read(void* buffer, uint32_t count) override;
  /// Copies straight out of the block; the position never moves.
  int64_t RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) override;
  /// Nothing is kept for speed: 0.
  int64_t FreeTempBuffers() override;

  /// The first byte of the block while open, else null.
  unsigned char* GetDataPtr();

 protected:
  DMemoryBlock() = default;

  MemoryBlockState* State() const;  ///< the record, or null
  /// 0 when the block is open and has the rights in `access`, else the failure.
  int64_t CheckOpen(uint32_t access) const;
  /// Drops the block from the record (sizes and flags 0) and sets this position to 0; returns
  /// the block that was open, or null.
  unsigned char* DetachBlock();
  /// The bytes between the position and the data size, as a failure when fewer than count:
  /// XVIO_E_TOO_LARGE with the clamped count available; 0 when count bytes fit.
  int64_t CheckFits(int64_t count) const;
  /// The last steps of a write: copies count bytes to the position and advances.
  int64_t WriteAtPosition(const void* buffer, uint32_t count);
  /// The last steps of CopyFrom: reads count bytes of source straight into the block at the
  /// position and advances.
  int64_t CopyAtPosition(XVIO* source, int32_t mode, int64_t offset, int64_t count);
};

/// A stream over a block that the caller owns and keeps valid while the stream or a clone of it
/// is open. The block is used in place: never copied, grown or freed. Writes and copies stay
/// within it (XVIO_E_TOO_LARGE with the bytes available when they would not fit) and need write
/// access (XVIO_E_ACCESS_MODE).
class XVBASE_API DFixedMemoryBlock : public DMemoryBlock {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DFixedMemoryBlock();
  /// The last owner of the record forgets the block (it is the caller's) and deletes the record.
  ~DFixedMemoryBlock() override;

  /// Closes what was open, then opens over size bytes at data with access masked to read and
  /// write (write does not add read). Fails with XVIO_E_ACCESS_MODE without either right,
  /// XVIO_E_INIT_FAILED for a null block or a size of 0, XVIO_E_OUT_OF_MEMORY when the record
  /// cannot be allocated; the stream is closed after a failure. The result is size.
  int64_t Create(const void* data, uint32_t size, uint32_t access);

  int64_t Write(const void* buffer, uint32_t count) override;
  int64_t CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) override;
  /// A fixed block cannot change size: always XVIO_E_UNSUPPORTED.
  int64_t SetNewSize(int64_t size) override;
  /// The data size; XVIO_E_NOT_INITIALISED without a record.
  int64_t Collapse() override;
  /// Forgets the block for every clone; 1 when a block was dropped, else 0.
  int64_t Close() override;
  XVIO_InternalType GetType() const override;
  XVIO* GetClonedIO(int64_t* info) override;
};

/// A stream over a block of its own from the library's allocator that grows as data is written.
/// The reserve (total size) grows by the granularity rule: a positive granularity rounds every
/// reserve up to its multiple; -1 to -4 grow proportionally (the reserve goes to 8192 from at most
/// 4096, then by 1/1, 1/2, 1/3 or 1/4 of itself), so that appends cost a logarithmic number of
/// reallocations. Shrinking never reallocates; Collapse gives the reserve back. The block has read
/// and write access while open. Bytes that growth adds have unspecified contents.
class XVBASE_API DSizedMemoryBlock : public DMemoryBlock {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DSizedMemoryBlock();
  /// The last owner of the record frees the block and deletes the record.
  ~DSizedMemoryBlock() override;

  /// Closes what was open and allocates a block holding size bytes of data (unspecified), with a
  /// reserve of size bytes (4096, or a positive granularity, when size is 0) rounded up to a
  /// positive granularity. A granularity of 0 means -2 and one below -4 means -4. Fails with
  /// XVIO_E_OUT_OF_MEMORY when the record cannot be allocated, or with the bytes asked in the
  /// lower half when the block cannot (the stream is then closed). The result is size.
  int64_t Create(uint32_t size, int32_t granularity);

  /// Grows the block first when the bytes do not fit; a failed growth is the result.
  int64_t Write(const void* buffer, uint32_t count) override;
  /// Grows like Write, then reads source straight into the block. When the source fails, its
  /// failure is the result and the data size and position are as they were (the reserve may
  /// have grown).
  int64_t CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) override;
  /// Within the reserve only the data size changes (and a position beyond is pulled back).
  /// Beyond it the block is reallocated to a new reserve; failure gives the code pair
  /// (XVIO_E_OUT_OF_MEMORY, operating-system code) and changes nothing. A negative size fails
  /// with XVIO_E_INVALID_ARGUMENT.
  int64_t SetNewSize(int64_t size) override;
  /// Reallocates the block to the data size (4 bytes when empty); the result is the reserve.
  /// A failed reallocation gives XVIO_E_OUT_OF_MEMORY with the system error number.
  int64_t Collapse() override;
  /// Frees the block for every clone; 1 when a block was freed, else 0.
  int64_t Close() override;
  XVIO_InternalType GetType() const override;
  XVIO* GetClonedIO(int64_t* info) override;

 private:
  int32_t m_Granularity;  ///< > 0: reserve rounded to this; -1 to -4: proportional growth
};

#endif
