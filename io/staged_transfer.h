// Positioned transfers through a staging buffer, for a caller's buffer that the kernel's copy
// would stall on (it lies a few bytes past or before the file's data modulo the page).
#ifndef XVBASE_IO_STAGED_TRANSFER_H
#define XVBASE_IO_STAGED_TRANSFER_H

#include <cstdint>

#include "platform/platform.h"
#include "runtime/bulk_block.h"

namespace xvio {

// Transfers of at least this much whose copy would stall go through a staging buffer that starts
// on a page, the bytes placed in it as in the file's pages: both copies then run at full speed,
// together several times faster than the stalled one.
constexpr uint32_t kStagedTransferMin = 4096;

// Reads n bytes at `offset` into `readInto`, or writes them from `writeFrom`, through `staging`
// (`stagingBytes` long) in pieces of its size, reporting the bytes moved as a positioned transfer
// does. The caller's buffer is reached by guarded copies, so a bad buffer fails the transfer
// (EFAULT) as it would fail the system call.
inline bool StagedTransfer(xvplat::File* file, uint64_t offset, uint32_t n, uint32_t* done, unsigned char* staging,
                           uint32_t stagingBytes, unsigned char* readInto, const unsigned char* writeFrom) {
  *done = 0;
  while (*done < n) {
    uint64_t at = offset + *done;
    uint32_t lead = static_cast<uint32_t>(at % xv::kBulkPageBytes);
    uint32_t piece = n - *done < stagingBytes - lead ? n - *done : stagingBytes - lead;
    unsigned char* place = staging + lead;
    uint32_t moved = 0;
    bool ok;
    if (writeFrom != nullptr) {
      if (!xvplat::GuardedCopy(place, writeFrom + *done, piece)) return false;
      ok = xvplat::FileWriteAt(file, at, place, piece, &moved);
    } else {
      ok = xvplat::FileReadAt(file, at, place, piece, &moved);
      if (moved > 0 && !xvplat::GuardedCopy(readInto + *done, place, moved)) return false;
    }
    *done += moved;
    if (!ok || moved < piece) return ok;
  }
  return true;
}

}  // namespace xvio

#endif
