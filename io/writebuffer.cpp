// XVIO_WriteBuffer: a write-behind buffer in front of another stream.
#include "io/copy_bytes.h"
#include "xvbase/writebuffer.h"

namespace {

// Writes above this size bypass the buffer, so that no large write is copied twice.
constexpr uint32_t kDirectWrite = 0xC000;

}  // namespace

// Collects small writes in a fixed buffer and hands them to the wrapped stream in larger pieces.
// The wrapped stream's position stays at the start of the pending bytes, so the logical position
// is that position plus m_Pending. Operations that move, read or resize the wrapped stream flush
// first and stop if the flush fails. The wrapped stream is used but not owned, and it must outlive
// this object because the destructor flushes too.
XVIO_WriteBuffer::XVIO_WriteBuffer(XVIO* wrapped) : m_Wrapped(wrapped), m_Pending(0) {}

// A flush failure cannot be reported from here; a caller that needs to know must flush earlier,
// for instance through Seek or Close.
XVIO_WriteBuffer::~XVIO_WriteBuffer() { _Flush(); }

// On failure m_Pending keeps its value, so the next flush tries the same bytes again.
int64_t XVIO_WriteBuffer::_Flush() {
  if (m_Pending == 0) return 0;
  int64_t at = m_Wrapped->GetCurPos();
  int64_t result = m_Wrapped->Write(m_Buffer, m_Pending);
  if (result >= 0) {
    m_Pending = 0;
  } else if (at >= 0 && m_Wrapped->GetCurPos() != at) {
    // A write that stopped part-way moved past some of the bytes; they stay pending and are
    // written again from the start of the buffer, so they must go to the same place.
    m_Wrapped->Seek(XVIO_SEEK_BEGIN, at);
  }
  return result;
}

int64_t XVIO_WriteBuffer::GetCurPos() const {
  int64_t position = m_Wrapped->GetCurPos();
  return position < 0 ? position : position + m_Pending;
}

// Pending bytes may reach past the wrapped stream's end: position 90 with 30 pending gives 120
// over a total of 100, while 5 pending leaves it at 100.
int64_t XVIO_WriteBuffer::GetTotalSize() const {
  int64_t position = GetCurPos(), total = m_Wrapped->GetTotalSize();
  return position > total ? position : total;
}

int64_t XVIO_WriteBuffer::GetDataSize() const {
  int64_t position = GetCurPos(), size = m_Wrapped->GetDataSize();
  return position > size ? position : size;
}

uint32_t XVIO_WriteBuffer::GetAccessFlags() const { return m_Wrapped->GetAccessFlags(); }

XVIO_InternalType XVIO_WriteBuffer::GetType() const { return m_Wrapped->GetType(); }

int64_t XVIO_WriteBuffer::Write(const void* buffer, uint32_t count) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  // The sum is taken in 64 bits so that a huge count cannot wrap round and pass. A write that
  // would exactly fill the buffer goes on to a flush.
  if (static_cast<uint64_t>(m_Pending) + count < kBufferSize) {
    xvio::CopyBytes(m_Buffer + m_Pending, bytes, count);
    m_Pending += count;
    return count;
  }
  if (count <= kDirectWrite) {
    // The test above ensures that count is at least room, so count - room cannot wrap. With room
    // 10 and count 30, 10 bytes complete the buffer and 20 stay pending after the flush.
    uint32_t room = kBufferSize - m_Pending;
    xvio::CopyBytes(m_Buffer + m_Pending, bytes, room);
    m_Pending = kBufferSize;
    int64_t flushed = _Flush();
    if (flushed < 0) return flushed;
    xvio::CopyBytes(m_Buffer, bytes + room, count - room);
    m_Pending = count - room;
    return count;
  }
  // Earlier bytes must reach the wrapped stream before the direct write, or the order would be
  // reversed.
  int64_t flushed = _Flush();
  if (flushed < 0) return flushed;
  return m_Wrapped->Write(buffer, count);
}

int64_t XVIO_WriteBuffer::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  if (count <= 0) return 0;
  int64_t saved = source->GetCurPos();
  if (saved < 0) return saved;
  int64_t result = source->Seek(mode, offset);
  if (result < 0) return result;
  int64_t total = 0;
  while (count > 0) {
    // The source reads straight into m_Buffer, so it must be empty before each run. The last run
    // is left pending.
    result = _Flush();
    if (result < 0) break;
    uint32_t n = count < kBufferSize ? static_cast<uint32_t>(count) : kBufferSize;
    result = source->Read(m_Buffer, n);
    if (result < 0) break;
    // Set only after a successful read, so a failed run leaves nothing of itself to be flushed.
    m_Pending = n;
    total += n;
    count -= n;
  }
  int64_t restore = source->Seek(XVIO_SEEK_BEGIN, saved);
  if (result < 0) return result;
  return restore < 0 ? restore : total;
}

// The operations that pass on: flush first, then hand the call to the wrapped stream.

int64_t XVIO_WriteBuffer::Seek(int32_t mode, int64_t offset) {
  // Pending bytes belong at the old position and would land at the new one if the wrapped stream
  // moved first.
  int64_t flushed = _Flush();
  return flushed < 0 ? flushed : m_Wrapped->Seek(mode, offset);
}

int64_t XVIO_WriteBuffer::Read(void* buffer, uint32_t count) {
  int64_t flushed = _Flush();
  return flushed < 0 ? flushed : m_Wrapped->Read(buffer, count);
}

int64_t XVIO_WriteBuffer::RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) {
  // The requested range may include bytes that are still pending.
  int64_t flushed = _Flush();
  return flushed < 0 ? flushed : m_Wrapped->RandomRead(buffer, count, mode, offset);
}

int64_t XVIO_WriteBuffer::SetNewSize(int64_t size) {
  // Flushing after the resize could extend the stream past the new size again.
  int64_t flushed = _Flush();
  return flushed < 0 ? flushed : m_Wrapped->SetNewSize(size);
}

int64_t XVIO_WriteBuffer::Collapse() {
  int64_t flushed = _Flush();
  return flushed < 0 ? flushed : m_Wrapped->Collapse();
}

int64_t XVIO_WriteBuffer::FreeTempBuffers() {
  int64_t flushed = _Flush();
  return flushed < 0 ? flushed : m_Wrapped->FreeTempBuffers();
}

int64_t XVIO_WriteBuffer::Close() {
  // If the flush fails the wrapped stream stays open and the bytes stay pending, so Close can be
  // tried again.
  int64_t flushed = _Flush();
  return flushed < 0 ? flushed : m_Wrapped->Close();
}

XVIO* XVIO_WriteBuffer::GetClonedIO(int64_t* info) {
  return FailClone(info, XVIOCodePair(XVIO_E_UNSUPPORTED, XVIO_E_UNSUPPORTED));
}
