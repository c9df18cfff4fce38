// The stream base: the common seek rule, record sharing for clones, the default RandomRead and
// the content comparisons that work on any kind.
#include <cstring>

#include "io/random_read.h"
#include "runtime/bulk_block.h"
#include "xvbase/stream.h"

namespace {

constexpr uint32_t kCompareRun = 4096;  // bytes read from each stream per comparison step

}  // namespace

StreamState::StreamState() : m_RefCount(0), m_TotalSize(0), m_DataSize(0) {}

StreamState::~StreamState() = default;

XVIO::XVIO() : m_State(nullptr), m_CurPos(0) {}

XVIO::~XVIO() = default;

int64_t XVIO::GetCurPos() const { return m_CurPos; }

// Computes the target without moving. The position may stand right at the end but not past it:
// with 100 bytes of data and the position at 30, a seek from the current position accepts offsets
// from -30 to 70.
int64_t XVIO::SeekTarget(int32_t mode, int64_t offset, int64_t dataSize) const {
  int64_t base;
  switch (mode) {
    case XVIO_SEEK_BEGIN: base = 0; break;
    case XVIO_SEEK_CURRENT: base = m_CurPos; break;
    case XVIO_SEEK_END: base = dataSize; break;
    default: return XVIOFailure(XVIO_E_SEEK_MODE);
  }
  // Both terms lie in [0, dataSize], so the bounds test needs no overflowing sum.
  if (offset < -base || offset > dataSize - base) return XVIOFailure(XVIO_E_SEEK_POS);
  return base + offset;
}

// Failures are negative and valid targets are not, so the sign alone decides whether the position
// moves; a refused seek leaves it where it was.
int64_t XVIO::SeekWithin(int32_t mode, int64_t offset, int64_t dataSize) {
  int64_t target = SeekTarget(mode, offset, dataSize);
  if (target >= 0) m_CurPos = target;
  return target;
}

// Gives up this stream's share and tells whether it was the last: with one clone the count goes
// from 2 to 1 (false), then to 0 (true). The record itself stays until DeleteState.
bool XVIO::ReleaseState() {
  if (m_State == nullptr) return false;
  return --m_State->m_RefCount <= 0;
}

void XVIO::DeleteState() {
  delete m_State;
  // With the pointer cleared, a later ReleaseState returns false instead of counting down a freed
  // record.
  m_State = nullptr;
}

XVIO* XVIO::FailClone(int64_t* info, int64_t failure) {
  if (info != nullptr) *info = failure;
  return nullptr;
}

// Needs a record to share. The clone is counted as one more holder, so the record outlasts
// whichever stream lets go first.
XVIO* XVIO::ShareStateWith(XVIO* clone, int64_t* info) {
  clone->m_State = m_State;
  ++m_State->m_RefCount;
  if (info != nullptr) *info = m_State->m_DataSize;
  return clone;
}

int64_t xvio::ReadAndRestore(XVIO& stream, void* buffer, uint32_t count, int32_t mode, int64_t offset,
                             BothFailed report) {
  int64_t saved = stream.GetCurPos();
  if (saved < 0) return saved;
  int64_t seek = stream.Seek(mode, offset);
  int64_t read = seek < 0 ? seek : stream.Read(buffer, count);
  // Runs even after a failed seek or read, since either may have left the position elsewhere.
  int64_t restore = stream.Seek(XVIO_SEEK_BEGIN, saved);
  bool restoreFailed = restore < 0 && XVIOCode(restore) != XVIO_E_NOT_INITIALISED;
  if (read < 0 && seek >= 0 && report == BothFailed::kReportRead) return read;
  // Here `read` also carries a failed seek to the target. A successful read is still reported as a
  // failure when the position could not be put back.
  return restoreFailed ? restore : read;
}

int64_t XVIO::RandomRead(void* buffer, uint32_t count, int32_t mode, int64_t offset) {
  return xvio::ReadAndRestore(*this, buffer, count, mode, offset, xvio::BothFailed::kReportRead);
}

// A failed seek, read or allocation gives 0, just as differing bytes do. A size of 0 gives 1 once
// both seeks succeed.
int32_t XVIO::IsIOContentPartsEqual(int64_t size, int64_t pos, XVIO* other, int64_t otherPos) {
  if (other == nullptr) return 0;
  int64_t savedThis = GetCurPos();
  int64_t savedOther = other->GetCurPos();
  if (savedThis < 0 || savedOther < 0) return 0;

  int32_t equal = 0;
  unsigned char* scratch = nullptr;
  if (Seek(XVIO_SEEK_BEGIN, pos) >= 0 && other->Seek(XVIO_SEEK_BEGIN, otherPos) >= 0 &&
      (scratch = static_cast<unsigned char*>(xv::AllocBulkBlock(2 * kCompareRun))) != nullptr) {
    equal = 1;
    while (size > 0) {
      // 10000 bytes are compared in runs of 4096, 4096 and 1808.
      uint32_t n = size < kCompareRun ? static_cast<uint32_t>(size) : kCompareRun;
      if (Read(scratch, n) < 0 || other->Read(scratch + kCompareRun, n) < 0 ||
          std::memcmp(scratch, scratch + kCompareRun, n) != 0) {
        equal = 0;
        break;
      }
      size -= n;
    }
    MKfree(scratch);
  }
  Seek(XVIO_SEEK_BEGIN, savedThis);
  other->Seek(XVIO_SEEK_BEGIN, savedOther);
  return equal;
}

int32_t XVIO::IsFileIO() const {
  XVIO_InternalType type = GetType();
  return type == XVIO_MappedFile || type == XVIO_ReadWriteFile;
}

int32_t XVIO::IsMemoryIO() const {
  XVIO_InternalType type = GetType();
  return type == XVIO_FixedMemory || type == XVIO_SizedMemory;
}

// Sharing one record is the whole test, so it holds in both directions and also for a stream and
// itself.
int32_t XVIO::IsCloneOf(const XVIO* other) const { return other != nullptr && other->m_State == m_State; }

int32_t XVIO::IsContentEqualWith(XVIO* other) {
  if (other == nullptr) return 0;
  int64_t size = GetDataSize();
  if (size != other->GetDataSize()) return 0;
  // Both sizes are the same failure code here, which counts as equal without reading.
  if (size < 0) return 1;
  return IsIOContentPartsEqual(size, 0, other, 0);
}
