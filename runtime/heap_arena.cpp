// The arena's segments, their units and the map that finds them. Units are taken and given back
// under one lock; the memory of free units is given back to the system outside it, after the
// units have been kept out of reach of the next run.
#include "runtime/heap_arena.h"

#include "platform/platform.h"
#include "runtime/lock_guard.h"
#include "runtime/process_life.h"

namespace xv {
namespace {

constexpr uint64_t kAllUnits = ~uint64_t(0) << 1;  // unit 0 holds the segment header
constexpr uint32_t kArenaSpinCount = 4096;
// A free unit that a run has used keeps its memory this long for the next run, which then finds
// it warm; after that its memory goes back to the system. The segments are looked over at most
// once a kPurgeEveryMs, and a segment without runs is unmapped once it has had none that long.
constexpr uint64_t kDecayMs = 20;
constexpr uint64_t kPurgeEveryMs = 10;
constexpr uint64_t kEmptySegmentMs = 250;
// At most this many segments are purged or unmapped by one pass; the next pass goes on.
constexpr int kPassSegments = 64;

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

// ---- Segments -----------------------------------------------------------------------------

struct HeapArena {
  CRITICAL_SECTION m_Lock;
  HeapSegment* m_Segments;
  uint32_t m_SegmentCount;
  uint64_t m_RunBytes;
  uint64_t m_LastPass;  // when segments were last looked over (milliseconds)
};

alignas(kCacheLine) HeapArena g_Arena;

uint64_t Now() { return xvplat::MonotonicMilliseconds(); }

inline uint64_t UnitMask(uint32_t first, uint32_t count) { return (count >= 64 ? ~uint64_t(0) : (uint64_t(1) << count) - 1) << first; }

inline unsigned char* UnitAddress(HeapSegment* segment, uint32_t unit) {
  return reinterpret_cast<unsigned char*>(segment) + uint64_t(unit) * kUnitBytes;
}

// The first of `count` units in a row whose bits are set in `units`, or -1.
int FindUnits(uint64_t units, uint32_t count) {
  uint64_t runs = units;
  for (uint32_t i = 1; i < count && runs != 0; ++i) runs &= units >> i;
  return runs == 0 ? -1 : __builtin_ctzll(runs);
}

// Under the lock.
HeapSegment* NewSegment() {
  void* memory = xvplat::VirtualCommitAligned(kSegmentBytes, kSegmentBytes);
  if (memory == nullptr) return nullptr;
  uint8_t* entry = MapEntry(reinterpret_cast<uintptr_t>(memory), true);
  if (entry == nullptr) {
    xvplat::VirtualRelease(memory, kSegmentBytes);
    return nullptr;
  }
  HeapSegment* segment = static_cast<HeapSegment*>(memory);
  ScanForLeaks(segment, kSegmentBytes);
  segment->m_FreeUnits = kAllUnits;
  segment->m_DirtyUnits = 0;
  segment->m_Next = g_Arena.m_Segments;
  g_Arena.m_Segments = segment;
  ++g_Arena.m_SegmentCount;
  __atomic_store_n(entry, uint8_t(1), __ATOMIC_RELEASE);
  return segment;
}

// Under the lock: the segment leaves the list and the map; UnmapSegment then gives it back.
void UnlinkSegment(HeapSegment** link) {
  HeapSegment* segment = *link;
  *link = segment->m_Next;
  --g_Arena.m_SegmentCount;
  __atomic_store_n(MapEntry(reinterpret_cast<uintptr_t>(segment), false), uint8_t(0), __ATOMIC_RELEASE);
}

void UnmapSegment(HeapSegment* segment) {
  StopScanningForLeaks(segment, kSegmentBytes);
  Unpoison(segment, kSegmentBytes);
  xvplat::VirtualRelease(segment, kSegmentBytes);
}

// Under the lock: the first of `units` free units in a row, dirty ones first (their memory is
// already there), then any, then a new segment's; null when the system has no memory.
HeapSegment* FindRoom(uint32_t units, int* first) {
  for (HeapSegment* segment = g_Arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
    if ((*first = FindUnits(segment->m_FreeUnits & segment->m_DirtyUnits, units)) >= 0) return segment;
  }
  for (HeapSegment* segment = g_Arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
    if ((*first = FindUnits(segment->m_FreeUnits, units)) >= 0) return segment;
  }
  HeapSegment* segment = NewSegment();
  if (segment != nullptr) *first = FindUnits(segment->m_FreeUnits, units);
  return segment;
}

// ---- Giving memory back -------------------------------------------------------------------

struct Stale {
  HeapSegment* segment;
  uint64_t units;  // dirty free units held out of reach while their memory goes back
};

struct Pass {
  Stale stale[kPassSegments];
  int staleCount = 0;
  HeapSegment* empty[kPassSegments];
  int emptyCount = 0;
};

// Under the lock: the dirty free units given back at least `age` ago leave the free set, and the
// segments without runs for at least `emptyAge` leave the arena.
void CollectPass(uint64_t now, uint64_t age, uint64_t emptyAge, Pass* pass) {
  for (HeapSegment** link = &g_Arena.m_Segments; *link != nullptr;) {
    HeapSegment* segment = *link;
    if (segment->m_FreeUnits == kAllUnits && segment->m_DirtyUnits == 0 && now - segment->m_EmptySince >= emptyAge &&
        pass->emptyCount < kPassSegments) {
      UnlinkSegment(link);
      pass->empty[pass->emptyCount++] = segment;
      continue;
    }
    link = &segment->m_Next;
    uint64_t dirty = segment->m_FreeUnits & segment->m_DirtyUnits;
    uint64_t stale = 0;
    for (uint64_t units = dirty; units != 0; units &= units - 1) {
      uint32_t unit = uint32_t(__builtin_ctzll(units));
      if (uint32_t(now) - segment->m_FreedAt[unit] >= age) stale |= uint64_t(1) << unit;
    }
    if (stale != 0 && pass->staleCount < kPassSegments) {
      segment->m_FreeUnits &= ~stale;
      pass->stale[pass->staleCount++] = Stale{segment, stale};
    }
  }
}

// Outside the lock: the stale units' memory goes back, then they are free again and clean, and
// the empty segments are unmapped.
void FinishPass(uint64_t now, const Pass& pass) {
  for (int i = 0; i < pass.staleCount; ++i) {
    const Stale& stale = pass.stale[i];
    for (uint64_t units = stale.units; units != 0;) {
      uint32_t first = uint32_t(__builtin_ctzll(units));
      uint32_t count = uint32_t(__builtin_ctzll(~(units >> first)));
      xvplat::VirtualDiscard(UnitAddress(stale.segment, first), uint64_t(count) * kUnitBytes);
      units &= ~UnitMask(first, count);
    }
  }
  for (int i = 0; i < pass.emptyCount; ++i) UnmapSegment(pass.empty[i]);
  if (pass.staleCount == 0) return;
  LockGuard lock(&g_Arena.m_Lock);
  for (int i = 0; i < pass.staleCount; ++i) {
    HeapSegment* segment = pass.stale[i].segment;
    segment->m_FreeUnits |= pass.stale[i].units;
    segment->m_DirtyUnits &= ~pass.stale[i].units;
    if (segment->m_FreeUnits == kAllUnits) segment->m_EmptySince = now;
  }
}

// At most one thread at a time looks the segments over, and only once a kPurgeEveryMs.
void MaybePass() {
  uint64_t now = Now();
  uint64_t last = __atomic_load_n(&g_Arena.m_LastPass, __ATOMIC_RELAXED);
  if (now - last < kPurgeEveryMs) return;
  if (!__atomic_compare_exchange_n(&g_Arena.m_LastPass, &last, now, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
  Pass pass;
  {
    LockGuard lock(&g_Arena.m_Lock);
    CollectPass(now, kDecayMs, kEmptySegmentMs, &pass);
  }
  FinishPass(now, pass);
}

}  // namespace

HeapRun* ArenaTakeRun(uint32_t units, bool* clean) {
  MaybePass();
  LockGuard lock(&g_Arena.m_Lock);
  int first = -1;
  HeapSegment* segment = FindRoom(units, &first);
  if (segment == nullptr) return nullptr;
  uint64_t mask = UnitMask(uint32_t(first), units);
  segment->m_FreeUnits &= ~mask;
  *clean = (segment->m_DirtyUnits & mask) == 0;
  segment->m_DirtyUnits &= ~mask;
  for (uint32_t u = 0; u < units; ++u) segment->m_RunOf[first + u] = uint8_t(first);
  g_Arena.m_RunBytes += uint64_t(units) * kUnitBytes;
  HeapRun* run = &segment->m_Runs[first];
  *run = HeapRun{};
  run->m_Units = uint16_t(units);
  return run;
}

void ArenaGiveRun(HeapRun* run, uint64_t dirtyBytes) {
  HeapSegment* segment = SegmentOf(run);
  uint32_t first = uint32_t(run - segment->m_Runs);
  uint32_t units = run->m_Units;
  uint32_t dirtyUnits = uint32_t((dirtyBytes + kUnitBytes - 1) / kUnitBytes);
  if (dirtyUnits > units) dirtyUnits = units;
  uint64_t now = Now();
  {
    LockGuard lock(&g_Arena.m_Lock);
    segment->m_FreeUnits |= UnitMask(first, units);
    segment->m_DirtyUnits |= UnitMask(first, dirtyUnits);
    for (uint32_t u = 0; u < dirtyUnits; ++u) segment->m_FreedAt[first + u] = uint32_t(now);
    g_Arena.m_RunBytes -= uint64_t(units) * kUnitBytes;
    if (segment->m_FreeUnits == kAllUnits) segment->m_EmptySince = now;
    // A copy of the process may find the units out of the free set (a pass holds them): its
    // descriptor then names no pool.
    run->m_Owner = nullptr;
  }
  MaybePass();
}

bool ArenaHolds(const void* address) {
  uint8_t* entry = MapEntry(reinterpret_cast<uintptr_t>(address) & ~(kSegmentBytes - 1), false);
  return entry != nullptr && __atomic_load_n(entry, __ATOMIC_RELAXED) != 0;
}

void ArenaRelease() {
  uint64_t now = Now();
  for (;;) {
    Pass pass;
    {
      LockGuard lock(&g_Arena.m_Lock);
      CollectPass(now, 0, 0, &pass);
    }
    FinishPass(now, pass);
    // A second look unmaps the segments that the discards left without dirty units.
    if (pass.staleCount == 0 && pass.emptyCount < kPassSegments) return;
  }
}

void ArenaCount(uint32_t* segments, uint64_t* runBytes) {
  LockGuard lock(&g_Arena.m_Lock);
  *segments = g_Arena.m_SegmentCount;
  *runBytes = g_Arena.m_RunBytes;
}

void ArenaForEachRun(void (*visit)(HeapRun* run)) {
  for (HeapSegment* segment = g_Arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
    for (uint32_t unit = 1; unit < kUnits; ++unit) {
      bool runStart = (segment->m_FreeUnits & (uint64_t(1) << unit)) == 0 && segment->m_RunOf[unit] == unit;
      if (runStart) visit(&segment->m_Runs[unit]);
    }
  }
}

void HeapArenaHoldForCopy() { xvplat::LockEnter(&g_Arena.m_Lock); }

void HeapArenaReleaseAfterCopy() { xvplat::LockLeave(&g_Arena.m_Lock); }

void ArenaResetLockInChild() { xvplat::LockInit(&g_Arena.m_Lock, kArenaSpinCount); }

void ArenaStartup() {
  xvplat::LockInit(&g_Arena.m_Lock, kArenaSpinCount);
  g_Arena.m_Segments = nullptr;
  g_Arena.m_SegmentCount = 0;
  g_Arena.m_RunBytes = 0;
  g_Arena.m_LastPass = 0;
}

void ArenaShutdown() {
  {
    LockGuard lock(&g_Arena.m_Lock);
    while (g_Arena.m_Segments != nullptr) {
      HeapSegment* segment = g_Arena.m_Segments;
      UnlinkSegment(&g_Arena.m_Segments);
      UnmapSegment(segment);
    }
    g_Arena.m_RunBytes = 0;
    for (uint8_t*& leaf : g_Map) {
      if (leaf != nullptr) xvplat::VirtualRelease(leaf, kLeafEntries);
      leaf = nullptr;
    }
  }
  xvplat::LockDelete(&g_Arena.m_Lock);
}

}  // namespace xv
