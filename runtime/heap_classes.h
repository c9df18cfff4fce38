// The allocator's own process heap: heap and local blocks whose header and data fit 64 KiB come
// from size classes in the arena's segments (runtime/heap_arena.h). Runs of a segment's 64 KiB
// units serve one class for one thread's pool; other threads free into a run through a list of
// its own. A slot's data starts on a cache line, its 16-byte block header directly in front.
#ifndef XVBASE_RUNTIME_HEAP_CLASSES_H
#define XVBASE_RUNTIME_HEAP_CLASSES_H

#include <cstdint>

#include "runtime/allocator_layout.h"

namespace xv {

struct MKThreadPool;

// Header and data of at most this many bytes fit a heap class.
constexpr uint32_t kHeapClassMaxTotal = 65536;

// A slot for `total` bytes (header included) from the calling thread's pool: the address of its
// header, or null when memory is exhausted. *clean tells whether the slot's data is known to be
// zero; otherwise the caller clears what it hands out.
MKBlockHeader* HeapClassTake(uint32_t total, bool* clean);
// Gives a slot back, from its owner's thread or any other.
void HeapClassGive(MKBlockHeader* header);
// The same for a caller that acts for `pool` (owns it or holds it for an exited or idle thread):
// the slot goes straight back to its run when the run is the pool's.
void HeapClassGiveAs(MKBlockHeader* header, MKThreadPool* pool);
// Whether a heap or local block's header lies in a heap-class slot (rather than in pages of its
// own), found from its address alone.
bool HeapClassHolds(const void* header);
// Header and data bytes the slot of this header holds.
uint32_t HeapClassCapacity(const void* header);

// The pool's runs: other threads' frees taken in and wholly free runs given back to the arena
// (perhaps keeping the first of each class). The caller owns the pool or holds it for an exited
// or idle thread.
void HeapClassSweep(MKThreadPool* pool, bool keepFirst);
void HeapClassForgetPool(MKThreadPool* pool);

// The pages of a pool chunk or of a large block: `bytes` (at most kHeapPagesMax) from a 64 KiB
// boundary, zero-filled, or null when memory is exhausted. `warm`: pages that hold memory from
// their last use are cleared and kept (for a block that will be written whole), else given back
// to the system (for a chunk, whose slots are used one at a time). They go back with the number
// of bytes that may have been written, from their start.
constexpr uint64_t kHeapPagesMax = 63u * 65536;
void* HeapPagesTake(uint64_t bytes, bool warm);
void HeapPagesGive(void* pages, uint64_t dirtyBytes);
// Resizes pages where they lie to hold `bytes` (at most kHeapPagesMax): the units behind them
// are taken when free (the added bytes read as zero), or given back; false when they cannot grow.
// `dirtyBytes`: how far they may have been written.
bool HeapPagesResize(void* pages, uint64_t bytes, uint64_t dirtyBytes);
// How far a block's pages were written beyond its size (a block shrunk where it lies), as noted.
uint32_t HeapPagesWritten(const void* pages);
void HeapPagesNoteWritten(const void* pages, uint32_t dirtyBytes);
bool HeapPagesHold(const void* pages);

}  // namespace xv

#endif
