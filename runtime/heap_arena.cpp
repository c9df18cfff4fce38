// The arena's segments, their units and the map that finds them. Units are taken and given back
// under one lock; the memory of free units is given back to the system outside it, after the
// units have been kept out of reach of the next run.
#include "runtime/heap_arena.h"

#include "platform/platform.h"
#include "runtime/lock_guard.h"
#include "runtime/process_life.h"

namespace xv {

uint8_t* g_SegmentMap[kMapLeaves];

namespace {

constexpr uint64_t kAllUnits = ~uint64_t(0) << 1;  // unit 0 holds the segment header
constexpr uint32_t kPageBytes = 4096;
// A free unit's dirt is counted in cache lines, so that the next run clears no more than the last
// one wrote (a large block's pages are cleared as far as that whole).
constexpr uint32_t kLineBytes = kCacheLine;
constexpr uint32_t kUnitLines = kUnitBytes / kLineBytes;
constexpr uint32_t kArenaSpinCount = 4096;
// A free unit that a run has used keeps its memory this long for the next run, which then finds
// it warm; after that its memory goes back to the system. The segments are looked over at most
// once a kPurgeEveryMs, and a segment without runs is unmapped once it has had none that long.
constexpr uint64_t kDecayMs = 20;
constexpr uint64_t kPurgeEveryMs = 10;
constexpr uint64_t kEmptySegmentMs = 250;
// A shard whose free units hold more of their last use than an eighth of what its runs hold (and
// at least kDirtyLimitMin) gives back at once what has lain unused for kPressedDecayMs: the decay
// keeps warm what is reused soon, not what a program frees faster than it reuses.
constexpr uint64_t kDirtyLimitMin = 256u << 10;
constexpr uint64_t kDirtyLimitShift = 3;
constexpr uint64_t kPressedDecayMs = 4;
// At most this many segments are purged or unmapped by one pass; the next pass goes on.
constexpr int kPassSegments = 64;

// ---- The segment map ----------------------------------------------------------------------

inline uint8_t* MapEntry(uintptr_t segment, bool make) {
  uint8_t*& leaf = g_SegmentMap[(segment >> kMapLeafShift) & (kMapLeaves - 1)];
  uint8_t* entries = __atomic_load_n(&leaf, __ATOMIC_ACQUIRE);
  if (entries == nullptr) {
    if (!make) return nullptr;
    entries = static_cast<uint8_t*>(xvplat::VirtualCommit(kMapLeafEntries));
    if (entries == nullptr) return nullptr;
    __atomic_store_n(&leaf, entries, __ATOMIC_RELEASE);
  }
  return entries + ((segment >> 22) & (kMapLeafEntries - 1));
}

// ---- Segments -----------------------------------------------------------------------------

// The arena is split into shards, each with its own lock and segments, so that many threads
// taking and giving runs at once wait for each other less; a thread takes runs from the shard it
// was given on its first take, and gives a run back to the shard of its segment.
struct alignas(kCacheLine) HeapArena {
  CRITICAL_SECTION m_Lock;
  HeapSegment* m_Segments;
  uint32_t m_SegmentCount;
  uint64_t m_RunBytes;
  uint64_t m_DirtyBytes;  // what free units hold of their last use
  uint64_t m_LastPass;    // when segments were last looked over (milliseconds)
};

// A thread takes runs from the shard it was given on its first take (round robin), and moves on
// to the next free one when it finds its own taken.
constexpr uint32_t kShards = 32;
HeapArena g_Arenas[kShards];
uint32_t g_NextShard = 0;
__thread uint32_t t_Shard __attribute__((tls_model("initial-exec"))) = 0;  // shard + 1; 0: none yet

uint32_t CallersShard() {
  if (t_Shard == 0) t_Shard = __atomic_fetch_add(&g_NextShard, 1, __ATOMIC_RELAXED) % kShards + 1;
  return t_Shard - 1;
}

// The calling thread's shard, held.
HeapArena& EnterCallersShard() {
  uint32_t shard = CallersShard();
  for (uint32_t tried = 0; tried < kShards; ++tried) {
    uint32_t next = (shard + tried) % kShards;
    if (xvplat::LockTryEnter(&g_Arenas[next].m_Lock)) {
      t_Shard = next + 1;
      return g_Arenas[next];
    }
  }
  xvplat::LockEnter(&g_Arenas[shard].m_Lock);
  return g_Arenas[shard];
}

inline HeapArena& ShardOf(const HeapSegment* segment) { return g_Arenas[segment->m_Shard]; }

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

// Under the shard's lock.
HeapSegment* NewSegment(HeapArena& arena) {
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
  segment->m_Shard = uint32_t(&arena - g_Arenas);
  segment->m_Next = arena.m_Segments;
  arena.m_Segments = segment;
  ++arena.m_SegmentCount;
  __atomic_store_n(entry, uint8_t(1), __ATOMIC_RELEASE);
  return segment;
}

// Under the shard's lock: the segment leaves the list and the map; UnmapSegment then gives it back.
void UnlinkSegment(HeapArena& arena, HeapSegment** link) {
  HeapSegment* segment = *link;
  *link = segment->m_Next;
  --arena.m_SegmentCount;
  __atomic_store_n(MapEntry(reinterpret_cast<uintptr_t>(segment), false), uint8_t(0), __ATOMIC_RELEASE);
}

void UnmapSegment(HeapSegment* segment) {
  StopScanningForLeaks(segment, kSegmentBytes);
  Unpoison(segment, kSegmentBytes);
  xvplat::VirtualRelease(segment, kSegmentBytes);
}

// Under the shard's lock: the first of `units` free units in a row, dirty ones first (their
// memory is already there), then any, then a new segment's; null when the system has no memory.
HeapSegment* FindRoom(HeapArena& arena, uint32_t units, int* first) {
  for (HeapSegment* segment = arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
    if ((*first = FindUnits(segment->m_FreeUnits & segment->m_DirtyUnits, units)) >= 0) return segment;
  }
  for (HeapSegment* segment = arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
    if ((*first = FindUnits(segment->m_FreeUnits, units)) >= 0) return segment;
  }
  HeapSegment* segment = NewSegment(arena);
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

// Under the shard's lock: the dirty free units given back at least `age` ago leave the free set,
// and the segments without runs for at least `emptyAge` leave the arena.
void CollectPass(HeapArena& arena, uint64_t now, uint64_t age, uint64_t emptyAge, Pass* pass) {
  for (HeapSegment** link = &arena.m_Segments; *link != nullptr;) {
    HeapSegment* segment = *link;
    if (segment->m_FreeUnits == kAllUnits && segment->m_DirtyUnits == 0 && now - segment->m_EmptySince >= emptyAge &&
        pass->emptyCount < kPassSegments) {
      UnlinkSegment(arena, link);
      pass->empty[pass->emptyCount++] = segment;
      continue;
    }
    link = &segment->m_Next;
    uint64_t dirty = segment->m_FreeUnits & segment->m_DirtyUnits;
    uint64_t stale = 0;
    for (uint64_t units = dirty; units != 0; units &= units - 1) {
      uint32_t unit = uint32_t(__builtin_ctzll(units));
      // Signed: a unit given back by another thread after `now` was read is not stale.
      if (int32_t(uint32_t(now) - segment->m_FreedAt[unit]) >= int32_t(age)) stale |= uint64_t(1) << unit;
    }
    if (stale != 0 && pass->staleCount < kPassSegments) {
      segment->m_FreeUnits &= ~stale;
      for (uint64_t units = stale; units != 0; units &= units - 1) {
        __atomic_fetch_sub(&arena.m_DirtyBytes, uint64_t(segment->m_DirtyLines[__builtin_ctzll(units)]) * kLineBytes,
                           __ATOMIC_RELAXED);
      }
      pass->stale[pass->staleCount++] = Stale{segment, stale};
    }
  }
}

// Outside the lock: the stale units' memory goes back, then they are free again and clean, and
// the empty segments are unmapped.
void FinishPass(HeapArena& arena, const Pass& pass) {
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
  LockGuard lock(&arena.m_Lock);
  for (int i = 0; i < pass.staleCount; ++i) {
    HeapSegment* segment = pass.stale[i].segment;
    segment->m_FreeUnits |= pass.stale[i].units;
    segment->m_DirtyUnits &= ~pass.stale[i].units;
  }
}

// At most one thread at a time looks a shard's segments over: once a kPurgeEveryMs, or at once
// when its free units hold more than their limit.
void MaybePass(HeapArena& arena, uint64_t now) {
  uint64_t last = __atomic_load_n(&arena.m_LastPass, __ATOMIC_RELAXED);
  uint64_t limit = __atomic_load_n(&arena.m_RunBytes, __ATOMIC_RELAXED) >> kDirtyLimitShift;
  bool overLimit = __atomic_load_n(&arena.m_DirtyBytes, __ATOMIC_RELAXED) > (limit > kDirtyLimitMin ? limit : kDirtyLimitMin);
  // Signed: another thread may have made a pass since `now` was read.
  if (int64_t(now - last) < int64_t(kPurgeEveryMs) && !overLimit) return;
  if (!__atomic_compare_exchange_n(&arena.m_LastPass, &last, now, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) return;
  Pass pass;
  {
    LockGuard lock(&arena.m_Lock);
    CollectPass(arena, now, overLimit ? kPressedDecayMs : kDecayMs, kEmptySegmentMs, &pass);
  }
  FinishPass(arena, pass);
}

// Under the shard's lock: `units` units from `first` on are free again, the first `dirtyBytes`
// bytes of them dirty.
void FreeUnits(HeapArena& arena, HeapSegment* segment, uint32_t first, uint32_t units, uint64_t dirtyBytes, uint64_t now) {
  segment->m_FreeUnits |= UnitMask(first, units);
  for (uint32_t u = 0; u < units && dirtyBytes > uint64_t(u) * kUnitBytes; ++u) {
    uint64_t lines = (dirtyBytes - uint64_t(u) * kUnitBytes + kLineBytes - 1) / kLineBytes;
    if (lines > kUnitLines) lines = kUnitLines;
    segment->m_DirtyLines[first + u] = uint16_t(lines);
    segment->m_DirtyUnits |= uint64_t(1) << (first + u);
    __atomic_fetch_add(&arena.m_DirtyBytes, lines * kLineBytes, __ATOMIC_RELAXED);
    segment->m_FreedAt[first + u] = uint32_t(now);
  }
  __atomic_fetch_sub(&arena.m_RunBytes, uint64_t(units) * kUnitBytes, __ATOMIC_RELAXED);
  if (segment->m_FreeUnits == kAllUnits) segment->m_EmptySince = now;
}

// Under the shard's lock: how many bytes from unit `first` on may be non-zero in the `count` units
// that leave the free set, which are clean from then on.
uint64_t TakeDirt(HeapSegment* segment, uint32_t first, uint32_t count) {
  uint64_t mask = UnitMask(first, count);
  uint64_t dirty = 0;
  for (uint64_t units = segment->m_DirtyUnits & mask; units != 0; units &= units - 1) {
    uint32_t unit = uint32_t(__builtin_ctzll(units));
    dirty = uint64_t(unit - first) * kUnitBytes + uint64_t(segment->m_DirtyLines[unit]) * kLineBytes;
    __atomic_fetch_sub(&ShardOf(segment).m_DirtyBytes, uint64_t(segment->m_DirtyLines[unit]) * kLineBytes, __ATOMIC_RELAXED);
  }
  segment->m_DirtyUnits &= ~mask;
  return dirty;
}

}  // namespace

HeapRun* ArenaTakeRun(uint32_t units, uint64_t* dirty) {
  MaybePass(g_Arenas[CallersShard()], Now());
  HeapArena& arena = EnterCallersShard();
  int first = -1;
  HeapSegment* segment = FindRoom(arena, units, &first);
  if (segment == nullptr) {
    xvplat::LockLeave(&arena.m_Lock);
    return nullptr;
  }
  segment->m_FreeUnits &= ~UnitMask(uint32_t(first), units);
  *dirty = TakeDirt(segment, uint32_t(first), units);
  for (uint32_t u = 0; u < units; ++u) segment->m_RunOf[first + u] = uint8_t(first);
  __atomic_fetch_add(&arena.m_RunBytes, uint64_t(units) * kUnitBytes, __ATOMIC_RELAXED);
  HeapRun* run = &segment->m_Runs[first];
  *run = HeapRun{};
  run->m_Units = uint16_t(units);
  xvplat::LockLeave(&arena.m_Lock);
  return run;
}

void ArenaGiveRun(HeapRun* run, uint64_t dirtyBytes) {
  HeapSegment* segment = SegmentOf(run);
  HeapArena& arena = ShardOf(segment);
  uint64_t now = Now();
  {
    LockGuard lock(&arena.m_Lock);
    FreeUnits(arena, segment, uint32_t(run - segment->m_Runs), run->m_Units, dirtyBytes, now);
    // A copy of the process may find the units out of the free set (a pass holds them): its
    // descriptor then names no pool.
    run->m_Owner = nullptr;
  }
  MaybePass(arena, now);
}

bool ArenaExtendRun(HeapRun* run, uint32_t units, uint64_t* dirty) {
  HeapSegment* segment = SegmentOf(run);
  HeapArena& arena = ShardOf(segment);
  uint32_t first = uint32_t(run - segment->m_Runs);
  if (first + units > kUnits) return false;
  uint64_t added = UnitMask(first + run->m_Units, units - run->m_Units);
  LockGuard lock(&arena.m_Lock);
  if ((segment->m_FreeUnits & added) != added) return false;
  segment->m_FreeUnits &= ~added;
  *dirty = TakeDirt(segment, first + run->m_Units, units - run->m_Units);
  for (uint32_t u = run->m_Units; u < units; ++u) segment->m_RunOf[first + u] = uint8_t(first);
  __atomic_fetch_add(&arena.m_RunBytes, uint64_t(units - run->m_Units) * kUnitBytes, __ATOMIC_RELAXED);
  run->m_Units = uint16_t(units);
  return true;
}

void ArenaShrinkRun(HeapRun* run, uint32_t units, uint64_t dirtyBytes) {
  HeapSegment* segment = SegmentOf(run);
  HeapArena& arena = ShardOf(segment);
  uint32_t first = uint32_t(run - segment->m_Runs);
  uint64_t kept = uint64_t(units) * kUnitBytes;
  uint64_t now = Now();
  {
    LockGuard lock(&arena.m_Lock);
    FreeUnits(arena, segment, first + units, run->m_Units - units, dirtyBytes > kept ? dirtyBytes - kept : 0, now);
    run->m_Units = uint16_t(units);
  }
  MaybePass(arena, now);
}

void ArenaRelease() {
  uint64_t now = Now();
  for (HeapArena& arena : g_Arenas) {
    for (;;) {
      Pass pass;
      {
        LockGuard lock(&arena.m_Lock);
        CollectPass(arena, now, 0, kEmptySegmentMs, &pass);
      }
      FinishPass(arena, pass);
      if (pass.staleCount < kPassSegments && pass.emptyCount < kPassSegments) break;
    }
  }
}

void ArenaCount(uint32_t* segments, uint64_t* runBytes) {
  *segments = 0;
  *runBytes = 0;
  for (HeapArena& arena : g_Arenas) {
    LockGuard lock(&arena.m_Lock);
    *segments += arena.m_SegmentCount;
    *runBytes += __atomic_load_n(&arena.m_RunBytes, __ATOMIC_RELAXED);
  }
}

void ArenaForEachRun(void (*visit)(HeapRun* run)) {
  for (HeapArena& arena : g_Arenas) {
    for (HeapSegment* segment = arena.m_Segments; segment != nullptr; segment = segment->m_Next) {
      for (uint32_t unit = 1; unit < kUnits; ++unit) {
        bool runStart = (segment->m_FreeUnits & (uint64_t(1) << unit)) == 0 && segment->m_RunOf[unit] == unit;
        if (runStart) visit(&segment->m_Runs[unit]);
      }
    }
  }
}

void HeapArenaHoldForCopy() {
  for (HeapArena& arena : g_Arenas) xvplat::LockEnter(&arena.m_Lock);
}

void HeapArenaReleaseAfterCopy() {
  for (uint32_t shard = kShards; shard-- > 0;) xvplat::LockLeave(&g_Arenas[shard].m_Lock);
}

void ArenaResetLockInChild() {
  for (HeapArena& arena : g_Arenas) xvplat::LockInit(&arena.m_Lock, kArenaSpinCount);
}

void ArenaStartup() {
  for (HeapArena& arena : g_Arenas) {
    xvplat::LockInit(&arena.m_Lock, kArenaSpinCount);
    arena.m_Segments = nullptr;
    arena.m_SegmentCount = 0;
    __atomic_store_n(&arena.m_RunBytes, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&arena.m_DirtyBytes, 0, __ATOMIC_RELAXED);
    arena.m_LastPass = 0;
  }
}

void ArenaShutdown() {
  for (HeapArena& arena : g_Arenas) {
    LockGuard lock(&arena.m_Lock);
    while (arena.m_Segments != nullptr) {
      HeapSegment* segment = arena.m_Segments;
      UnlinkSegment(arena, &arena.m_Segments);
      UnmapSegment(segment);
    }
    __atomic_store_n(&arena.m_RunBytes, 0, __ATOMIC_RELAXED);
  }
  for (uint8_t*& leaf : g_SegmentMap) {
    if (leaf != nullptr) xvplat::VirtualRelease(leaf, kMapLeafEntries);
    leaf = nullptr;
  }
  for (HeapArena& arena : g_Arenas) xvplat::LockDelete(&arena.m_Lock);
}

}  // namespace xv
