// The allocator: blocks up to 1024 bytes come from the calling thread's pool of equal slots in 96
// size classes, larger ones are placed directly on the heap, local memory or committed virtual
// memory. The word in front of a block tells MKfree which path it came from. This file holds the
// entry points and the pool paths every call takes; direct_blocks.cpp the direct placements,
// thread_pools.cpp the pools' slower work.
#include "xvbase/allocator.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "runtime/allocator_layout.h"
#include "runtime/bulk_block.h"
#include "runtime/heap_arena.h"
#include "runtime/heap_classes.h"
#include "runtime/large_blocks.h"
#include "runtime/pool_internal.h"
#include "runtime/pool_poison.h"
#include "runtime/startup.h"

namespace xv {
namespace {

constexpr uint32_t kPoolPlacement = 254;  // how MKreallocI sees a pool block

// Fault injection (tests): calls number `successes` to `successes + failures - 1` after arming
// fail; a negative `successes` means off, which is the one check the fast path pays.
struct FaultPlan {
  int64_t successes = -1;
  int64_t failures = 0;
  int64_t calls = 0;
  int64_t injected = 0;
};

FaultPlan g_CallFaults;    // MKallocI / MKreallocI calls
FaultPlan g_SystemFaults;  // requests to the system allocators

bool Strike(FaultPlan& plan) {
  int64_t successes = __atomic_load_n(&plan.successes, __ATOMIC_ACQUIRE);
  if (__builtin_expect(successes < 0, 1)) return false;
  int64_t call = __atomic_fetch_add(&plan.calls, 1, __ATOMIC_RELAXED);
  int64_t end = successes + __atomic_load_n(&plan.failures, __ATOMIC_RELAXED);
  if (call < successes || call >= end) return false;
  __atomic_fetch_add(&plan.injected, 1, __ATOMIC_RELAXED);
  xvplat::SetLastError(ENOMEM);  // as an exhausted system allocator leaves it
  if (call + 1 == end) __atomic_store_n(&plan.successes, -1, __ATOMIC_RELEASE);
  return true;
}

void Arm(FaultPlan& plan, int64_t successes, int64_t failures) {
  __atomic_store_n(&plan.successes, -1, __ATOMIC_RELEASE);
  __atomic_store_n(&plan.calls, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&plan.failures, failures, __ATOMIC_RELAXED);
  __atomic_store_n(&plan.injected, 0, __ATOMIC_RELAXED);
  if (failures > 0) __atomic_store_n(&plan.successes, successes, __ATOMIC_RELEASE);
}

// Read byte-wise: a pool block's word is a prefix field, a direct block's half of the marker.
__attribute__((no_sanitize("address"))) bool IsDirect(const void* block) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  uint16_t word;
  unsigned char* out = reinterpret_cast<unsigned char*>(&word);
  out[0] = bytes[-2];
  out[1] = bytes[-1];
  return word == kDirectMarkerWord;
}

}  // namespace

bool g_Poisoning = false;
bool g_Tracking = false;

bool SystemRequestRefused() { return Strike(g_SystemFaults); }

namespace {

// ---- Pool: the paths of the calling thread's own pool --------------------------------------

// The size classes as tables: a class depends only on (size - 1) / 4, so two loads replace the
// three-way choice, which random sizes would mispredict.
struct PoolClassTables {
  uint8_t classOfQuarter[kPoolMaxSize / 4];
  uint16_t slotSize[kPoolClassCount];
};

constexpr PoolClassTables MakePoolClassTables() {
  PoolClassTables tables{};
  for (uint32_t size = 1; size <= kPoolMaxSize; ++size) {
    uint32_t sizeClass = 0;
    uint32_t slotSize = 0;
    if (size <= 128) {
      sizeClass = (size - 1) / 4;
      slotSize = (size + 3) / 4 * 4;
    } else if (size <= 256) {
      sizeClass = 32 + (size - 129) / 8;
      slotSize = (size + 7) / 8 * 8;
    } else {
      sizeClass = 48 + (size - 257) / 16;
      slotSize = (size + 15) / 16 * 16;
    }
    tables.classOfQuarter[(size - 1) / 4] = static_cast<uint8_t>(sizeClass);
    tables.slotSize[sizeClass] = static_cast<uint16_t>(slotSize);
  }
  return tables;
}

constexpr PoolClassTables kPoolClasses = MakePoolClassTables();

// size is 1 to 1024.
inline int ClassOfPoolSize(uint32_t size) { return kPoolClasses.classOfQuarter[(size - 1) / 4]; }

// A slot from the newest chunk of the class, or null.
inline void* PoolAllocFast(MKThreadPool* pool, int sizeClass) {
  MKChunk* newest = pool->m_Heads[sizeClass];
  if (newest == nullptr) return nullptr;
  if (newest->m_FreeStack != 0) return PopFree(newest);
  if (newest->m_Used < newest->m_SlotCount && !HasRemoteFrees(newest)) return HandOut(newest, newest->m_Used++);
  return nullptr;
}

// Inside a call (the pool entered, see EnterPoolCall).
void* PoolAlloc(uint32_t size) {
  if (size == 0) size = 1;
  int sizeClass = ClassOfPoolSize(size);
  MKThreadPool* pool = t_Pool;
  if (pool != nullptr) {
    if (void* block = PoolAllocFast(pool, sizeClass)) return block;
  }
  return PoolAllocSlow(sizeClass, kPoolClasses.slotSize[sizeClass]);
}

void* PoolAllocCall(uint32_t size);

// The owner pushes the slot onto its chunk's free stack at once, any other thread hands it over.
// `outside`: the call has not entered the pool (see EnterPoolCall), so the push does.
template <bool kOutside>
inline void PoolFreeInChunk(MKChunk* chunk, void* block, uint32_t index) {
  MKThreadPool* pool = t_Pool;
  if (chunk->m_Pool != pool) return PoolFreeRemote(chunk, block, static_cast<uint16_t>(index));
  if (kOutside) EnterPoolCall(pool);
  PushFree(chunk, block, index);
  if (kOutside) LeavePoolCall(pool);
}

template <bool kOutside>
inline void PoolFreeFrom(void* block) {
  MKSlotPrefix prefix = ReadPrefix(block);
  PoolFreeInChunk<kOutside>(ChunkOf(block, prefix), block, prefix.m_Index);
}

void PoolFree(void* block) { PoolFreeFrom<false>(block); }

// A live chunk's slot size never changes, so any thread may read it.
uint32_t PoolSlotSizeOfBlock(void* block) { return ChunkOf(block)->m_SlotSize; }

void* PoolResize(void* block, uint32_t size) {
  if (size == 0) size = 1;
  uint32_t slotSize = PoolSlotSizeOfBlock(block);
  if (size <= slotSize) {
    std::memset(static_cast<unsigned char*>(block) + size, 0, slotSize - size);
    return block;
  }
  void* result = PoolAlloc(size);
  if (result != nullptr) {
    std::memcpy(result, block, slotSize);
    ReleaseBlock(block);
  }
  return result;
}

void* Allocate(uint32_t size, uint32_t placement) {
  if (size == 0) return nullptr;
  uint8_t request = placement & 0xFF;
  switch (request) {
    case MKA_AUTO:
    case MKA_POOL:
      if (size <= kPoolMaxSize) return PoolAlloc(size);
      return DirectAlloc(size, AutomaticDirectPlacement(size), true);
    case MKA_HEAP:
    case MKA_LOCAL:
    case MKA_VIRTUAL:
      return DirectAlloc(size, request, false);
    default:
      return nullptr;
  }
}

void* Reallocate(void* block, uint32_t size, uint32_t placement) {
  uint32_t request = placement & 0xFF;
  bool trim = (placement & MKA_TRIM) != 0;
  uint32_t current;
  uint32_t oldSize;
  bool automatic;
  if (!IsDirect(block)) {
    if ((request == MKA_KEEP || request == MKA_POOL || request == MKA_AUTO) && size <= kPoolMaxSize) {
      if (void* resized = PoolResize(block, size)) return resized;
    }
    current = kPoolPlacement;
    oldSize = PoolSlotSizeOfBlock(block);
    automatic = true;
  } else {
    MKBlockHeader* header = HeaderOf(block);
    current = header->m_Method;
    oldSize = header->m_Size;
    automatic = header->m_Auto & 1;
  }
  if (request == MKA_KEEP) {
    if (!automatic) return ResizeInPlacement(block, size, trim);
    request = size <= kPoolMaxSize ? MKA_POOL : AutomaticDirectPlacement(size);
  }
  if (request != current) {
    void* moved = Allocate(size, request);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, size < oldSize ? size : oldSize);
    if (automatic && IsDirect(moved)) HeaderOf(moved)->m_Auto |= 1;
    ReleaseBlock(block);
    return moved;
  }
  if (current == kPoolPlacement) return nullptr;
  return ResizeInPlacement(block, size, trim);
}

void FreeBlock(void* block) {
  if (IsDirect(block)) {
    DirectFree(block);
  } else {
    PoolFree(block);
  }
}

// ---- Block tracking: what a memory checker watching from outside learns (runtime/pool_poison.h)

// The allocator's own reads and writes of bytes the program may not touch, between the two.
struct AllocatorWork {
  AllocatorWork() { TrackAllocatorWorkBegins(); }
  ~AllocatorWork() { TrackAllocatorWorkEnds(); }
  AllocatorWork(const AllocatorWork&) = delete;
  AllocatorWork& operator=(const AllocatorWork&) = delete;
};

// The block the calling thread last announced as taken back, so that a resize can tell whether
// the block it moved went through MKfree or was moved by the system.
__thread void* t_TakenBack __attribute__((tls_model("initial-exec"))) = nullptr;

}  // namespace

// Announced before the block goes back, so that no other thread can be handed it first.
void ReleaseBlock(void* block) {
  if (__builtin_expect(g_Tracking, 0)) {
    TrackBlockTakenBack(block);
    t_TakenBack = block;
  }
  FreeBlock(block);
}

namespace {

// The size the checker knows: a pool block owns its whole slot (MKreallocI keeps slot-size
// bytes), a direct block the size asked for.
uint32_t TrackedSize(void* block) { return IsDirect(block) ? HeaderOf(block)->m_Size : PoolSlotSizeOfBlock(block); }

// The memory a block lies in: a pool block's stride from its prefix on, up to and including the
// next slot's prefix; a direct block's heap-class slot or pages.
void TrackedArea(void* block, const unsigned char** begin, const unsigned char** end) {
  if (IsDirect(block)) return DirectBlockExtent(block, begin, end);
  const unsigned char* prefix = static_cast<const unsigned char*>(block) - kPrefixSize;
  *begin = prefix;
  *end = prefix + StrideOf(PoolSlotSizeOfBlock(block)) + kPrefixSize;
}

void* Announce(void* block) {
  if (block == nullptr) return nullptr;
  const unsigned char* begin;
  const unsigned char* end;
  TrackedArea(block, &begin, &end);
  TrackBlockHandedOut(block, TrackedSize(block), begin, end);
  return block;
}

// The tracked paths are part of the entry points themselves, so that the stacks the checker keeps
// for a block name MKallocI, MKreallocI or MKfree and their caller.
__attribute__((always_inline)) inline void* AllocateTracked(uint32_t size, uint32_t placement) {
  AllocatorWork work;
  PoolCall call;
  return Announce(Allocate(size, placement));
}

__attribute__((always_inline)) inline void FreeTracked(void* block) {
  AllocatorWork work;
  PoolCall call;
  ReleaseBlock(block);
}

// A block resized where it lies keeps its record; one that moved went back through MKfree, unless
// the system moved its pages, and its new place is announced.
__attribute__((always_inline)) inline void* ReallocateTracked(void* block, uint32_t size, uint32_t placement) {
  AllocatorWork work;
  PoolCall call;
  uint32_t oldSize = TrackedSize(block);
  t_TakenBack = nullptr;
  void* result = Reallocate(block, size, placement);
  if (result == nullptr) return nullptr;
  if (result != block) {
    if (t_TakenBack != block) TrackBlockTakenBack(block);
    return Announce(result);
  }
  uint32_t newSize = TrackedSize(block);
  if (newSize != oldSize) {
    const unsigned char* begin;
    const unsigned char* end;
    TrackedArea(block, &begin, &end);
    TrackBlockResized(block, oldSize, newSize, end);
  }
  return result;
}

__attribute__((noinline)) void* PoolAllocCall(uint32_t size) {
  PoolCall call;
  return PoolAlloc(size);
}

// From outside a call: the newest chunk's slot with the pool entered around it, else the whole
// allocation inside a call.
inline void* PoolAllocFromOutside(uint32_t size) {
  MKThreadPool* pool = t_Pool;
  if (pool == nullptr) return PoolAllocCall(size);
  EnterPoolCall(pool);
  void* block = PoolAllocFast(pool, ClassOfPoolSize(size));
  LeavePoolCall(pool);
  return block != nullptr ? block : PoolAllocCall(size);
}

}  // namespace

int PoolClassOf(uint32_t size) {
  if (size > kPoolMaxSize) return static_cast<int>(48 + (size - 257) / 16);
  return ClassOfPoolSize(size == 0 ? 1 : size);
}

uint32_t PoolSlotSizeOf(uint32_t size) {
  if (size > kPoolMaxSize) return RoundUp(size, 16);
  return kPoolClasses.slotSize[ClassOfPoolSize(size == 0 ? 1 : size)];
}

bool IsPoolBlock(const void* block) { return !IsDirect(block); }

void SetAllocationFailureCountdown(int64_t successes, int64_t failures) { Arm(g_CallFaults, successes, failures); }

int64_t InjectedAllocationFailures() { return __atomic_load_n(&g_CallFaults.injected, __ATOMIC_RELAXED); }

void SetSystemFailureCountdown(int64_t successes, int64_t failures) { Arm(g_SystemFaults, successes, failures); }

void* AllocBulkBlock(uint32_t size) {
  if (Strike(g_CallFaults) || size == 0) return nullptr;
  if (__builtin_expect(g_Tracking, 0)) {
    AllocatorWork work;
    return Announce(DirectAllocBulk(size));
  }
  return DirectAllocBulk(size);
}

int64_t InjectedSystemFailures() { return __atomic_load_n(&g_SystemFaults.injected, __ATOMIC_RELAXED); }

AllocatorFootprint AllocatorFootprintNow() {
  AllocatorFootprint footprint = PoolFootprintNow();
  LargeBlockCount(&footprint.cachedBlocks, &footprint.cachedBytes);
  ArenaCount(&footprint.heapSegments, &footprint.heapRunBytes);
  return footprint;
}

void PoolStartup() {
  g_Poisoning = PoolPoisoningEnabled();
  g_Tracking = BlockTrackingEnabled();
  LargeBlockStartup();
  ArenaStartup();
  PoolRegistryStartup();
}

// The pools' chunks go back to the arena and the large-block cache on their way to the system.
void PoolShutdown() {
  if (g_Tracking) TrackAllocatorWorkBegins();
  PoolRegistryShutdown();
  ArenaShutdown();
  LargeBlockShutdown();
  if (g_Tracking) TrackAllocatorWorkEnds();
}

}  // namespace xv

// Under a memory checker (xv::g_Tracking, learnt at start-up) each entry point takes its tracked
// path; otherwise that costs one predictable branch.
void* MKallocI(uint32_t size, uint32_t placement) {
  if (xv::Strike(xv::g_CallFaults)) return nullptr;
  if (__builtin_expect(xv::g_Tracking, 0)) return xv::AllocateTracked(size, placement);
  uint8_t request = placement & 0xFF;
  if (request == MKA_AUTO || request == MKA_POOL) {
    if (size - 1 < xv::kPoolMaxSize) return xv::PoolAllocFromOutside(size);
    // 1025 to 65519 bytes: the heap, whose blocks of such sizes all fit a heap class (size 0
    // wraps and goes on to Allocate's null).
    if (size - 1 < xv::kHeapClassMaxTotal - xv::kHeaderSize - 1) {
      return xv::DirectAllocHeapFromOutside(size, MKA_HEAP, true);
    }
  }
  return xv::Allocate(size, placement);
}

void* MKreallocI(void* block, uint32_t size, uint32_t placement) {
  if (xv::Strike(xv::g_CallFaults)) return nullptr;
  if (block == nullptr) {
    if (placement == 0) placement = MKA_AUTO;
    if (__builtin_expect(xv::g_Tracking, 0)) return xv::AllocateTracked(size, placement);
    xv::PoolCall call;
    return xv::Allocate(size, placement);
  }
  if (__builtin_expect(xv::g_Tracking, 0)) return xv::ReallocateTracked(block, size, placement);
  xv::PoolCall call;
  return xv::Reallocate(block, size, placement);
}

// A block in the arena is found from its address, so that a free reads nothing of a block that
// has long gone cold; others by the word in front of them.
void MKfree(void* block) {
  if (block == nullptr) return;
  if (__builtin_expect(xv::g_Tracking, 0)) return xv::FreeTracked(block);
  if (xv::ArenaHolds(block)) {
    xv::MKChunk* chunk = nullptr;
    switch (xv::ArenaBlockOf(block, &chunk)) {
      case xv::ArenaBlock::kPool:
        return xv::PoolFreeInChunk<true>(chunk, block, xv::SlotIndexOf(chunk, block));
      case xv::ArenaBlock::kHeapSlot:
        return xv::HeapClassGive(xv::HeaderOf(block));
      case xv::ArenaBlock::kPages:
        return xv::DirectFree(block);
    }
  }
  if (xv::IsDirect(block)) return xv::DirectFree(block);
  xv::PoolFreeFrom<true>(block);
}

void MKOptimizeSmallBlockUsage(int32_t) {
  if (xv::g_Tracking) xv::TrackAllocatorWorkBegins();
  {
    xv::PoolCall call;
    xv::PoolTrim();
  }
  xv::HeapPagesGiveSpare();
  xv::ArenaRelease();
  xv::LargeBlockRelease();
  if (xv::g_Tracking) xv::TrackAllocatorWorkEnds();
}

void MKPatternFillMemory(void* target, uint32_t targetLength, const void* pattern, uint32_t patternLength) {
  unsigned char* out = static_cast<unsigned char*>(target);
  if (patternLength <= 1) {
    std::memset(out, patternLength == 0 ? 0 : *static_cast<const unsigned char*>(pattern), targetLength);
    return;
  }
  uint32_t filled = patternLength < targetLength ? patternLength : targetLength;
  std::memcpy(out, pattern, filled);
  while (filled < targetLength) {
    uint32_t chunk = targetLength - filled < filled ? targetLength - filled : filled;
    std::memcpy(out + filled, out, chunk);
    filled += chunk;
  }
}
