/// @file
/// XVIO_WriteBuffer: gathers small writes to a stream into large ones.
#ifndef XVBASE_WRITEBUFFER_H
#define XVBASE_WRITEBUFFER_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/stream.h"

/// A stream in front of another one, the wrapped stream, that gathers writes in a 65536-byte
/// buffer inside the object so that many small writes become few large ones. The pending bytes
/// belong at the wrapped stream's position: this object's position is that position plus the
/// pending count. Every operation other than Write, CopyFrom and the size, access and kind
/// queries first writes the pending bytes out ("flushes"); when that fails its failure is the
/// result, the operation is not passed on and the bytes stay pending (a later flush writes them
/// again). Otherwise the wrapped stream's result comes back unchanged.
///
/// The wrapped stream is not owned: it must outlive this object, and it is neither closed nor
/// deleted by it (Close flushes and closes the wrapped stream, and this object stays usable with
/// the wrapped stream's later state). The kind and the access flags are the wrapped stream's.
/// This object has no record and refuses to clone.
class XVBASE_API XVIO_WriteBuffer : public XVIO {
 public:
  XV_DECLARE_MK_NEW_DELETE

  explicit XVIO_WriteBuffer(XVIO* wrapped);  ///< a buffer in front of `wrapped`, nothing pending
  /// Flushes, ignoring a failure (the pending bytes are then lost).
  ~XVIO_WriteBuffer() override;

  /// Writes the pending bytes with one Write of the wrapped stream: 0 when nothing is pending
  /// (the wrapped stream is not called), else that Write's result. When that Write fails after
  /// moving the wrapped stream's position, the position is put back, so that the bytes, which
  /// stay pending, are written again at the same place.
  int64_t _Flush();

  /// The wrapped stream's position plus the pending bytes (no flush).
  int64_t GetCurPos() const override;
  /// The larger of GetCurPos and the wrapped stream's total or data size (no flush).
  int64_t GetTotalSize() const override;
  int64_t GetDataSize() const override;
  uint32_t GetAccessFlags() const override;
  int64_t Seek(int32_t mode, int64_t offset) override;
  int64_t Read(void* buffer, uint32_t count) override;
  /// A write that fits the buffer stays in it. A write of up to 49152 bytes that does not fit
  /// tops the buffer up, flushes it and keeps the rest; if that flush fails, the bytes that
  /// topped the buffer up stay pending and the rest is not taken. A larger write flushes and goes
  /// straight to the wrapped stream. The result is count, or the failure.
  int64_t Write(const void* buffer, uint32_t count) override;
  int64_t RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) override;
  /// Reads source straight into the buffer, 65536 bytes per step, flushing before each step; the
  /// last step stays pending. source's position is restored.
  int64_t CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) override;
  int64_t SetNewSize(int64_t size) override;
  int64_t Collapse() override;
  int64_t FreeTempBuffers() override;
  int64_t Close() override;
  XVIO_InternalType GetType() const override;
  /// Always null; info receives XVIO_E_UNSUPPORTED in both halves.
  XVIO* GetClonedIO(int64_t* info) override;

 private:
  static constexpr uint32_t kBufferSize = 65536;
  /// The buffer starts on a cache line: flushes copy from it into the file's pages at full speed.
  static constexpr uint32_t kBufferAlignment = 64;

  alignas(kBufferAlignment) unsigned char m_Buffer[kBufferSize];  ///< bytes written and not yet passed on
  XVIO* m_Wrapped;                      ///< the wrapped stream, never null by contract
  uint32_t m_Pending;                   ///< bytes at the start of m_Buffer waiting to be written
};

#endif
