// DFixedMemoryBlock: a stream over a caller's block that never grows.
#include "io/memstream_state.h"
#include "xvbase/memstream.h"

// Reads and writes a caller's block in place and refuses whatever would run past its end. Create
// puts the borrowed pointer in a record that clones share, and the checks and copying come from
// DMemoryBlock. Close only forgets the pointer, so the block must stay valid while the stream or a
// clone uses it.
DFixedMemoryBlock::DFixedMemoryBlock() = default;

// Only the last stream holding the record closes and deletes it; an earlier one leaves it to the
// remaining clones.
DFixedMemoryBlock::~DFixedMemoryBlock() {
  if (ReleaseState()) {
    DFixedMemoryBlock::Close();
    DeleteState();
  }
}

int64_t DFixedMemoryBlock::Create(const void* data, uint32_t size, uint32_t access) {
  // Closing comes before the argument checks, so a refused Create still leaves the stream closed.
  Close();
  access &= XVIO_ACCESS_MASK;
  if (access == 0) return XVIOFailure(XVIO_E_ACCESS_MODE);
  if (size == 0 || data == nullptr) return XVIOFailure(XVIO_E_INIT_FAILED);
  MemoryBlockState* state = AttachState<MemoryBlockState>();
  if (state == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  state->m_DataSize = state->m_TotalSize = size;
  state->m_AccessFlags = access;
  // The caller lends the block; with write access the stream writes into it.
  state->m_Block = static_cast<unsigned char*>(const_cast<void*>(data));
  m_CurPos = 0;
  return size;
}

int64_t DFixedMemoryBlock::Write(const void* buffer, uint32_t count) {
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check >= 0) check = CheckFits(count);
  if (check < 0) return check;
  return WriteAtPosition(buffer, count);
}

int64_t DFixedMemoryBlock::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  if (count < 0) return 0;
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  // The full 64-bit count is tested before CopyAtPosition narrows it, so an oversized request
  // fails instead of being cut.
  if (check >= 0) check = CheckFits(count);
  if (check < 0) return check;
  return CopyAtPosition(source, mode, offset, count);
}

int64_t DFixedMemoryBlock::SetNewSize(int64_t) { return XVIOFailure(XVIO_E_UNSUPPORTED); }

int64_t DFixedMemoryBlock::Collapse() {
  if (m_State == nullptr) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  return m_State->m_DataSize;
}

int64_t DFixedMemoryBlock::Close() { return DetachBlock() != nullptr ? 1 : 0; }

XVIO_InternalType DFixedMemoryBlock::GetType() const { return XVIO_FixedMemory; }

// The clone shares the record but starts at its own position 0.
XVIO* DFixedMemoryBlock::GetClonedIO(int64_t* info) {
  if (m_State == nullptr) return FailClone(info, XVIOFailure(XVIO_E_NOT_INITIALISED));
  DFixedMemoryBlock* clone = new DFixedMemoryBlock;
  if (clone == nullptr) return FailClone(info, XVIOFailure(XVIO_E_OUT_OF_MEMORY));
  return ShareStateWith(clone, info);
}
