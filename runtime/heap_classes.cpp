// The heap classes: slots of 64 bytes to 64 KiB in runs of 64 KiB units, carved from 4 MiB-aligned
// segments that every pool shares. A segment's first unit holds its header and the runs'
// descriptors, so the run of any slot is found from the slot's address; a two-level map of the
// address space says which addresses lie in a segment at all.
#include "runtime/heap_classes.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/lock_guard.h"
#include "runtime/pool_internal.h"
#include "runtime/process_life.h"

namespace xv {

constexpr uintptr_t kSegmentBytes = 4u << 20;
constexpr uint32_t kUnitShift = 16;
constexpr uint32_t kUnitBytes = 1u << kUnitShift;
constexpr uint32_t kUnits = kSegmentBytes / kUnitBytes;
// The first slot's header sits this far into its run, so that every slot's data (header + 16)
// starts on a cache line when strides are multiples of the line.
constexpr uint32_t kFirstSlot = kCacheLine - kHeaderSize;
constexpr uint32_t kSmallRunSlots = 8;
constexpr uint32_t kMaxRunUnits = 8;
constexpr uint32_t kArenaSpinCount = 4096;
constexpr uint64_t kAllUnits = ~uint64_t(0) << 1;  // unit 0 holds the segment header

// A run of units that serves one class for one pool. The first line is the owner's, the second
// other threads'.
struct alignas(kCacheLine) HeapRun {
  unsigned char* m_Free;      // slot headers freed by the owner, linked through their first bytes
  unsigned char* m_Bump;      // the next slot never handed out since the run was formed
  unsigned char* m_BumpEnd;
  HeapRun* m_Next;            // the pool's runs of the class
  HeapRun* m_Prev;
  MKThreadPool* m_Owner;
  uint32_t m_Stride;
  uint32_t m_Live;            // slots handed out and not yet taken back by the owner
  uint16_t m_Class;
  uint16_t m_Units;
  bool m_BumpClean;           // slots past m_Bump read as zero
  alignas(kCacheLine) unsigned char* m_RemoteFree;  // freed by other threads, newest first
};

struct HeapSegment {
  HeapSegment* m_Next;
  uint64_t m_FreeUnits;   // bit u: unit u belongs to no run
  uint64_t m_DirtyUnits;  // bit u: a free unit that a run has used
  uint8_t m_RunOf[kUnits];  // the first unit of the run a unit belongs to
  HeapRun m_Runs[kUnits];   // descriptors, by a run's first unit
};
static_assert(sizeof(HeapSegment) <= kUnitBytes, "the segment header fits its first unit");

namespace {

// ---- Classes ------------------------------------------------------------------------------
// Strides of 64 to 1024 bytes in steps of 64, then four classes to each doubling up to 64 KiB.

constexpr int kLineClasses = 16;

constexpr uint32_t StrideOfClass(int sizeClass) {
  if (sizeClass < kLineClasses) return uint32_t(sizeClass + 1) * kCacheLine;
  uint32_t exponent = 10 + uint32_t(sizeClass - kLineClasses) / 4;
  uint32_t step = uint32_t(sizeClass - kLineClasses) % 4;
  return (1u << exponent) + (step + 1) * (1u << (exponent - 2));
}

inline int ClassOfTotal(uint32_t total) {
  if (total <= 1024) return int((total + kCacheLine - 1) / kCacheLine) - 1;
  uint32_t last = total - 1;
  uint32_t exponent = 31 - uint32_t(__builtin_clz(last));
  return kLineClasses + int(exponent - 10) * 4 + int((last >> (exponent - 2)) & 3);
}

constexpr int kClassCount = kLineClasses + 6 * 4;
static_assert(StrideOfClass(kClassCount - 1) == kHeapClassMaxTotal, "the last class holds 64 KiB");
static_assert(kHeapClassCount == kClassCount, "the pools keep a head for every heap class");

constexpr uint32_t UnitsOfStride(uint32_t stride) {
  uint32_t units = (kSmallRunSlots * stride + kUnitBytes - 1) / kUnitBytes;
  return units < 1 ? 1 : units > kMaxRunUnits ? kMaxRunUnits : units;
}

// ---- The segment map ----------------------------------------------------------------------
// Address bits 47-35 choose a leaf, bits 34-22 a byte in it: 1 where a segment starts.

constexpr uint32_t kLeafShift = 35;
constexpr uint32_t kLeafEntries = 1u << (kLeafShift - 22);
constexpr uint32_t kLeaves = 1u << (47 - kLeafShift);

uint8_t* g_Map[kLeaves];

inline uint8_t* MapEntry(uintptr_t segment, bool make) {
  uint8_t*& leaf = g_Map[(segment >> kLeafShift) & (kLeaves - 1)];
  uint8_t* entries = __atomic_load_n(&leaf, __ATOMIC_ACQUIRE);
  if (entries == nullptr) {
    if (!make) return nullptr;
    entries = static_cast<uint8_t*>(xvplat::VirtualCommit(kLeafEntries));
    if (entries == nullptr) return nullptr;
    __atomic_store_n(&leaf, entries, __ATOMIC_RELEASE);
  }
  return entries + ((segment >> 22) & (kLeafEntries - 1));
}

// ---- The arena: segments and their units, under one lock ------------------------------------

struct HeapArena {
  CRITICAL_SECTION m_Lock;
  HeapSegment* m_Segments;
  uint32_t m_SegmentCount;
  uint64_t m_RunBytes;
};

alignas(kCacheLine) HeapArena g_Arena;

inline HeapSegment* SegmentOf(const void* address) {
  return reinterpret_cast<HeapSegment*>(reinterpret_cast<uintptr_t>(address) & ~(kSegmentBytes - 1));
}

inline HeapRun* RunOf(const void* address) {
  HeapSegment* segment = SegmentOf(address);
  uint32_t unit = uint32_t((reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(segment)) >> kUnitShift);
  return &segment->m_Runs[segment->m_RunOf[unit]];
}

inline unsigned char* UnitAddress(HeapSegment* segment, uint32_t unit) {
  return reinterpret_cast<unsigned char*>(segment) + uint64_t(unit) * kUnitBytes;
}

// The first of `count` free units in a row, or -1.
int FindUnits(uint64_t free, uint32_t count) {
  uint64_t runs = free;
  for (uint32_t i = 1; i < count; ++i) runs &= free >> i;
  return runs == 0 ? -1 : __builtin_ctzll(runs);
}

HeapSegment* NewSegment() {
  void* memory = xvplat::VirtualCommitAligned(kSegmentBytes, kSegmentBytes);
  if (memory == nullptr) return nullptr;
  uint8_t* entry = MapEntry(reinterpret_cast<uintptr_t>(memory), true);
  if (entry == nullptr) {
    xvplat::VirtualRelease(memory, kSegmentBytes);
    return nullptr;
  }
  HeapSegment* segment = static_cast<HeapSegment*>(memory);
  segment->m_FreeUnits = kAllUnits;
  segment->m_DirtyUnits = 0;
  segment->m_Next = g_Arena.m_Segments;
  g_Arena.m_Segments = segment;
  ++g_Arena.m_SegmentCount;
  __atomic_store_n(entry, uint8_t(1), __ATOMIC_RELEASE);
  return segment;
}

void DropSegment(HeapSegment** link) {
  HeapSegment* segment = *link;
  *link = segment->m_Next;
  --g_Arena.m_SegmentCount;
  __atomic_store_n(MapEntry(reinterpret_cast<uintptr_t>(segment), false), uint8_t(0), __ATOMIC_RELEASE);
  Unpoison(segment, kSegmentBytes);
  xvplat::VirtualRelease(segment, kSegmentBytes);
}

// Under the arena's lock: the first of `units` free units in a row of some segment, the segment
// made when none has room; null when the system has no memory.
HeapSegment* FindRoom(uint32_t units, int* first) {
  for (HeapSegment* segment = g_Arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
    if ((*first = FindUnits(segment->m_FreeUnits, units)) >= 0) return segment;
  }
  HeapSegment* segment = NewSegment();
  if (segment != nullptr) *first = FindUnits(segment->m_FreeUnits, units);
  return segment;
}

// A run of the class's units for the pool, its slots poisoned until handed out.
HeapRun* TakeRun(MKThreadPool* pool, int sizeClass) {
  uint32_t stride = StrideOfClass(sizeClass);
  uint32_t units = UnitsOfStride(stride);
  LockGuard lock(&g_Arena.m_Lock);
  int first = -1;
  HeapSegment* segment = FindRoom(units, &first);
  if (segment == nullptr) return nullptr;
  uint64_t mask = ((uint64_t(1) << units) - 1) << first;
  segment->m_FreeUnits &= ~mask;
  bool clean = (segment->m_DirtyUnits & mask) == 0;
  segment->m_DirtyUnits &= ~mask;
  for (uint32_t u = 0; u < units; ++u) segment->m_RunOf[first + u] = uint8_t(first);
  g_Arena.m_RunBytes += uint64_t(units) * kUnitBytes;
  HeapRun* run = &segment->m_Runs[first];
  unsigned char* begin = UnitAddress(segment, uint32_t(first));
  uint32_t slots = (units * kUnitBytes - kFirstSlot) / stride;
  *run = HeapRun{};
  run->m_Bump = begin + kFirstSlot;
  run->m_BumpEnd = run->m_Bump + uint64_t(slots) * stride;
  run->m_Owner = pool;
  run->m_Stride = stride;
  run->m_Class = uint16_t(sizeClass);
  run->m_Units = uint16_t(units);
  run->m_BumpClean = clean;
  Poison(begin, uint64_t(units) * kUnitBytes);
  return run;
}

// Under the arena's lock: the run's units are free again; a segment left without runs goes back.
void GiveRun(HeapRun* run) {
  HeapSegment* segment = SegmentOf(run);
  uint32_t first = uint32_t(run - segment->m_Runs);
  uint64_t mask = ((uint64_t(1) << run->m_Units) - 1) << first;
  LockGuard lock(&g_Arena.m_Lock);
  segment->m_FreeUnits |= mask;
  segment->m_DirtyUnits |= mask;
  g_Arena.m_RunBytes -= uint64_t(run->m_Units) * kUnitBytes;
  if (segment->m_FreeUnits != kAllUnits) return;
  for (HeapSegment** link = &g_Arena.m_Segments; *link != nullptr; link = &(*link)->m_Next) {
    if (*link == segment) return DropSegment(link);
  }
}

// ---- Slots --------------------------------------------------------------------------------

// A free slot's link lives in its first bytes, which are poisoned while it is free.
__attribute__((no_sanitize("address"))) unsigned char* ReadLink(const unsigned char* slot) {
  unsigned char* link;
  std::memcpy(&link, slot, sizeof link);
  return link;
}

__attribute__((no_sanitize("address"))) void WriteLink(unsigned char* slot, unsigned char* link) {
  std::memcpy(slot, &link, sizeof link);
}

void Unlink(MKThreadPool* pool, HeapRun* run) {
  if (run->m_Prev != nullptr) {
    run->m_Prev->m_Next = run->m_Next;
  } else {
    pool->m_HeapRuns[run->m_Class] = run->m_Next;
  }
  if (run->m_Next != nullptr) run->m_Next->m_Prev = run->m_Prev;
}

void PushFront(MKThreadPool* pool, HeapRun* run) {
  HeapRun*& head = pool->m_HeapRuns[run->m_Class];
  run->m_Prev = nullptr;
  run->m_Next = head;
  if (head != nullptr) head->m_Prev = run;
  CopyOrder();  // the run's links are set before it is linked in
  head = run;
}

// A run with no slot out goes back to its segment unless it is the class's only one, which stays
// for the next block.
void ReleaseIfEmpty(MKThreadPool* pool, HeapRun* run) {
  if (run->m_Live != 0) return;
  if (run->m_Prev == nullptr && run->m_Next == nullptr) return;
  Unlink(pool, run);
  CopyOrder();  // unlinked before it is given back
  GiveRun(run);
}

// Moves other threads' frees onto the owner's list; true when there were any.
bool CollectRemote(HeapRun* run) {
  if (__atomic_load_n(&run->m_RemoteFree, __ATOMIC_RELAXED) == nullptr) return false;
  unsigned char* slot = __atomic_exchange_n(&run->m_RemoteFree, nullptr, __ATOMIC_ACQUIRE);
  while (slot != nullptr) {
    unsigned char* next = ReadLink(slot);
    WriteLink(slot, run->m_Free);
    CopyOrder();  // a slot is linked before it is published
    run->m_Free = slot;
    --run->m_Live;
    slot = next;
  }
  return true;
}

inline unsigned char* TakeFrom(HeapRun* run, bool* clean) {
  if (unsigned char* slot = run->m_Free) {
    run->m_Free = ReadLink(slot);
    ++run->m_Live;
    *clean = false;
    return slot;
  }
  if (run->m_Bump < run->m_BumpEnd) {
    unsigned char* slot = run->m_Bump;
    run->m_Bump += run->m_Stride;
    ++run->m_Live;
    *clean = run->m_BumpClean;
    return slot;
  }
  return nullptr;
}

// The class's head run is spent: another run with room (taking in other threads' frees on the
// way) moves to the front, or a new run is made.
unsigned char* TakeSlow(MKThreadPool* pool, int sizeClass, bool* clean) {
  for (HeapRun* run = pool->m_HeapRuns[sizeClass]; run != nullptr; run = run->m_Next) {
    CollectRemote(run);
    if (unsigned char* slot = TakeFrom(run, clean)) {
      if (run->m_Prev != nullptr) {
        Unlink(pool, run);
        PushFront(pool, run);
      }
      return slot;
    }
  }
  HeapRun* run = TakeRun(pool, sizeClass);
  if (run == nullptr) return nullptr;
  PushFront(pool, run);
  return TakeFrom(run, clean);
}

struct SlotRequest {
  int sizeClass;
  bool* clean;
};

void* TakeRequestedSlot(MKThreadPool* pool, void* context) {
  SlotRequest* request = static_cast<SlotRequest*>(context);
  return TakeSlow(pool, request->sizeClass, request->clean);
}

}  // namespace

MKBlockHeader* HeapClassTake(uint32_t total, bool* clean) {
  MKThreadPool* pool = CallingThreadPool();
  if (pool == nullptr) return nullptr;
  int sizeClass = ClassOfTotal(total);
  unsigned char* slot = nullptr;
  if (pool == SharedPathPool()) {
    SlotRequest request{sizeClass, clean};
    slot = static_cast<unsigned char*>(OnSharedPathPool(TakeRequestedSlot, &request));
  } else {
    if (HeapRun* run = pool->m_HeapRuns[sizeClass]) slot = TakeFrom(run, clean);
    if (slot == nullptr) slot = TakeSlow(pool, sizeClass, clean);
  }
  if (slot == nullptr) return nullptr;
  Unpoison(slot, StrideOfClass(sizeClass));
  return reinterpret_cast<MKBlockHeader*>(slot);
}

void HeapClassGive(MKBlockHeader* header) {
  unsigned char* slot = reinterpret_cast<unsigned char*>(header);
  HeapRun* run = RunOf(slot);
  Poison(slot, run->m_Stride);
  MKThreadPool* pool = t_Pool;
  if (run->m_Owner == pool) {
    WriteLink(slot, run->m_Free);
    CopyOrder();  // linked before it is published
    run->m_Free = slot;
    --run->m_Live;
    ReleaseIfEmpty(pool, run);
    return;
  }
  unsigned char* head = __atomic_load_n(&run->m_RemoteFree, __ATOMIC_RELAXED);
  do {
    WriteLink(slot, head);
  } while (!__atomic_compare_exchange_n(&run->m_RemoteFree, &head, slot, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

bool HeapClassHolds(const void* header) {
  uint8_t* entry = MapEntry(reinterpret_cast<uintptr_t>(header) & ~(kSegmentBytes - 1), false);
  return entry != nullptr && __atomic_load_n(entry, __ATOMIC_RELAXED) != 0;
}

uint32_t HeapClassCapacity(const void* header) { return RunOf(header)->m_Stride; }

void HeapClassTrim(MKThreadPool* pool) {
  for (HeapRun*& head : pool->m_HeapRuns) {
    HeapRun* run = head;
    while (run != nullptr) {
      HeapRun* next = run->m_Next;
      CollectRemote(run);
      if (run->m_Live == 0) {
        Unlink(pool, run);
        GiveRun(run);
      }
      run = next;
    }
  }
}

void HeapClassForgetPool(MKThreadPool* pool) {
  for (HeapRun*& head : pool->m_HeapRuns) head = nullptr;
}

void HeapClassCount(uint32_t* segments, uint64_t* runBytes) {
  LockGuard lock(&g_Arena.m_Lock);
  *segments = g_Arena.m_SegmentCount;
  *runBytes = g_Arena.m_RunBytes;
}

void HeapArenaHoldForCopy() { xvplat::LockEnter(&g_Arena.m_Lock); }

void HeapArenaReleaseAfterCopy() { xvplat::LockLeave(&g_Arena.m_Lock); }

// The runs of every pool without an owner (the child's reset has just left the pools of the
// threads it does not have) are linked anew from the segments, where each run names its owner:
// such a pool's thread may have been in the middle of moving a run in its lists.
void HeapArenaResetInChild() {
  auto eachRunOfAPoolLeftBehind = [](auto visit) {
    for (HeapSegment* segment = g_Arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
      for (uint32_t unit = 1; unit < kUnits; ++unit) {
        bool runStart = (segment->m_FreeUnits & (uint64_t(1) << unit)) == 0 && segment->m_RunOf[unit] == unit;
        HeapRun* run = &segment->m_Runs[unit];
        if (runStart && run->m_Owner != nullptr && !run->m_Owner->m_Owned) visit(run);
      }
    }
  };
  eachRunOfAPoolLeftBehind([](HeapRun* run) { run->m_Owner->m_HeapRuns[run->m_Class] = nullptr; });
  eachRunOfAPoolLeftBehind([](HeapRun* run) { PushFront(run->m_Owner, run); });
  xvplat::LockInit(&g_Arena.m_Lock, kArenaSpinCount);
}

void HeapClassStartup() {
  xvplat::LockInit(&g_Arena.m_Lock, kArenaSpinCount);
  g_Arena.m_Segments = nullptr;
  g_Arena.m_SegmentCount = 0;
  g_Arena.m_RunBytes = 0;
}

void HeapClassShutdown() {
  {
    LockGuard lock(&g_Arena.m_Lock);
    while (g_Arena.m_Segments != nullptr) DropSegment(&g_Arena.m_Segments);
    g_Arena.m_RunBytes = 0;
    for (uint8_t*& leaf : g_Map) {
      if (leaf != nullptr) xvplat::VirtualRelease(leaf, kLeafEntries);
      leaf = nullptr;
    }
  }
  xvplat::LockDelete(&g_Arena.m_Lock);
}

}  // namespace xv
