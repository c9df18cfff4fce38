// Pool poisoning: what the allocator tells AddressSanitizer (and its leak checker) about the pool
// bytes it manages behind the sanitizer's back. CMake builds one implementation: runtime/poison/address.cpp for
// AddressSanitizer builds, runtime/poison/none.cpp (no-ops) otherwise.
#ifndef XVBASE_RUNTIME_POOL_POISON_H
#define XVBASE_RUNTIME_POOL_POISON_H

#include <cstddef>

namespace xv {

// Pool bytes that no caller may touch (free slots, slot prefixes, the padding between slots, and
// freed virtual-memory blocks waiting in the large-block cache) are poisoned, so that an access
// is reported like one to freed or overflowed heap memory.
// Poisoning works on 8-byte granules: a region that ends inside a granule leaves that granule's
// last bytes as they were, so callers poison up to an 8-aligned end (the next slot's data).
void PoisonPoolBytes(const void* address, size_t size);
void UnpoisonPoolBytes(const void* address, size_t size);

// A heap block the allocator keeps for its own use until the process ends (a pool chunk on the
// heap) may be reachable only through pages the leak checker does not scan (the link from a newer
// chunk in virtual memory): it is marked so that the checker neither reports it nor misses what
// its live slots point to.
void KeepFromLeakReports(const void* heapBlock);

// For tests: whether a byte is poisoned now (always false without poisoning), and whether this
// build poisons at all.
bool IsPoolBytePoisoned(const void* address);
bool PoolPoisoningEnabled();

}  // namespace xv

#endif
