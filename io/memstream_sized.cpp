// DSizedMemoryBlock: a stream over an owned block that grows by a granularity rule.
#include <cerrno>

#include "errors/system_result.h"
#include "io/memstream_state.h"
#include "platform/platform.h"
#include "xvbase/memstream.h"

namespace {

// Keeps a stream in a block it allocates, enlarges and frees itself. Write and CopyFrom check the
// room first and call SetNewSize when the data must grow; the inherited helpers then copy. The
// data size is what readers see, while the total size is the reserve behind it, so growth within
// the reserve needs no allocation. Block and sizes are shared with clones, but position and
// granularity belong to each stream object.
constexpr int32_t kDefaultGranularity = -2;
// A granularity of -n grows the reserve by one n-th, so -4 adds a quarter and -2 adds half.
constexpr int32_t kSlowestGrowth = -4;
constexpr int64_t kEmptyReserve = 4096;      // first reserve of an empty block
constexpr int64_t kSmallReserve = 4096;      // reserves up to this grow straight to kFirstGrowth
constexpr int64_t kFirstGrowth = 8192;
constexpr int64_t kGrowthRounding = 4096;    // when proportional growth falls short
constexpr int64_t kCollapsedEmpty = 4;       // what an empty block keeps after Collapse
// The allocator takes 32-bit sizes; a first block stays below 2 GiB.
constexpr int64_t kMaxCreateReserve = 0x7FFFFFFF;
constexpr int64_t kMaxReserve = 0xFFFFFFFF;
constexpr uint32_t kTrimPlacement = MKA_TRIM | MKA_AUTO;

// Needs a positive step; 5000 with step 4096 gives 8192, and an exact multiple stays as it is.
int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }

}  // namespace

DSizedMemoryBlock::DSizedMemoryBlock() : m_Granularity(kDefaultGranularity) {}

DSizedMemoryBlock::~DSizedMemoryBlock() {
  if (ReleaseState()) {
    DSizedMemoryBlock::Close();
    DeleteState();
  }
}

int64_t DSizedMemoryBlock::Create(uint32_t size, int32_t granularity) {
  Close();
  // Zero picks the default and values below -4 are raised to -4. The stored value is therefore
  // never 0, which SetNewSize relies on when it divides by it.
  m_Granularity = granularity == 0 ? kDefaultGranularity : granularity < kSlowestGrowth ? kSlowestGrowth : granularity;
  MemoryBlockState* state = AttachState<MemoryBlockState>();
  if (state == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);

  int64_t reserve = size;
  if (size == 0) reserve = m_Granularity > 0 ? m_Granularity : kEmptyReserve;
  // A size of 2500 with granularity 1000 reserves 3000 bytes; with a negative granularity the
  // requested size is reserved exactly.
  if (m_Granularity > 0) reserve = RoundUp(reserve, m_Granularity);
  // A reserve the allocator cannot give in full is refused rather than cut short.
  uint32_t asked = static_cast<uint32_t>(reserve < kMaxCreateReserve ? reserve : kMaxCreateReserve);
  unsigned char* block = reserve <= kMaxCreateReserve ? static_cast<unsigned char*>(MKallocI(asked, MKA_AUTO)) : nullptr;
  if (block == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY, asked);
  state->m_Block = block;
  state->m_AccessFlags = XVIO_ACCESS_MASK;
  state->m_DataSize = size;
  state->m_TotalSize = reserve;
  m_CurPos = 0;
  return size;
}

// Shrinking changes only the data size and keeps the reserve; Collapse is what gives it back.
int64_t DSizedMemoryBlock::SetNewSize(int64_t size) {
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  if (size < 0) return XVIOFailure(XVIO_E_INVALID_ARGUMENT);
  MemoryBlockState* state = State();
  if (size > state->m_TotalSize) {
    if (size > kMaxReserve) {
      xvplat::SetLastError(ENOMEM);
      return XVIOCodePair(XVIO_E_OUT_OF_MEMORY, RC_FROM_SYSTEM(ENOMEM));
    }
    int64_t total = state->m_TotalSize, reserve;
    if (m_Granularity > 0) {
      reserve = RoundUp(size, m_Granularity);
    } else {
      // At granularity -2 a reserve of 4096 goes to 8192, and 8192 goes to 12288. If 20000 bytes
      // are needed, 12288 falls short and the size is rounded up to 20480 instead.
      reserve = total <= kSmallReserve ? kFirstGrowth : total + total / -m_Granularity;
      if (reserve < size) reserve = RoundUp(size, kGrowthRounding);
    }
    // The allocator takes 32-bit sizes: a reserve beyond keeps to the limit.
    if (reserve > kMaxReserve) reserve = kMaxReserve;
    void* block = MKreallocI(state->m_Block, static_cast<uint32_t>(reserve), MKA_KEEP);
    if (block == nullptr) return XVIOCodePair(XVIO_E_OUT_OF_MEMORY, xv::LastSystemResult());
    // The block may have moved. Storing the new address in the shared record keeps clones valid,
    // while a pointer fetched earlier from GetDataPtr may no longer be.
    state->m_Block = static_cast<unsigned char*>(block);
    state->m_TotalSize = reserve;
  }
  state->m_DataSize = size;
  // Only this stream's position is pulled back. A clone's may now lie past the end, where
  // CheckFits turns its reads away.
  if (m_CurPos > size) m_CurPos = size;
  return size;
}

int64_t DSizedMemoryBlock::Write(const void* buffer, uint32_t count) {
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  // CheckFits serves only as a test here: its failure means the data must grow, and is not
  // returned.
  if (CheckFits(count) < 0) {
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  return WriteAtPosition(buffer, count);
}

int64_t DSizedMemoryBlock::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  if (count < 0) return 0;
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  // Taken before any growth, so that a failed copy can put the old data size back.
  int64_t size = m_State->m_DataSize;
  if (m_CurPos + count > size) {
    int64_t grown = SetNewSize(m_CurPos + count);
    if (grown < 0) return grown;
  }
  int64_t copied = CopyAtPosition(source, mode, offset, count);
  // The bytes the growth made room for never came: the data size goes back (the reserve stays).
  if (copied < 0) m_State->m_DataSize = size;
  return copied;
}

int64_t DSizedMemoryBlock::Collapse() {
  if (m_State == nullptr) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  MemoryBlockState* state = State();
  if (state->m_DataSize < state->m_TotalSize) {
    // An empty block is trimmed to 4 bytes, not 0, so the record still asks for a real block,
    // which CheckOpen needs. A closed record has both sizes at 0 and never gets here.
    int64_t keep = state->m_DataSize > 0 ? state->m_DataSize : kCollapsedEmpty;
    void* block = MKreallocI(state->m_Block, static_cast<uint32_t>(keep), kTrimPlacement);
    if (block == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY, static_cast<uint32_t>(xvplat::LastError()));
    state->m_Block = static_cast<unsigned char*>(block);
    state->m_TotalSize = keep;
  }
  return state->m_TotalSize;
}

// The block belongs to the shared record, so closing one stream closes its clones as well.
int64_t DSizedMemoryBlock::Close() {
  unsigned char* block = DetachBlock();
  MKfree(block);
  return block != nullptr ? 1 : 0;
}

XVIO_InternalType DSizedMemoryBlock::GetType() const { return XVIO_SizedMemory; }

XVIO* DSizedMemoryBlock::GetClonedIO(int64_t* info) {
  if (m_State == nullptr) return FailClone(info, XVIOFailure(XVIO_E_NOT_INITIALISED));
  DSizedMemoryBlock* clone = new DSizedMemoryBlock;
  if (clone == nullptr) return FailClone(info, XVIOFailure(XVIO_E_OUT_OF_MEMORY));
  // Granularity is not in the shared record, so it is copied to make the clone grow the block by
  // the same rule.
  clone->m_Granularity = m_Granularity;
  return ShareStateWith(clone, info);
}
