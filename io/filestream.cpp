// DReadWriteFile: unbuffered positioned reads and writes on a plain file.
#include <cerrno>

#include "errors/system_result.h"
#include "io/file_open.h"
#include "io/filestream_state.h"
#include "io/staged_transfer.h"
#include "platform/platform.h"
#include "runtime/bulk_block.h"
#include "xvbase/filestream.h"

namespace {

// Reads and writes a file at explicit offsets, so the position is just m_CurPos in the object and
// no system file pointer takes part. The file, its access flags, its sizes and the staging buffer
// sit in a record that clones share. Creating, reopening and renaming go through shared helpers
// that call Open, and Open ends in the Create without arguments to measure the file. Read and
// Write pass CheckOpen, choose between a direct and a staged transfer, and let InChunks run the
// steps and advance the position.
constexpr uint32_t kMaxTransfer = 0x40000000;  // the most one system call is asked to move
constexpr uint32_t kCopyStep = 4096;

int64_t SystemFailure(uint32_t low = 0) { return XVIOFailure(xv::LastSystemResult(), low); }

int64_t OpenFailure() { return XVIOCodePair(xv::LastSystemResult(), XVIO_E_INIT_FAILED); }

// Moves count bytes in steps of at most kMaxTransfer with step(offset in the caller's buffer,
// bytes, &bytes moved), advancing position by every byte moved. The result is count, or the
// system's failure or XVIO_E_FAILURE (a step that stopped short) with the bytes moved.
template <class Step>
int64_t InChunks(uint32_t count, int64_t& position, Step step) {
  // position is the caller's m_CurPos by reference, and the step callbacks take their file offset
  // from it, so it must advance before the next step. A count of 0x50000000 runs as 0x40000000
  // bytes and then 0x10000000 bytes at an offset 0x40000000 higher.
  uint32_t total = 0;
  while (total < count) {
    uint32_t n = count - total < kMaxTransfer ? count - total : kMaxTransfer;
    uint32_t done = 0;
    bool ok = step(total, n, &done);
    position += done;
    total += done;
    if (!ok) return SystemFailure(total);
    if (done < n) return XVIOFailure(XVIO_E_FAILURE, total);
  }
  return total;
}

// The record's staging buffer, made at its first use; null when it cannot be had, and the transfer
// then goes straight to the caller's buffer.
unsigned char* StagingOf(FileState* state) {
  // The record keeps the buffer, so clones use the same one, and Close leaves it in place for the
  // next open; FreeTempBuffers gives it up earlier.
  if (state->m_Staging == nullptr) state->m_Staging = static_cast<unsigned char*>(xv::AllocBulkBlock(kFileStagingBytes));
  return state->m_Staging;
}

}  // namespace

DReadWriteFile::DReadWriteFile() = default;

DReadWriteFile::~DReadWriteFile() {
  // Clones share the record, so the file is closed here only when ReleaseState returns true. Close
  // works on the record and therefore comes before DeleteState.
  if (ReleaseState()) {
    DReadWriteFile::Close();
    DeleteState();
  }
}

FileState* DReadWriteFile::State() const { return static_cast<FileState*>(m_State); }

int64_t DReadWriteFile::CheckOpen(uint32_t access) const {
  const FileState* state = State();
  // Close leaves the record attached with a null m_File, so a record alone does not mean an open
  // file.
  if (state == nullptr || state->m_File == nullptr) return XVIOFailure(XVIO_E_NOT_INITIALISED);
  if ((state->m_AccessFlags & access) != access) return XVIOFailure(XVIO_E_ACCESS_MODE);
  return 0;
}

int32_t DReadWriteFile::IsInited() const { return CheckOpen(0) == 0; }

// ---- Opening --------------------------------------------------------------------------------

int64_t DReadWriteFile::Create(const char* name, uint32_t creationDisposition, uint32_t accessFlags, uint32_t shareMode,
                               uint32_t flagsAndAttributes) {
  return xvio::CreateFileStream(*this, &DReadWriteFile::Open, name, creationDisposition, accessFlags, shareMode,
                                flagsAndAttributes);
}

int64_t DReadWriteFile::Create(const unsigned short* name, uint32_t creationDisposition, uint32_t accessFlags,
                               uint32_t shareMode, uint32_t flagsAndAttributes) {
  return xvio::CreateFileStream(*this, &DReadWriteFile::Open, name, creationDisposition, accessFlags, shareMode,
                                flagsAndAttributes);
}

int64_t DReadWriteFile::Open(const char* path, int32_t pathError, uint32_t creationDisposition, uint32_t accessFlags,
                             uint32_t shareMode, uint32_t flagsAndAttributes) {
  // The two callbacks run inside OpenFileStream: the first supplies the record that receives the
  // file, the second measures the file once it is open. FILE_FLAG_OVERLAPPED fits transfers that
  // name their own offset.
  return xvio::OpenFileStream(
      *this, path, pathError, creationDisposition, accessFlags, shareMode, flagsAndAttributes | FILE_FLAG_OVERLAPPED,
      [this] { return AttachState<FileState>(); }, [this] { return Create(); });
}

int64_t DReadWriteFile::Create() {
  FileState* state = State();
  uint64_t size;
  if (!xvplat::FileGetSize(state->m_File, &size)) {
    // The system's error is read before Close, whose own system call could replace it.
    int64_t failure = OpenFailure();
    Close();
    return failure;
  }
  state->m_DataSize = state->m_TotalSize = static_cast<int64_t>(size);
  m_CurPos = 0;
  return state->m_DataSize;
}

int64_t DReadWriteFile::ReopenFileForWriting(const char* name) {
  // Asking for the whole mask sets the write bit, the one ReopenFileStream compares: a writable
  // stream returns 0 and keeps its position, a read-only one is closed, opened again and starts at
  // 0.
  return xvio::ReopenFileStream(*this, &DReadWriteFile::Open, name, XVIO_ACCESS_MASK);
}

int64_t DReadWriteFile::ReopenFileForWriting(const unsigned short* name) {
  return xvio::ReopenFileStream(*this, &DReadWriteFile::Open, name, XVIO_ACCESS_MASK);
}

int64_t DReadWriteFile::ReopenFileForReading(const char* name) {
  return xvio::ReopenFileStream(*this, &DReadWriteFile::Open, name, XVIO_ACCESS_READ);
}

int64_t DReadWriteFile::ReopenFileForReading(const unsigned short* name) {
  return xvio::ReopenFileStream(*this, &DReadWriteFile::Open, name, XVIO_ACCESS_READ);
}

int64_t DReadWriteFile::RenameOpenedFile(const char* existingName, const char* newName) {
  // The file is closed while it is renamed, so the position returns to 0, and it comes back with
  // FILE_SHARE_READ whatever share mode it was first opened with.
  return xvio::RenameFileStream(*this, &DReadWriteFile::Open, existingName, newName);
}

int64_t DReadWriteFile::RenameOpenedFile(const unsigned short* existingName, const unsigned short* newName) {
  return xvio::RenameFileStream(*this, &DReadWriteFile::Open, existingName, newName);
}

// ---- Sizes and position ---------------------------------------------------------------------

int64_t DReadWriteFile::GetTotalSize() const { return m_State != nullptr ? m_State->m_TotalSize : 0; }

int64_t DReadWriteFile::GetDataSize() const { return m_State != nullptr ? m_State->m_DataSize : 0; }

uint32_t DReadWriteFile::GetAccessFlags() const { return m_State != nullptr ? State()->m_AccessFlags : 0; }

int64_t DReadWriteFile::Seek(int32_t mode, int64_t offset) {
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  return SeekWithin(mode, offset, m_State->m_DataSize);
}

int64_t DReadWriteFile::Collapse() {
  int64_t check = CheckOpen(0);
  return check < 0 ? check : m_State->m_DataSize;
}

int64_t DReadWriteFile::FreeTempBuffers() {
  if (FileState* state = State()) {
    MKfree(state->m_Staging);
    // StagingOf allocates only when it finds null here; a stale pointer would send the next staged
    // transfer into freed memory.
    state->m_Staging = nullptr;
  }
  return 0;
}

XVIO_InternalType DReadWriteFile::GetType() const { return XVIO_ReadWriteFile; }

// ---- Transfers ------------------------------------------------------------------------------

int64_t DReadWriteFile::Read(void* buffer, uint32_t count) {
  int64_t check = CheckOpen(XVIO_ACCESS_READ);
  if (check < 0) return check;
  int64_t available = m_State->m_DataSize - m_CurPos;
  // The comparison is signed: with the position at 150 and the file cut to 100 through a clone,
  // available is -50 and even a count of 0 fails.
  if (available < count) return XVIOFailure(XVIO_E_TOO_LARGE, XVIOClampCount(available));
  xvplat::File* file = State()->m_File;
  unsigned char* bytes = static_cast<unsigned char*>(buffer);
  // The file offset stands for the address on the file's side of the copy. Both sides advance by
  // the same amount, so one answer serves all the steps.
  bool stalls = xvplat::CopyStalls(reinterpret_cast<uintptr_t>(bytes), static_cast<uintptr_t>(m_CurPos));
  unsigned char* staging = count >= xvio::kStagedTransferMin && stalls ? StagingOf(State()) : nullptr;
  return InChunks(count, m_CurPos, [&](uint32_t at, uint32_t n, uint32_t* done) {
    uint64_t offset = static_cast<uint64_t>(m_CurPos);
    if (staging != nullptr) {
      return xvio::StagedTransfer(file, offset, n, done, staging, kFileStagingBytes, bytes + at, nullptr);
    }
    return xvplat::FileReadAt(file, offset, bytes + at, n, done);
  });
}

int64_t DReadWriteFile::Write(const void* buffer, uint32_t count) {
  int64_t check = CheckOpen(XVIO_ACCESS_WRITE);
  if (check < 0) return check;
  xvplat::File* file = State()->m_File;
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  bool stalls = xvplat::CopyStalls(static_cast<uintptr_t>(m_CurPos), reinterpret_cast<uintptr_t>(bytes));
  unsigned char* staging = count >= xvio::kStagedTransferMin && stalls ? StagingOf(State()) : nullptr;
  int64_t result = InChunks(count, m_CurPos, [&](uint32_t at, uint32_t n, uint32_t* done) {
    uint64_t offset = static_cast<uint64_t>(m_CurPos);
    if (staging != nullptr) {
      // The null in the read buffer's place makes this a write; Read passes null in the last place
      // instead.
      return xvio::StagedTransfer(file, offset, n, done, staging, kFileStagingBytes, nullptr, bytes + at);
    }
    return xvplat::FileWriteAt(file, offset, bytes + at, n, done);
  });
  // The position may lie beyond the data size when a clone cut the file; only bytes written
  // there extend it.
  if (result > 0 && m_CurPos > m_State->m_DataSize) m_State->m_DataSize = m_State->m_TotalSize = m_CurPos;
  return result;
}

int64_t DReadWriteFile::CopyFrom(XVIO* source, int32_t mode, int64_t offset, int64_t count) {
  if (count <= 0) return 0;
  uint32_t size = count < kCopyStep ? static_cast<uint32_t>(count) : kCopyStep;
  void* buffer = xv::AllocBulkBlock(size);
  if (buffer == nullptr) return XVIOFailure(XVIO_E_OUT_OF_MEMORY);
  int64_t result = source->GetCurPos();
  int64_t saved = result;
  if (result >= 0) result = source->Seek(mode, offset);
  if (result >= 0) {
    int64_t total = 0;
    while (count > 0) {
      // A count of 10000 goes as 4096, 4096 and 1808 bytes.
      uint32_t n = count < size ? static_cast<uint32_t>(count) : size;
      result = source->Read(buffer, n);
      if (result >= 0) result = Write(buffer, n);
      if (result < 0) break;
      total += n;
      count -= n;
    }
    // Runs after a failed step too. That step's failure stays the result; a failed restore shows
    // only when the copy itself succeeded.
    int64_t restore = source->Seek(XVIO_SEEK_BEGIN, saved);
    if (result >= 0) result = restore < 0 ? restore : total;
  }
  MKfree(buffer);
  return result;
}

int64_t DReadWriteFile::SetNewSize(int64_t size) {
  int64_t check = CheckOpen(0);
  if (check < 0) return check;
  // The system refuses a negative end of file.
  if (size < 0) return XVIOFailure(RC_FROM_SYSTEM(EINVAL));
  if (!xvplat::FileSetSize(State()->m_File, static_cast<uint64_t>(size))) return SystemFailure();
  m_State->m_DataSize = m_State->m_TotalSize = size;
  // Moves this object's position only; clones keep theirs, which may then lie past the end.
  if (m_CurPos > size) m_CurPos = size;
  return size;
}

// ---- Lifecycle ------------------------------------------------------------------------------

int64_t DReadWriteFile::Close() {
  m_CurPos = 0;
  FileState* state = State();
  if (state == nullptr) return 0;
  xvplat::File* file = state->m_File;
  // The record is cleared but not deleted, and clones reading it find the file closed as well.
  state->m_File = nullptr;
  state->m_AccessFlags = 0;
  state->m_DataSize = state->m_TotalSize = 0;
  xvplat::FileClose(file);
  return file != nullptr ? 1 : 0;
}

XVIO* DReadWriteFile::GetClonedIO(int64_t* info) {
  if (m_State == nullptr) return FailClone(info, XVIOFailure(XVIO_E_NOT_INITIALISED));
  DReadWriteFile* clone = new DReadWriteFile;
  if (clone == nullptr) return FailClone(info, XVIOFailure(XVIO_E_OUT_OF_MEMORY));
  // The clone gets the same record instead of a second open of the file, so a size change or a
  // Close through either shows in both.
  return ShareStateWith(clone, info);
}
