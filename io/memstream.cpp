// DMemoryBlock: the read side shared by both memory streams, and the final copy of their writes.
#include "io/copy_bytes.h"
#include "io/memstream_state.h"
#include "xvbase/memstream.h"

// Serves reads, seeks and size queries on one memory block, and supplies the checks and the last
// copying step for writes. The block, its sizes and its access flags sit in a record that clones
// share, while m_CurPos belongs to each stream object. A read runs CheckOpen, then a bounds check,
// then the copy; WriteAtPosition and CopyAtPosition check nothing and rely on their callers.
MemoryBlockState* DMemoryBlock::State() const { return static_cast<MemoryBlockState*>(m_State); }

int64_t DMemoryBlock::GetTotalSize() const { return m_State != nullptr ? m_State->m_TotalSize : 0; }

int64_t DMemoryBlock::GetDataSize() const { return m_State != nullptr ? m_State->m_DataSize : 0; }

uint32_t DMemoryBlock::GetAccessFlags() const { return m_State != nullptr ? State()->m_AccessFlags : 0; }

unsigned char* DMemoryBlock::GetDataPtr() { return m_State != nullptr ? State()->m_Block : nullptr; }

int64_t DMemoryBlock::FreeTempBuffers() { return 0; }

// An access of 0 asks only for an open block; when several flags are passed, all of them must be
// present.
int64_t DMemoryBlock::CheckOpen(uint32_t access) const {
  const MemoryBlockState* state = State();
  if (state == nullptr || state->m_Block == nullptr) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  if ((state->m_AccessFlags & access) != access) return XVIOFailure(XVIO_E_ACCESS_MODE);
  return 0;
}

// Empties the shared record without freeing anything, so clones see a null block too and fail
// CheckOpen. The caller receives the pointer and decides whether to free it.
unsigned char* DMemoryBlock::DetachBlock() {
  m_CurPos = 0;
  MemoryBlockState* state = State();
  if (state == nullptr) return nullptr;
  unsigned char* block = state->m_Block;
  state->m_Block = nullptr;
  state->m_AccessFlags = 0;
  state->m_DataSize = 0;
  state->m_TotalSize = 0;
  return block;
}

// With 10 data bytes and position 8, a count of 4 fails because only 2 remain; the request is not
// shortened.
int64_t DMemoryBlock::CheckFits(int64_t count) const {
  int64_t available = m_State->m_DataSize - m_CurPos;
  return available < count ? XVIOFailure(XVIO_E_TOO_LARGE, XVIOClampCount(available)) : 0;
}

int64_t DMemoryBlock::Seek(int32_t mode, int64_t offset) {
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  return SeekWithin(mode, offset, m_State->m_DataSize);
}

int64_t DMemoryBlock::Read(void* buffer, uint32_t count) {
  int64_t check = CheckOpen(XVIO_ACCESS_READ);
  if (check >= 0) check = CheckFits(count);
  if (check < 0) return check;
  xvio::CopyBytes(buffer, State()->m_Block + m_CurPos, count);
  m_CurPos += count;
  return count;
}

int64_t DMemoryBlock::RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) {
  int64_t check = CheckOpen(XVIO_ACCESS_READ);
  if (check < 0) return check;
  // The target is computed without touching m_CurPos, so there is no position to restore
  // afterwards.
  int64_t target = SeekTarget(mode, offset, m_State->m_DataSize);
  if (target < 0) return target;
  uint32_t available = XVIOClampCount(m_State->m_DataSize - target);
  if (available < count) return XVIOFailure(XVIO_E_TOO_LARGE, available);
  xvio::CopyBytes(buffer, State()->m_Block + target, count);
  return count;
}

int64_t DMemoryBlock::WriteAtPosition(const void* buffer, uint32_t count) {
  xvio::CopyBytes(State()->m_Block + m_CurPos, buffer, count);
  m_CurPos += count;
  return count;
}

// The source writes straight into the block, so room for count bytes must exist beforehand.
// m_CurPos moves only on success.
int64_t DMemoryBlock::CopyAtPosition(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  uint32_t n = XVIOClampCount(count);
  int64_t read = source->RandomRead(State()->m_Block + m_CurPos, n, mode, offset);
  if (read < 0) return read;
  m_CurPos += n;
  return n;
}
