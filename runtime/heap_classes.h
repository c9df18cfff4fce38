// The allocator's own process heap: heap and local blocks whose header and data fit 64 KiB come
// from size classes in the arena's segments (runtime/heap_arena.h). Runs of a segment's 64 KiB
// units serve one class for one thread's pool; other threads free into a run through a list of
// its own. A slot's data starts on a cache line, its 16-byte block header directly in front.
#ifndef XVBASE_RUNTIME_HEAP_CLASSES_H
#define XVBASE_RUNTIME_HEAP_CLASSES_H

#include <cstdint>

#include "runtime/allocator_layout.h"
#include "runtime/heap_arena.h"

namespace xv {

struct MKThreadPool;

// Header and data of at most this many bytes fit a heap class.
constexpr uint32_t kHeapClassMaxTotal = 65536;

// A slot for `total` bytes (header included) from the calling thread's pool: the address of its
// header, or null when memory is exhausted. *clean tells whether the slot's data is known to be
// zero; otherwise the caller clears what it hands out. `forChunk`: the slot will hold a pool chunk
// (such slots lie in runs of their own, so that a block's address tells which it is in).
MKBlockHeader* HeapClassTake(uint32_t total, bool* clean, bool forChunk = false);
// The same for a heap block, from the head run of its class in `pool` only: the calling thread's
// own pool, entered (EnterPoolCall) by the caller. Null when that run has no slot at hand (or the
// pool has none, as the shared path's pool never has); HeapClassTake then does the rest.
MKBlockHeader* HeapClassTakeFromHead(MKThreadPool* pool, uint32_t total, bool* clean);
// Gives a slot back, from its owner's thread or any other.
void HeapClassGive(MKBlockHeader* header);
// The same for a caller that acts for `pool` (owns it or holds it for an exited or idle thread):
// the slot goes straight back to its run when the run is the pool's.
void HeapClassGiveAs(MKBlockHeader* header, MKThreadPool* pool);
// Header and data bytes the slot of this header holds.
uint32_t HeapClassCapacity(const void* header);

// A heap-class run's first slot lies this far into it, so that every slot's data (header + 16)
// starts on a cache line; a pool chunk in a slot starts two headers in (its own block header one
// header into the slot, on the line).
constexpr uint32_t kHeapSlotFirst = kCacheLine - sizeof(MKBlockHeader);
constexpr uint32_t kChunkInSlot = 2 * sizeof(MKBlockHeader);

// Which kind of block an address in the arena (ArenaHolds) belongs to, from the address alone: a
// pool block (*chunk names its chunk), a heap or local block in a heap-class slot, or a block in
// pages of its own.
enum class ArenaBlock { kPool, kHeapSlot, kPages };
inline ArenaBlock ArenaBlockOf(const void* block, MKChunk** chunk) {
  HeapRun* run = RunOf(block);
  uint32_t list = run->m_Class;
  if (list < uint32_t(kHeapClassCount)) return ArenaBlock::kHeapSlot;
  unsigned char* begin = RunBegin(run);
  if (list < uint32_t(2 * kHeapClassCount)) {
    uint64_t offset = uint64_t(static_cast<const unsigned char*>(block) - begin - kHeapSlotFirst);
    uint64_t slot = (offset * run->m_StrideMagic) >> kStrideMagicShift;
    *chunk = reinterpret_cast<MKChunk*>(begin + kHeapSlotFirst + slot * run->m_Stride + kChunkInSlot);
    return ArenaBlock::kPool;
  }
  if (list == kChunkPagesRun) {
    *chunk = reinterpret_cast<MKChunk*>(begin + run->m_Stride + sizeof(MKBlockHeader));
    return ArenaBlock::kPool;
  }
  return ArenaBlock::kPages;
}

// The pool's runs: other threads' frees taken in and wholly free runs given back to the arena
// (perhaps keeping the first of each class). The caller owns the pool or holds it for an exited
// or idle thread.
void HeapClassSweep(MKThreadPool* pool, bool keepFirst);
void HeapClassForgetPool(MKThreadPool* pool);

// The pages of a pool chunk or of a large block: `bytes` (at most kHeapPagesMax) from a 64 KiB
// boundary, zero-filled, or null when memory is exhausted, the chunk's or block's header `lead`
// bytes in. Pages that hold memory from their last use are cleared and kept for a block (which
// will be written whole), given back to the system for a chunk (whose slots are used one at a
// time). They go back with the number of bytes that may have been written, from their start.
constexpr uint64_t kHeapPagesMax = 63u * 65536;
enum class PagesFor { kBlock, kChunk };
void* HeapPagesTake(uint64_t bytes, PagesFor use, uint32_t lead);
void HeapPagesGive(void* pages, uint64_t dirtyBytes);
// The calling thread keeps the pages of the last small block it gave back for its next block of
// their size; this gives them to the arena (thread exit, trim).
void HeapPagesGiveSpare();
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
