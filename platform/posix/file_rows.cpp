// Strided file transfers on POSIX: rows that form one block on both sides in one pread/pwrite,
// others gathered into preadv/pwritev batches, the gaps between rows read into a sink or written
// from zeros; a batch that comes up short is redone row by row.
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/file_internal.h"
#include "platform/posix/system_calls.h"

namespace xvplat {
namespace {

constexpr uint32_t kGapBytes = 4096;   // larger gaps go row by row
constexpr int kMaxVectors = IOV_MAX;   // entries per system call
constexpr uint64_t kMaxBatchBytes = 1u << 30;

const unsigned char g_GapZeros[kGapBytes] = {};  // fills the gaps of writes

// Each of these leaves errno on failure; the services record it.
bool RowByRow(File* file, uint64_t offset, uint32_t fileStride, unsigned char* buffer, int64_t pitch, uint32_t rowBytes,
              uint32_t rows, bool write) {
  for (uint32_t i = 0; i < rows; ++i) {
    uint32_t done;
    uint64_t at = offset + uint64_t{i} * fileStride;
    unsigned char* row = buffer + static_cast<int64_t>(i) * pitch;
    int fd = FileDescriptor(file);
    if (!(write ? WriteFully(fd, at, row, rowBytes, &done) : ReadFully(fd, at, row, rowBytes, &done))) return false;
  }
  return true;
}

ssize_t Transfer(int fd, const iovec* vectors, int count, uint64_t offset, bool write) {
  for (;;) {
    ssize_t moved = write ? g_SystemCalls.pwritev(fd, vectors, count, static_cast<off_t>(offset))
                          : g_SystemCalls.preadv(fd, vectors, count, static_cast<off_t>(offset));
    if (moved >= 0 || errno != EINTR) return moved;
  }
}

bool MoveRows(File* file, uint64_t offset, uint32_t fileStride, unsigned char* buffer, int64_t pitch, uint32_t rowBytes,
              uint32_t rows, bool write) {
  uint32_t gap = fileStride - rowBytes;
  uint64_t bytes = uint64_t{rowBytes} * rows;
  if (gap == 0 && pitch == rowBytes && bytes <= kMaxBatchBytes) {
    // One block in memory and in the file: one plain transfer, which measured faster than the
    // same bytes as a vector of rows.
    return RowByRow(file, offset, 0, buffer, 0, static_cast<uint32_t>(bytes), 1, write);
  }
  if (rows <= 1 || gap > kGapBytes) return RowByRow(file, offset, fileStride, buffer, pitch, rowBytes, rows, write);
  iovec vectors[kMaxVectors];
  // Receives the gaps of reads and is never looked at; one per call, so that transfers on other
  // threads never write the same bytes.
  unsigned char gapSink[kGapBytes];
  uint32_t first = 0;
  while (first < rows) {
    // One batch: rows first .. last - 1 with the gaps between them.
    int count = 0;
    uint64_t bytes = 0;
    uint32_t last = first;
    // A batch takes at least one row, however long, so that every pass moves on.
    while (last < rows && count + 2 <= kMaxVectors && (last == first || bytes + fileStride <= kMaxBatchBytes)) {
      if (last > first && gap != 0) {
        vectors[count].iov_base = write ? const_cast<unsigned char*>(g_GapZeros) : gapSink;
        vectors[count++].iov_len = gap;
        bytes += gap;
      }
      vectors[count].iov_base = buffer + static_cast<int64_t>(last) * pitch;
      vectors[count++].iov_len = rowBytes;
      bytes += rowBytes;
      ++last;
    }
    uint64_t at = offset + uint64_t{first} * fileStride;
    ssize_t moved = Transfer(FileDescriptor(file), vectors, count, at, write);
    if (moved < 0) return false;
    // Short: the end of the file (reads) or an interrupted transfer; the rows say which.
    if (static_cast<uint64_t>(moved) != bytes &&
        !RowByRow(file, at, fileStride, buffer + static_cast<int64_t>(first) * pitch, pitch, rowBytes, last - first, write)) {
      return false;
    }
    first = last;
  }
  return true;
}

}  // namespace

bool FileReadRows(File* file, uint64_t offset, uint32_t fileStride, unsigned char* buffer, int64_t pitch,
                  uint32_t rowBytes, uint32_t rows) {
  return MoveRows(file, offset, fileStride, buffer, pitch, rowBytes, rows, false) || Fail();
}

bool FileWriteRows(File* file, uint64_t offset, uint32_t fileStride, const unsigned char* buffer, int64_t pitch,
                   uint32_t rowBytes, uint32_t rows) {
  return MoveRows(file, offset, fileStride, const_cast<unsigned char*>(buffer), pitch, rowBytes, rows, true) || Fail();
}

}  // namespace xvplat
