// Blocks for bulk data. The processor's string copies, the kernel's among them, run several times
// slower when the destination lies a few bytes past the source modulo the page, so the buffers
// that file data and raster rows pass through start on a cache line, or on a page from a page on.
#ifndef XVBASE_RUNTIME_BULK_BLOCK_H
#define XVBASE_RUNTIME_BULK_BLOCK_H

#include <cstdint>

namespace xv {

constexpr uint32_t kBulkLineBytes = 64;
constexpr uint32_t kBulkPageBytes = 4096;

// A zero-filled block as MKallocI gives (MKfree frees it; MKreallocI resizes it as a block placed
// automatically), in committed virtual memory, starting on a page when `size` is a page or more
// and on a cache line otherwise. Null when size is 0 or memory is exhausted.
void* AllocBulkBlock(uint32_t size);

}  // namespace xv

#endif
