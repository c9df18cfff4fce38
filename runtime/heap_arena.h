// The arena under the heap classes and the pages of pool chunks: 4 MiB-aligned segments of 64 KiB
// units that every thread shares. A segment's first unit holds its header and the descriptors of
// its runs, so the run of any address is found from the address; a map of the address space says
// which addresses lie in a segment at all. Free units that a run has used go back to the system
// once they have lain unused for a while, and segments without runs some time after that.
#ifndef XVBASE_RUNTIME_HEAP_ARENA_H
#define XVBASE_RUNTIME_HEAP_ARENA_H

#include <cstdint>

#include "runtime/pool_internal.h"

namespace xv {

constexpr uintptr_t kSegmentBytes = 4u << 20;
constexpr uint32_t kUnitShift = 16;
constexpr uint32_t kUnitBytes = 1u << kUnitShift;
constexpr uint32_t kUnits = kSegmentBytes / kUnitBytes;
// A run has at most this many units: the segment's first unit is its header.
constexpr uint32_t kMaxRunUnits = kUnits - 1;
// m_Class of a run: the heap class of its slots (plus kHeapClassCount when the slots hold pool
// chunks), or one of these for a run that holds the pages of one large block or one pool chunk.
constexpr uint16_t kBlockPagesRun = 0xFFFF;
constexpr uint16_t kChunkPagesRun = 0xFFFE;
// Slot offsets are divided by strides as offset * magic >> kStrideMagicShift, exact for offsets
// within a segment.
constexpr uint32_t kStrideMagicShift = 40;
constexpr uint64_t StrideMagic(uint32_t stride) { return ((uint64_t(1) << kStrideMagicShift) + stride - 1) / stride; }

// A run of units: heap-class slots of one class for one pool, or the pages of one pool chunk or
// of one large block.
// The first line is the owner's, the second other threads'.
struct alignas(kCacheLine) HeapRun {
  unsigned char* m_Free;      // slot headers freed by the owner, linked through their first bytes
  unsigned char* m_Bump;      // the next slot never handed out since the run was formed
  unsigned char* m_BumpEnd;
  HeapRun* m_Next;            // the pool's runs of the class
  HeapRun* m_Prev;
  MKThreadPool* m_Owner;
  uint32_t m_Stride;          // pages: where the chunk's or block's header lies in them
  uint32_t m_Live;            // slots handed out and not yet taken back by the owner
  uint16_t m_Class;
  uint16_t m_Units;
  bool m_BumpClean;           // slots past m_Bump read as zero
  // Slots freed by other threads, newest first, linked through their first bytes: the low half
  // holds the newest's offset from the segment (0: none), the high half how many there are.
  alignas(kCacheLine) uint64_t m_RemoteFree;
  // Pages of a block: how far from the run's start its bytes may have been written.
  uint32_t m_Written;
  uint64_t m_StrideMagic;
};

struct HeapSegment {
  HeapSegment* m_Next;
  uint64_t m_FreeUnits;   // bit u: unit u belongs to no run
  uint64_t m_DirtyUnits;  // bit u: a free unit that may hold non-zero bytes, in its first pages:
  uint64_t m_EmptySince;  // when the last run left (milliseconds), while there is none
  uint32_t m_Shard;       // the arena shard whose lock guards it
  uint16_t m_DirtyLines[kUnits];  // how many of a dirty free unit's cache lines, from its start
  uint8_t m_RunOf[kUnits];     // the first unit of the run a unit belongs to
  uint32_t m_FreedAt[kUnits];  // when a dirty free unit was given back (low bits of milliseconds)
  HeapRun m_Runs[kUnits];      // descriptors, by a run's first unit
};
static_assert(sizeof(HeapSegment) <= kUnitBytes, "the segment header fits its first unit");

inline HeapSegment* SegmentOf(const void* address) {
  return reinterpret_cast<HeapSegment*>(reinterpret_cast<uintptr_t>(address) & ~(kSegmentBytes - 1));
}

inline HeapRun* RunOf(const void* address) {
  HeapSegment* segment = SegmentOf(address);
  uint32_t unit = uint32_t((reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(segment)) >> kUnitShift);
  return &segment->m_Runs[segment->m_RunOf[unit]];
}

inline unsigned char* RunBegin(HeapRun* run) {
  HeapSegment* segment = SegmentOf(run);
  return reinterpret_cast<unsigned char*>(segment) + uint64_t(run - segment->m_Runs) * kUnitBytes;
}

// A run of `units` units (1 to kMaxRunUnits), its descriptor zeroed but for m_Units; *dirty is how
// many bytes from its start may be non-zero (0: all read as zero). Null when the system has no
// memory.
HeapRun* ArenaTakeRun(uint32_t units, uint64_t* dirty);
// Gives a run's units back; only its first `dirtyBytes` bytes may be non-zero.
void ArenaGiveRun(HeapRun* run, uint64_t dirtyBytes);
// Grows a run over the free units behind it to `units` in all; false (the run as it was) when
// they are not free. *dirty is how many bytes from the first added unit on may be non-zero.
bool ArenaExtendRun(HeapRun* run, uint32_t units, uint64_t* dirty);
// Gives back the units of a run past its first `units` (at least one); only the first
// `dirtyBytes` bytes of the run, counted from its start, may be non-zero.
void ArenaShrinkRun(HeapRun* run, uint32_t units, uint64_t dirtyBytes);
// The map of the address space: bits 47-35 of an address choose a leaf, bits 34-22 a byte in it,
// nonzero where a segment starts.
constexpr uint32_t kMapLeafShift = 35;
constexpr uint32_t kMapLeafEntries = 1u << (kMapLeafShift - 22);
constexpr uint32_t kMapLeaves = 1u << (47 - kMapLeafShift);
extern uint8_t* g_SegmentMap[kMapLeaves];

// Whether an address lies in a segment.
inline bool ArenaHolds(const void* address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  const uint8_t* leaf = __atomic_load_n(&g_SegmentMap[(at >> kMapLeafShift) & (kMapLeaves - 1)], __ATOMIC_ACQUIRE);
  return leaf != nullptr && __atomic_load_n(&leaf[(at >> 22) & (kMapLeafEntries - 1)], __ATOMIC_RELAXED) != 0;
}
// Every free unit's memory goes back to the system now; segments that have had no run for a while
// are unmapped (the others soon after, by the arena's own passes).
void ArenaRelease();
void ArenaCount(uint32_t* segments, uint64_t* runBytes);
// In a copy of the process (under the lock the fork hooks took): every run in a segment, and the
// lock put right (process_life.h).
void ArenaForEachRun(void (*visit)(HeapRun* run));
void ArenaResetLockInChild();
void ArenaStartup();
void ArenaShutdown();

}  // namespace xv

#endif
