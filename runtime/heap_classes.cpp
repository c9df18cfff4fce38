// The heap classes: slots of 64 bytes to 64 KiB in runs of the arena's 64 KiB units, each run
// serving one class for one thread's pool, and the pages of pool chunks in runs of their own.
#include "runtime/heap_classes.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/heap_arena.h"
#include "runtime/pool_internal.h"
#include "runtime/process_life.h"

namespace xv {

constexpr uint32_t kFirstSlot = kHeapSlotFirst;
constexpr uint32_t kSmallRunSlots = 8;
constexpr uint32_t kMaxSlotRunUnits = 8;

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
  return units < 1 ? 1 : units > kMaxSlotRunUnits ? kMaxSlotRunUnits : units;
}

// ---- Runs ---------------------------------------------------------------------------------

// A run for one of the pool's lists (a heap class, of heap blocks or of pool chunks), its slots
// poisoned until handed out.
HeapRun* TakeRun(MKThreadPool* pool, int list) {
  ReclaimIdlePools();
  uint32_t stride = StrideOfClass(list % kHeapClassCount);
  uint32_t units = UnitsOfStride(stride);
  uint64_t dirty = 0;
  HeapRun* run = ArenaTakeRun(units, &dirty);
  if (run == nullptr) return nullptr;
  unsigned char* begin = RunBegin(run);
  uint32_t slots = (units * kUnitBytes - kFirstSlot) / stride;
  run->m_Bump = begin + kFirstSlot;
  run->m_BumpEnd = run->m_Bump + uint64_t(slots) * stride;
  run->m_Owner = pool;
  run->m_Stride = stride;
  run->m_StrideMagic = StrideMagic(stride);
  run->m_Class = uint16_t(list);
  run->m_BumpClean = dirty == 0;
  Poison(begin, uint64_t(units) * kUnitBytes);
  return run;
}

// The run's units go back to the arena. Slots are cleared as they are handed out, so a run made
// from dirty units stays dirty throughout; a clean one only as far as its slots were handed out.
void GiveRun(HeapRun* run) {
  uint64_t written = run->m_BumpClean ? uint64_t(run->m_Bump - RunBegin(run)) : uint64_t(run->m_Units) * kUnitBytes;
  ArenaGiveRun(run, written);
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

constexpr uint32_t kRemoteCountShift = 32;

// Moves other threads' frees onto the owner's list; true when there were any.
bool CollectRemote(HeapRun* run) {
  if (__atomic_load_n(&run->m_RemoteFree, __ATOMIC_RELAXED) == 0) return false;
  uint64_t word = __atomic_exchange_n(&run->m_RemoteFree, uint64_t(0), __ATOMIC_ACQUIRE);
  uint32_t count = uint32_t(word >> kRemoteCountShift);
  unsigned char* slot = reinterpret_cast<unsigned char*>(SegmentOf(run)) + uint32_t(word);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char* next = ReadLink(slot);
    WriteLink(slot, run->m_Free);
    CopyOrder();  // a slot is linked before it is published
    run->m_Free = slot;
    slot = next;
  }
  run->m_Live -= count;
  NoteRemoteTaken(run->m_Owner, count, run->m_Stride);
  return true;
}

// Slots that other threads freed are taken in before a slot never used, so that the run's pages
// are reused warm.
inline unsigned char* TakeFrom(HeapRun* run, bool* clean) {
  if (run->m_Free == nullptr && run->m_Bump < run->m_BumpEnd) CollectRemote(run);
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

// The list's head run is spent: another run with room (taking in other threads' frees on the
// way) moves to the front, or a new run is made.
unsigned char* TakeSlow(MKThreadPool* pool, int list, bool* clean) {
  for (HeapRun* run = pool->m_HeapRuns[list]; run != nullptr; run = run->m_Next) {
    CollectRemote(run);
    if (unsigned char* slot = TakeFrom(run, clean)) {
      if (run->m_Prev != nullptr) {
        Unlink(pool, run);
        PushFront(pool, run);
      }
      return slot;
    }
  }
  HeapRun* run = TakeRun(pool, list);
  if (run == nullptr) return nullptr;
  PushFront(pool, run);
  return TakeFrom(run, clean);
}

struct SlotRequest {
  int list;
  bool* clean;
};

void* TakeRequestedSlot(MKThreadPool* pool, void* context) {
  SlotRequest* request = static_cast<SlotRequest*>(context);
  return TakeSlow(pool, request->list, request->clean);
}

bool OfAPoolLeftBehind(const HeapRun* run) { return run->m_Owner != nullptr && !run->m_Owner->m_Owned; }

MKBlockHeader* HandOutSlot(unsigned char* slot, int sizeClass) {
  if (slot == nullptr) return nullptr;
  Unpoison(slot, StrideOfClass(sizeClass));
  return reinterpret_cast<MKBlockHeader*>(slot);
}

}  // namespace

MKBlockHeader* HeapClassTake(uint32_t total, bool* clean, bool forChunk) {
  PoolCall call;
  MKThreadPool* pool = CallingThreadPool();
  if (pool == nullptr) return nullptr;
  int sizeClass = ClassOfTotal(total);
  int list = sizeClass + (forChunk ? kHeapClassCount : 0);
  unsigned char* slot = nullptr;
  if (pool == SharedPathPool()) {
    SlotRequest request{list, clean};
    slot = static_cast<unsigned char*>(OnSharedPathPool(TakeRequestedSlot, &request));
  } else {
    if (HeapRun* run = pool->m_HeapRuns[list]) slot = TakeFrom(run, clean);
    if (slot == nullptr) slot = TakeSlow(pool, list, clean);
  }
  return HandOutSlot(slot, sizeClass);
}

MKBlockHeader* HeapClassTakeFromHead(MKThreadPool* pool, uint32_t total, bool* clean) {
  int sizeClass = ClassOfTotal(total);
  HeapRun* run = pool->m_HeapRuns[sizeClass];
  if (run == nullptr) return nullptr;
  return HandOutSlot(TakeFrom(run, clean), sizeClass);
}

void HeapClassGive(MKBlockHeader* header) { HeapClassGiveAs(header, t_Pool); }

void HeapClassGiveAs(MKBlockHeader* header, MKThreadPool* pool) {
  unsigned char* slot = reinterpret_cast<unsigned char*>(header);
  HeapRun* run = RunOf(slot);
  uint32_t stride = run->m_Stride;
  MKThreadPool* owner = run->m_Owner;
  Poison(slot, stride);
  if (owner == pool) {
    PoolCall call;
    WriteLink(slot, run->m_Free);
    CopyOrder();  // linked before it is published
    run->m_Free = slot;
    --run->m_Live;
    ReleaseIfEmpty(pool, run);
    return;
  }
  uint64_t offset = uint64_t(slot - reinterpret_cast<unsigned char*>(SegmentOf(slot)));
  uint64_t head = __atomic_load_n(&run->m_RemoteFree, __ATOMIC_RELAXED);
  uint64_t next;
  do {
    WriteLink(slot, head == 0 ? nullptr : reinterpret_cast<unsigned char*>(SegmentOf(slot)) + uint32_t(head));
    next = ((head >> kRemoteCountShift) + 1) << kRemoteCountShift | offset;
  } while (!__atomic_compare_exchange_n(&run->m_RemoteFree, &head, next, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
  NoteRemoteFree(owner, uint32_t(next >> kRemoteCountShift), stride);
}

uint32_t HeapClassCapacity(const void* header) { return RunOf(header)->m_Stride; }

void HeapClassSweep(MKThreadPool* pool, bool keepFirst) {
  for (HeapRun*& head : pool->m_HeapRuns) {
    HeapRun* run = head;
    while (run != nullptr) {
      HeapRun* next = run->m_Next;
      CollectRemote(run);
      if (run->m_Live == 0 && !(keepFirst && run == head)) {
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

namespace {

constexpr uint64_t kPageBytes = 4096;

// Pages left dirty by their last use, `dirty` bytes of them, as `warm` asks; what lies behind the
// bytes cleared stays noted in the run.
void CleanPages(HeapRun* run, unsigned char* pages, uint64_t bytes, uint64_t dirty, bool warm) {
  if (dirty == 0) return;
  if (warm) {
    xvplat::ClearBytes(pages, dirty < bytes ? dirty : bytes);
  } else {
    uint64_t discarded = dirty < bytes ? dirty : bytes;
    xvplat::VirtualDiscard(pages, (discarded + kPageBytes - 1) & ~(kPageBytes - 1));
  }
  if (dirty > bytes && dirty > run->m_Written) run->m_Written = uint32_t(dirty);
}

// A thread keeps the pages of the last block of at most kSpareRunUnits units that it freed for
// its next block of that many units, so that a block freed and made again costs no arena lock.
// Only a thread with a pool of its own keeps one: its exit notice gives it back
// (HeapPagesGiveSpare), as does a trim on the thread.
constexpr uint32_t kSpareRunUnits = 2;
__thread HeapRun* t_SpareRun __attribute__((tls_model("initial-exec"))) = nullptr;

bool KeepsSpare(const HeapRun* run) {
  MKThreadPool* pool = t_Pool;
  return run->m_Class == kBlockPagesRun && run->m_Units <= kSpareRunUnits && pool != nullptr && pool != SharedPathPool();
}

// The spare when it has `units` units, its m_Written how far it may be non-zero; else null.
HeapRun* TakeSpare(uint32_t units, uint64_t* dirty) {
  HeapRun* run = t_SpareRun;
  if (run == nullptr || run->m_Units != units) return nullptr;
  t_SpareRun = nullptr;
  *dirty = run->m_Written;
  run->m_Written = 0;
  return run;
}

}  // namespace

void HeapPagesGiveSpare() {
  HeapRun* run = t_SpareRun;
  if (run == nullptr) return;
  t_SpareRun = nullptr;
  ArenaGiveRun(run, run->m_Written);
}

void* HeapPagesTake(uint64_t bytes, PagesFor use, uint32_t lead) {
  uint32_t units = uint32_t((bytes + kUnitBytes - 1) / kUnitBytes);
  uint64_t dirty = 0;
  HeapRun* run = use == PagesFor::kBlock ? TakeSpare(units, &dirty) : nullptr;
  if (run == nullptr) run = ArenaTakeRun(units, &dirty);
  if (run == nullptr) return nullptr;
  run->m_Class = use == PagesFor::kBlock ? kBlockPagesRun : kChunkPagesRun;
  run->m_Stride = lead;
  unsigned char* pages = RunBegin(run);
  // The units may have held poisoned slots before.
  Unpoison(pages, uint64_t(units) * kUnitBytes);
  CleanPages(run, pages, bytes, dirty, use == PagesFor::kBlock);
  return pages;
}

void HeapPagesGive(void* pages, uint64_t dirtyBytes) {
  HeapRun* run = RunOf(pages);
  Poison(pages, uint64_t(run->m_Units) * kUnitBytes);
  uint64_t dirty = dirtyBytes > run->m_Written ? dirtyBytes : run->m_Written;
  if (!KeepsSpare(run)) return ArenaGiveRun(run, dirty);
  HeapRun* previous = t_SpareRun;
  run->m_Written = uint32_t(dirty);
  t_SpareRun = run;
  if (previous != nullptr) ArenaGiveRun(previous, previous->m_Written);
}

bool HeapPagesResize(void* pages, uint64_t bytes, uint64_t dirtyBytes) {
  HeapRun* run = RunOf(pages);
  uint32_t units = uint32_t((bytes + kUnitBytes - 1) / kUnitBytes);
  uint32_t held = run->m_Units;
  // The caller clears what lay behind the kept bytes within the new size; behind that, up to the
  // units' end, they stay noted.
  uint32_t beyond = dirtyBytes > bytes ? uint32_t(dirtyBytes) : 0;
  if (units < held) {
    Poison(static_cast<unsigned char*>(pages) + uint64_t(units) * kUnitBytes, uint64_t(held - units) * kUnitBytes);
    ArenaShrinkRun(run, units, dirtyBytes);
    run->m_Written = beyond;
    return true;
  }
  uint64_t dirty = 0;
  if (units > held && !ArenaExtendRun(run, units, &dirty)) return false;
  run->m_Written = beyond;
  if (units == held) return true;
  unsigned char* added = static_cast<unsigned char*>(pages) + uint64_t(held) * kUnitBytes;
  Unpoison(added, uint64_t(units - held) * kUnitBytes);
  uint64_t addedNeeded = bytes - uint64_t(held) * kUnitBytes;
  if (dirty != 0) xvplat::ClearBytes(added, dirty < addedNeeded ? dirty : addedNeeded);
  if (dirty > addedNeeded) run->m_Written = uint32_t(uint64_t(held) * kUnitBytes + dirty);
  return true;
}

uint32_t HeapPagesWritten(const void* pages) { return RunOf(pages)->m_Written; }

void HeapPagesNoteWritten(const void* pages, uint32_t dirtyBytes) {
  HeapRun* run = RunOf(pages);
  if (dirtyBytes > run->m_Written) run->m_Written = dirtyBytes;
}

// The runs of every pool without an owner (the child's reset has just left the pools of the
// threads it does not have) are linked anew from the segments, where each run names its owner:
// such a pool's thread may have been in the middle of moving a run in its lists.
void HeapArenaResetInChild() {
  ArenaForEachRun([](HeapRun* run) {
    if (OfAPoolLeftBehind(run)) run->m_Owner->m_HeapRuns[run->m_Class] = nullptr;
  });
  ArenaForEachRun([](HeapRun* run) {
    if (OfAPoolLeftBehind(run)) PushFront(run->m_Owner, run);
  });
  ArenaResetLockInChild();
}

bool HeapPagesHold(const void* pages) { return ArenaHolds(pages) && RunOf(pages)->m_Class >= kChunkPagesRun; }

}  // namespace xv
