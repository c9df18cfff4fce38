// DIStreamBlock: the XVIO stream over a caller's IStream.
#include <algorithm>

#include "io/random_read.h"
#include "runtime/bulk_block.h"
#include "xvbase/comstream.h"

namespace {

// Adapts an IStream to the XVIO interface, holding the position and data size in the object beside
// the stream's own seek pointer. Create takes a reference and reads both values from the stream;
// Seek, Transfer and SetNewSize then keep them in step with it, and Close gives the reference
// back. Read and Write check access and room first and leave the moving of bytes to Transfer. A
// derived class can leave bytes in m_WriteBuffer, which FlushWriteBuffer sends out through Seek
// and Write.
constexpr uint32_t kMaxCall = 0x40000000;  // the most one IStream call is asked to move
constexpr uint32_t kCopyBuffer = 16384;
constexpr uint32_t kWriteBufferSize = 0x4000;

bool Failed(HRESULT result) { return result < 0; }

}  // namespace

DIStreamBlock::DIStreamBlock()
    : m_Stream(nullptr),
      m_WriteBuffer(nullptr),
      m_WriteCursor(nullptr),
      m_WriteBufferSize(kWriteBufferSize),
      m_WritePending(0),
      m_WriteCount(0),
      m_WritePos(0),
      m_TotalSize(0),
      m_DataSize(0),
      m_AccessFlags(0) {}

DIStreamBlock::~DIStreamBlock() { Close(); }

int64_t DIStreamBlock::GetTotalSize() const { return m_TotalSize; }

int64_t DIStreamBlock::GetDataSize() const { return m_DataSize; }

int64_t DIStreamBlock::Collapse() { return m_DataSize; }

uint32_t DIStreamBlock::GetAccessFlags() const { return m_AccessFlags; }

XVIO_InternalType DIStreamBlock::GetType() const { return XVIO_ComStream; }

int64_t DIStreamBlock::CheckOpen(uint32_t access) const {
  if (m_Stream == nullptr) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  // All the bits asked for must be granted, so asking for read and write fails on a read-only
  // stream; an access of 0 passes this test.
  if ((m_AccessFlags & access) != access) return XVIOFailure(XVIO_E_ACCESS_MODE);
  return 0;
}

// Pending bytes of a derived class go out before anything else touches the stream: every
// operation that says so starts with this and fails with its failure.
int64_t DIStreamBlock::FlushWriteBuffer() {
  if (m_WritePending == 0) return 0;
  if (m_Stream == nullptr) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  // Seek and Write both begin with this method, so the flag has to be down before they are called;
  // still set, it would make Seek flush again without end.
  m_WritePending = 0;
  int64_t sought = Seek(XVIO_SEEK_BEGIN, m_WritePos);
  if (sought < 0) return sought;
  return Write(m_WriteBuffer, m_WriteCount);
}

int64_t DIStreamBlock::Create(IStream* stream, uint32_t access) {
  Close();
  m_AccessFlags = access & XVIO_ACCESS_MASK;
  if (m_AccessFlags == 0) return XVIOFailure(XVIO_E_ACCESS_MODE);
  if (stream == nullptr) return XVIOFailure(XVIO_E_INIT_FAILED);
  m_Stream = stream;
  stream->AddRef();
  STATSTG stat = {};
  HRESULT result = stream->Stat(&stat, STATFLAG_NONAME);
  if (!Failed(result)) {
    m_DataSize = m_TotalSize = static_cast<int64_t>(stat.cbSize);
    uint64_t position = 0;
    // A move of 0 bytes from the current place asks where the seek pointer is: a stream handed
    // over at byte 40 is used from 40, not rewound.
    result = stream->Seek(0, STREAM_SEEK_CUR, &position);
    if (!Failed(result)) m_CurPos = static_cast<int64_t>(position);
  }
  if (Failed(result)) {
    stream->Release();
    m_Stream = nullptr;
    return XVIOFailure(result);
  }
  return m_DataSize;
}

int64_t DIStreamBlock::Seek(int32_t mode, int64_t offset) {
  int64_t flushed = FlushWriteBuffer();
  if (flushed < 0) return flushed;
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  int64_t target = SeekTarget(mode, offset, m_DataSize);
  if (target < 0) return target;
  uint64_t position = 0;
  HRESULT result = m_Stream->Seek(target, STREAM_SEEK_SET, &position);
  if (Failed(result)) return XVIOFailure(result);
  m_CurPos = static_cast<int64_t>(position);
  return m_CurPos;
}

int64_t DIStreamBlock::Read(void* buffer, uint32_t count) {
  int64_t flushed = FlushWriteBuffer();
  if (flushed < 0) return flushed;
  int64_t check = CheckOpen(XVIO_ACCESS_READ);
  if (check < 0) return check;
  uint32_t available = XVIOClampCount(m_DataSize - m_CurPos);
  // All or nothing: with 100 bytes of data and the position at 90, a read of 20 moves no bytes and
  // fails with the 10 that remain.
  if (available < count) return XVIOFailure(XVIO_E_TOO_LARGE, available);
  return Transfer(count, static_cast<unsigned char*>(buffer), nullptr);
}

int64_t DIStreamBlock::Write(const void* buffer, uint32_t count) {
  int64_t flushed = FlushWriteBuffer();
  if (flushed < 0) return flushed;
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  // Room is made before any byte is written: at position 90 of 100, a write of 20 finds 10 bytes
  // left and first sets the size to 110.
  if (XVIOClampCount(m_DataSize - m_CurPos) < count) {
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  return Transfer(count, nullptr, static_cast<const unsigned char*>(buffer));
}

// A null readInto selects writing, so callers pass one buffer and null for the other. Short moves
// are continued: asked for 100 and given 60, the next call asks for 40 at offset 60.
int64_t DIStreamBlock::Transfer(uint32_t count, unsigned char* readInto, const unsigned char* writeFrom) {
  uint32_t done = 0;
  while (done < count) {
    uint32_t step = std::min(count - done, kMaxCall);
    uint32_t moved = 0;
    HRESULT result = readInto != nullptr ? m_Stream->Read(readInto + done, step, &moved)
                                         : m_Stream->Write(writeFrom + done, step, &moved);
    // Keeps done within count even if the stream reports more than it was asked for; the position
    // would otherwise run ahead of the request.
    moved = std::min(moved, step);
    done += moved;
    m_CurPos += moved;
    if (Failed(result)) return XVIOFailure(result, done);
    // Success without progress would repeat this loop for good, so it counts as a failure carrying
    // the bytes done so far.
    if (moved == 0) return XVIOFailure(XVIO_E_FAILURE, done);
  }
  return done;
}

int64_t DIStreamBlock::SetNewSize(int64_t size) {
  int64_t flushed = FlushWriteBuffer();
  if (flushed < 0) return flushed;
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  if (size < 0) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
  HRESULT result = m_Stream->SetSize(static_cast<uint64_t>(size));
  if (Failed(result)) return XVIOFailure(result);
  // Has to be set before the Seek below, which measures its target against it. A position of 150
  // after a cut to 100 is moved to 100.
  m_DataSize = size;
  if (m_CurPos > size) return Seek(XVIO_SEEK_BEGIN, size);
  return size;
}

// A failed seek back wins over a failed read: the IStream's seek pointer and the position disagree.
int64_t DIStreamBlock::RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) {
  int64_t flushed = FlushWriteBuffer();
  if (flushed < 0) return flushed;
  return xvio::ReadAndRestore(*this, buffer, count, mode, offset, xvio::BothFailed::kReportRestore);
}

int64_t DIStreamBlock::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  if (count <= 0) return 0;
  if (source == nullptr || count > INT64_MAX - m_CurPos) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
  // Reading from this very adapter would move the position the copy writes at.
  if (source == this) return XVIOFailure(XVIO_E_UNSUPPORTED);
  if (m_CurPos + count > m_DataSize) {
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  int64_t saved = m_CurPos;
  // A copy of 20000 bytes takes a 16384-byte buffer and two steps, 16384 and 3616; a copy of 100
  // bytes takes a 100-byte buffer.
  uint32_t size = count < kCopyBuffer ? static_cast<uint32_t>(count) : kCopyBuffer;
  int64_t sourceSaved = source->GetCurPos();
  if (sourceSaved < 0) return sourceSaved;
  int64_t sought = source->Seek(mode, offset);
  if (sought < 0) return sought;
  unsigned char* buffer = static_cast<unsigned char*>(xv::AllocBulkBlock(size));
  if (buffer == nullptr) {
    source->Seek(XVIO_SEEK_BEGIN, sourceSaved);
    return XVIOFailure(XVIO_E_OUT_OF_MEMORY, kCopyBuffer);
  }
  int64_t total = 0;
  int64_t failure = 0;
  while (count > 0) {
    uint32_t n = count < kCopyBuffer ? static_cast<uint32_t>(count) : kCopyBuffer;
    int64_t moved = source->Read(buffer, n);
    if (moved >= 0) moved = Write(buffer, n);
    if (moved < 0) {
      Seek(XVIO_SEEK_BEGIN, saved);
      failure = moved;
      break;
    }
    total += n;
    count -= n;
  }
  MKfree(buffer);
  // The source is put back after a failed copy as well. Unlike in RandomRead, the copy's failure
  // is reported ahead of one from this seek.
  int64_t restored = source->Seek(XVIO_SEEK_BEGIN, sourceSaved);
  if (failure < 0) return failure;
  if (restored < 0) return restored;
  return total;
}

int64_t DIStreamBlock::FreeTempBuffers() {
  int64_t flushed = FlushWriteBuffer();
  if (flushed < 0) return flushed;
  if (m_WriteBuffer != nullptr) {
    MKfree(m_WriteBuffer);
    m_WriteBuffer = nullptr;
  }
  m_WriteCursor = nullptr;
  return flushed;
}

int64_t DIStreamBlock::Close() {
  if (m_WritePending != 0 && m_Stream != nullptr) {
    m_WritePending = 0;
    // The bytes go out while the access flags and the stream are still in place, as Write checks
    // both; a failure is dropped and closing goes on.
    if (Seek(XVIO_SEEK_BEGIN, m_WritePos) >= 0) Write(m_WriteBuffer, m_WriteCount);
  }
  // Bytes that had no stream to go to go with their buffer: left pending, they would later be
  // written from a freed buffer.
  m_WritePending = 0;
  m_WriteCount = 0;
  m_AccessFlags = 0;
  m_DataSize = 0;
  m_TotalSize = 0;
  m_CurPos = 0;
  int64_t released = 0;
  if (m_WriteBuffer != nullptr) {
    MKfree(m_WriteBuffer);
    m_WriteBuffer = nullptr;
    ++released;
  }
  m_WriteCursor = nullptr;
  if (m_Stream != nullptr) {
    m_Stream->Release();
    m_Stream = nullptr;
    ++released;
  }
  return released;
}

XVIO* DIStreamBlock::GetClonedIO(int64_t* info) {
  if (m_Stream == nullptr) return FailClone(info, XVIOFailure(XVIO_E_NOT_INITIALISED));
  IStream* copy = nullptr;
  HRESULT result = m_Stream->Clone(&copy);
  // A Clone that reports success but hands back null is turned into E_POINTER, because its own
  // code would not read as a failure.
  if (Failed(result) || copy == nullptr) return FailClone(info, XVIOFailure(Failed(result) ? result : E_POINTER));
  DIStreamBlock* clone = new DIStreamBlock;
  int64_t created = clone != nullptr ? clone->Create(copy, m_AccessFlags) : XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  // A new adapter holds its own reference from Create.
  copy->Release();
  if (info != nullptr) *info = created;
  if (created < 0) {
    delete clone;
    return nullptr;
  }
  return clone;
}
