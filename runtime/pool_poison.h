// What the allocator tells memory checkers about the bytes it manages behind their backs:
// AddressSanitizer (and its leak checker) learns which pool bytes are poisoned; Valgrind's
// memcheck, which watches the program from outside, also learns every block handed out, resized
// and taken back. CMake builds one back end: runtime/poison/address.cpp for AddressSanitizer
// builds, runtime/poison/memcheck.cpp (client requests, no cost outside Valgrind) where
// Valgrind's header is there, else runtime/poison/none.cpp (no-ops); the last two's builds
// without tracking add no_tracking.cpp.
#ifndef XVBASE_RUNTIME_POOL_POISON_H
#define XVBASE_RUNTIME_POOL_POISON_H

#include <cstddef>

namespace xv {

// Pool bytes that no caller may touch (free slots, slot prefixes, the padding between slots, and
// the freed pages of large blocks that the allocator keeps) are poisoned, so that an access
// is reported like one to freed or overflowed heap memory.
// Poisoning works on 8-byte granules: a region that ends inside a granule leaves that granule's
// last bytes as they were, so callers poison up to an 8-aligned end (the next slot's data).
// Under memcheck unpoisoning does nothing: the bytes a block lies in stay inaccessible until the
// block is announced (TrackBlockHandedOut), which opens exactly the block.
void PoisonPoolBytes(const void* address, size_t size);
void UnpoisonPoolBytes(const void* address, size_t size);

// AddressSanitizer's leak checker scans only the C library's heap and the process's own data for
// pointers; the arena's segments, where pool chunks and heap-class slots live, are named to it as they are
// mapped and unmapped, so that it neither misses what live blocks point to nor reports it.
void ScanForLeaks(const void* area, size_t size);
void StopScanningForLeaks(const void* area, size_t size);

// For tests: whether a byte is poisoned now (always false without poisoning), and whether this
// build poisons at all (under memcheck: whether the program runs under Valgrind).
bool IsPoolBytePoisoned(const void* address);
bool PoolPoisoningEnabled();

// ---- Block tracking (memcheck) ----------------------------------------------------------------
// The allocator's entry points announce blocks as malloc's are announced, so that leaks are
// reported with the allocating call's stack and accesses to freed or foreign bytes are errors.
// Nothing is called unless BlockTrackingEnabled(), learnt once at start-up.
bool BlockTrackingEnabled();
// A zero-filled block of `size` bytes was handed out; the rest of the memory it lies in (its slot
// or pages, [areaBegin, areaEnd)) is inaccessible.
void TrackBlockHandedOut(const void* block, size_t size, const void* areaBegin, const void* areaEnd);
// A live block changed its size where it lies; growth reads as zero, and the memory behind the
// new end up to `areaEnd` is inaccessible.
void TrackBlockResized(const void* block, size_t oldSize, size_t newSize, const void* areaEnd);
// A block is about to be given back: from now on every access to it is an error.
void TrackBlockTakenBack(const void* block);
// The allocator's own work reads and writes bytes that are inaccessible to the program (prefixes,
// headers, free slots); the checker holds back its reports from the calling thread in between.
// Calls nest.
void TrackAllocatorWorkBegins();
void TrackAllocatorWorkEnds();

}  // namespace xv

#endif
