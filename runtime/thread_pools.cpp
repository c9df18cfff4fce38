// The pools' slower work: each thread's pool is found, taken over from an exited thread or made on
// its first pool or heap-class allocation; chunks are made when no freed slot is left; slots that
// other threads freed are taken back; wholly free chunks (and heap-class runs) are given back, also
// those of idle and exited threads' pools; the pools of exited threads wait for the next new
// thread; and a thread that has handed its pool over is served by the shared path.
#include <new>

#include "platform/platform.h"
#include "runtime/allocator_layout.h"
#include "runtime/heap_classes.h"
#include "runtime/lock_guard.h"
#include "runtime/pool_internal.h"
#include "xvbase/allocator.h"

namespace xv {

__thread MKThreadPool* t_Pool __attribute__((tls_model("initial-exec"))) = nullptr;
__thread uint32_t t_CallDepth __attribute__((tls_model("initial-exec"))) = 0;

namespace {

constexpr uint32_t kRegistrySpinCount = 4096;
constexpr uint32_t kFirstChunkSlots = 256;
constexpr uint32_t kMaxChunkSlots = 65534;
constexpr uint64_t kMaxChunkBytes = 16u * 1024 * 1024;
constexpr uint64_t kStackEntryBytes = 2;

// Every pool but the first (a static one, for the thread that loads the library) comes from the
// heap and stays listed until unload. The lock guards the lists and the pools without a thread;
// a pool with a thread is its thread's alone.
struct PoolRegistry {
  CRITICAL_SECTION m_Lock;
  MKThreadPool* m_Made;  // heap pools, newest first
  MKThreadPool* m_Left;  // pools whose thread exited, last left first
  uint32_t m_PoolCount;  // the first pool included
  uint32_t m_LeftCount;
  bool m_Closed;         // unloading: threads no longer leave their pools
};

MKThreadPool g_FirstPool;
alignas(kCacheLine) PoolRegistry g_Registry;
// The pool pointer of a thread that the shared path serves: one that has handed its pool over on
// its way out, or whose exit cannot be watched (a pool it took would never come back). It has no
// chunks and no chunk names it, so the fast paths fall through to the slow path and every free of
// such a thread is remote.
MKThreadPool g_SharedPathPool;

// Chunks held by all pools, for the footprint seam (changed only where chunks come and go).
uint64_t g_ChunkCount = 0;
uint64_t g_ChunkBytes = 0;

void CountChunk(MKChunk* chunk, int64_t sign) {
  __atomic_fetch_add(&g_ChunkCount, uint64_t(sign), __ATOMIC_RELAXED);
  __atomic_fetch_add(&g_ChunkBytes, uint64_t(sign) * ChunkBytes(chunk->m_SlotCount, chunk->m_SlotSize),
                     __ATOMIC_RELAXED);
}

// ---- Freed slots --------------------------------------------------------------------------

constexpr uint32_t kRemoteCountShift = 16;
constexpr uint32_t kRemoteTopMask = (1u << kRemoteCountShift) - 1;

// Puts the slots that other threads freed into the chunk on top of its free stack. Returns how
// many there were.
uint32_t CollectRemoteFrees(MKChunk* chunk) {
  if (!HasRemoteFrees(chunk)) return 0;
  uint32_t word = __atomic_exchange_n(&chunk->m_RemoteFree, 0, __ATOMIC_ACQUIRE);
  uint32_t top = word & kRemoteTopMask;
  uint32_t count = word >> kRemoteCountShift;
  if (chunk->m_FreeStack != 0) {
    unsigned char* bottom = SlotData(chunk, top - 1);
    for (uint32_t link; (link = ReadLink(bottom)) != 0;) bottom = SlotData(chunk, link - 1);
    WriteLink(bottom, chunk->m_FreeStack);
  }
  CopyOrder();  // the list is linked before its top is published, and counted after
  chunk->m_FreeStack = top;
  CopyOrder();
  chunk->m_FreeCount = static_cast<uint16_t>(chunk->m_FreeCount + count);
  NoteRemoteTaken(chunk->m_Pool, count, StrideOf(chunk->m_SlotSize));
  return count;
}

// A freed slot of the class, found as a single pool would: the newest chunk's free stack (with
// the slots other threads freed into it), its unused slots, then the free stacks of the older
// chunks from the newest on.
void* TakeFreedSlot(MKChunk* newest) {
  if (newest == nullptr) return nullptr;
  if (newest->m_FreeStack == 0) CollectRemoteFrees(newest);
  if (newest->m_FreeStack != 0) return PopFree(newest);
  if (newest->m_Used < newest->m_SlotCount) return HandOut(newest, newest->m_Used++);
  for (MKChunk* chunk = newest->m_Next; chunk != nullptr; chunk = chunk->m_Next) {
    if (chunk->m_FreeStack != 0) return PopFree(chunk);
  }
  return nullptr;
}

uint32_t CollectClass(MKChunk* newest) {
  uint32_t count = 0;
  for (MKChunk* chunk = newest; chunk != nullptr; chunk = chunk->m_Next) count += CollectRemoteFrees(chunk);
  return count;
}

// ---- Chunks -------------------------------------------------------------------------------

// Chunks in virtual memory start on a page, so without an offset every such chunk's header, and
// every slot 0, would sit on the same few sets of the first-level cache: a thread that uses many
// classes would evict them from each other. Each class gets its own offset into its pages.
constexpr uint32_t kChunkColours = 32;
constexpr uint32_t kChunkColourStep = 128;
static_assert(kChunkColours * kChunkColourStep <= 4096, "the offsets stay within the first page");

uint32_t ChunkColour(int sizeClass) { return (uint32_t(sizeClass) * 5 % kChunkColours) * kChunkColourStep; }

// Chunks double in slots up to the limits. The 16 MiB test counts a 2-byte stack entry a slot, as
// chunks laid out their free stacks behind the slots before the stack was linked through them, so
// that the slot counts stay what they were.
uint32_t NextSlotCount(const MKChunk* newest, uint32_t slotSize) {
  uint32_t count = newest ? uint32_t(newest->m_SlotCount) * 2 : kFirstChunkSlots;
  if (ChunkBytes(count, slotSize) + uint64_t(count) * kStackEntryBytes > kMaxChunkBytes) count /= 2;
  return count > kMaxChunkSlots ? kMaxChunkSlots : count;
}

MKChunk* NewChunk(MKThreadPool* pool, int sizeClass, uint32_t slotSize) {
  ReclaimIdlePools();
  MKChunk* newest = pool->m_Heads[sizeClass];
  uint32_t count = NextSlotCount(newest, slotSize);
  uint32_t bytes = static_cast<uint32_t>(ChunkBytes(count, slotSize));
  // Under a memory checker every chunk lies in pages of its own, apart from the heap-class slots
  // of the heap blocks it is told about. (No class's chunk falls between kLineChunkMax and the
  // heap's limit, so the test on the size only keeps the heap-class request in bounds.)
  bool inPages = g_Tracking || AutomaticDirectPlacement(bytes) == MKA_VIRTUAL || bytes > kLineChunkMax;
  uint32_t offset = inPages ? ChunkColour(sizeClass) : 0;
  MKChunk* chunk = static_cast<MKChunk*>(inPages ? DirectAllocVirtualAt(bytes, offset, true)
                                                 : DirectAllocLineAligned(bytes, true));
  if (chunk == nullptr) return nullptr;
  chunk->m_AreaOffset = offset;
  chunk->m_Next = newest;
  chunk->m_FreeStack = 0;
  chunk->m_SlotSize = static_cast<uint16_t>(slotSize);
  chunk->m_SlotCount = static_cast<uint16_t>(count);
  chunk->m_Used = 0;
  chunk->m_FreeCount = 0;
  chunk->m_Pool = pool;
  chunk->m_IndexMagic = ((uint64_t(1) << 40) + StrideOf(slotSize) - 1) / StrideOf(slotSize);
  chunk->m_RemoteFree = 0;
  // Every slot starts free: its bytes, the prefixes and the padding between slots are poisoned.
  Poison(chunk + 1, bytes - sizeof(MKChunk));
  CopyOrder();  // the header is complete before the chunk is linked in
  pool->m_Heads[sizeClass] = chunk;
  CountChunk(chunk, 1);
  return chunk;
}

// The caller acts as the chunk's owner: it owns the pool or holds it for an exited or idle thread.
void ReleaseChunk(MKChunk* chunk) {
  CountChunk(chunk, -1);
  // Virtual-memory chunks go back to the system, which may map the addresses again later.
  Unpoison(chunk, ChunkBytes(chunk->m_SlotCount, chunk->m_SlotSize));
  if (reinterpret_cast<const MKBlockHeader*>(chunk)[-1].m_Method == MKA_VIRTUAL) {
    DirectFreeVirtualAt(chunk, chunk->m_AreaOffset);
  } else {
    DirectFreeLineAligned(chunk, chunk->m_Pool);
  }
}

enum class Release { kEvery, kWhollyFree, kWhollyFreeButNewest };

// Gives back the chunks of a pool that are wholly free once other threads' frees are taken in
// (perhaps keeping the newest of each class), or every chunk. The caller owns the pool or holds
// it for an exited or idle thread.
void ReleaseChunks(MKThreadPool* pool, Release which) {
  for (MKChunk*& head : pool->m_Heads) {
    MKChunk** link = &head;
    while (*link != nullptr) {
      MKChunk* chunk = *link;
      if (which != Release::kEvery) {
        CollectRemoteFrees(chunk);
        bool keep = chunk->m_FreeCount != chunk->m_Used || (which == Release::kWhollyFreeButNewest && link == &head);
        if (keep) {
          link = &chunk->m_Next;
          continue;
        }
      }
      *link = chunk->m_Next;
      CopyOrder();  // unlinked before it is given back
      ReleaseChunk(chunk);
    }
  }
}

// The wholly free chunks and runs of a pool, other threads' frees taken in, go back.
void SweepPool(MKThreadPool* pool, bool keepNewest) {
  ReleaseChunks(pool, keepNewest ? Release::kWhollyFreeButNewest : Release::kWhollyFree);
  HeapClassSweep(pool, keepNewest);
}

// ---- Pools of threads ---------------------------------------------------------------------

// Under the registry's lock.
void PushLeft(MKThreadPool* pool) {
  pool->m_Owned = false;
  pool->m_NextLeft = g_Registry.m_Left;
  g_Registry.m_Left = pool;
  ++g_Registry.m_LeftCount;
}

// A thread on its way out leaves its pool, chunks and all, to the next thread that needs one. The
// exit destructors that run after this on the thread are served by the shared path: the thread
// never touches a pool without the lock again, and takes none that it would keep.
void LeavePool(void* value) {
  MKThreadPool* pool = static_cast<MKThreadPool*>(value);
  HeapPagesGiveSpare();
  t_Pool = &g_SharedPathPool;
  LockGuard lock(&g_Registry.m_Lock);
  if (g_Registry.m_Closed || !pool->m_Owned) return;
  PushLeft(pool);
}

// A pool taken on by the calling thread in the middle of a call: owned, and entered before any
// other thread can look at it, so that the call that took it leaves it.
void TakeOn(MKThreadPool* pool) {
  pool->m_Owned = true;
  __atomic_store_n(&pool->m_Busy, 1u, __ATOMIC_RELAXED);
  __atomic_store_n(&pool->m_Called, 1u, __ATOMIC_RELAXED);
}

// A new pool, taken on by the caller or, with owned false, left behind at once.
MKThreadPool* MakePool(bool owned) {
  if (SystemRequestRefused()) return nullptr;
  void* memory = xvplat::HeapAllocZeroedAligned(sizeof(MKThreadPool), kCacheLine);
  if (memory == nullptr) return nullptr;
  MKThreadPool* pool = new (memory) MKThreadPool();
  LockGuard lock(&g_Registry.m_Lock);
  pool->m_NextPool = g_Registry.m_Made;
  g_Registry.m_Made = pool;
  ++g_Registry.m_PoolCount;
  if (owned) {
    TakeOn(pool);
  } else {
    PushLeft(pool);
  }
  return pool;
}

// The calling thread's pool from now on: one left behind, else a new one; g_SharedPathPool when
// the thread's exit cannot be watched. Null when memory is exhausted.
MKThreadPool* AcquirePool() {
  MKThreadPool* pool = nullptr;
  {
    LockGuard lock(&g_Registry.m_Lock);
    pool = g_Registry.m_Left;
    if (pool != nullptr) {
      g_Registry.m_Left = pool->m_NextLeft;
      --g_Registry.m_LeftCount;
      pool->m_NextLeft = nullptr;
      TakeOn(pool);
    }
  }
  if (pool == nullptr) {
    pool = MakePool(true);
    if (pool == nullptr) return nullptr;
  }
  if (!xvplat::ThreadExitNoticeRequest(pool)) {
    LeavePoolCall(pool);
    LockGuard lock(&g_Registry.m_Lock);
    PushLeft(pool);
    pool = &g_SharedPathPool;
  }
  t_Pool = pool;
  return pool;
}

// A slot of the class from the pool, as its owner takes it: the caller owns the pool or holds the
// registry's lock over a pool left behind.
void* AllocFromPool(MKThreadPool* pool, int sizeClass, uint32_t slotSize) {
  if (void* block = TakeFreedSlot(pool->m_Heads[sizeClass])) return block;
  // A new chunk only when no slot is free: first take back what other threads freed.
  if (CollectClass(pool->m_Heads[sizeClass]) > 0) {
    if (void* block = TakeFreedSlot(pool->m_Heads[sizeClass])) return block;
  }
  MKChunk* chunk = NewChunk(pool, sizeClass, slotSize);
  if (chunk == nullptr) return nullptr;
  chunk->m_Used = 1;
  return HandOut(chunk, 0);
}

struct PoolSlotRequest {
  int sizeClass;
  uint32_t slotSize;
};

void* AllocRequestedSlot(MKThreadPool* pool, void* context) {
  PoolSlotRequest* request = static_cast<PoolSlotRequest*>(context);
  return AllocFromPool(pool, request->sizeClass, request->slotSize);
}

// ---- Taking in other threads' frees --------------------------------------------------------

// Nonzero when some pool may hold kReclaimBytes of other threads' frees; cleared by the thread
// that looks at every pool, which sets it again if one is left. The pools are looked at no more
// often than once a kReclaimLookMs.
int32_t g_ReclaimWanted = 0;
uint64_t g_LastLook = 0;
constexpr uint64_t kReclaimLookMs = 5;

// True when the calling thread is the one to look at the pools now.
bool TimeToLook() {
  if (__atomic_load_n(&g_ReclaimWanted, __ATOMIC_RELAXED) == 0) return false;
  uint64_t now = xvplat::MonotonicMilliseconds();
  uint64_t last = __atomic_load_n(&g_LastLook, __ATOMIC_RELAXED);
  if (now - last < kReclaimLookMs) return false;
  return __atomic_compare_exchange_n(&g_LastLook, &last, now, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

// Under the registry lock: makes the idle pool the caller's to work on, or tells that its owner
// is inside a call or has made one since the last look.
bool TakeOverIdle(MKThreadPool* pool) {
  __atomic_store_n(&pool->m_Reclaim, 1u, __ATOMIC_SEQ_CST);
  if (xvplat::ProcessBarrier() && __atomic_load_n(&pool->m_Busy, __ATOMIC_ACQUIRE) == 0 &&
      __atomic_load_n(&pool->m_Called, __ATOMIC_RELAXED) == 0) {
    return true;
  }
  __atomic_store_n(&pool->m_Reclaim, 0u, __ATOMIC_RELEASE);
  return false;
}

// Under the registry lock: a pool left behind is the caller's to sweep; an owned one when its
// owner has made no call since the last look. True when the pool still holds other threads' frees
// to be looked at later.
bool ReclaimPool(MKThreadPool* pool) {
  if (!pool->m_Owned) {
    SweepPool(pool, false);
    return false;
  }
  if (__atomic_load_n(&pool->m_Busy, __ATOMIC_RELAXED) != 0 || __atomic_load_n(&pool->m_Called, __ATOMIC_RELAXED) != 0) {
    __atomic_store_n(&pool->m_Called, 0u, __ATOMIC_RELAXED);
    return true;
  }
  if (!TakeOverIdle(pool)) return true;
  SweepPool(pool, false);
  __atomic_store_n(&pool->m_Reclaim, 0u, __ATOMIC_RELEASE);
  return false;
}

bool Reclaimable(MKThreadPool* pool) {
  return __atomic_load_n(&pool->m_RemoteBytes, __ATOMIC_RELAXED) >= kReclaimBytes;
}

}  // namespace

void WaitForReclaim(MKThreadPool* pool) {
  // The thread that set m_Reclaim holds the registry lock until it clears it.
  while (__atomic_load_n(&pool->m_Reclaim, __ATOMIC_ACQUIRE) != 0) LockGuard wait(&g_Registry.m_Lock);
}

void NoteRemoteFree(MKThreadPool* pool, uint32_t count, uint32_t stride) {
  if (count % kRemoteNoteSlots != 1 % kRemoteNoteSlots) return;
  int64_t bytes = int64_t(kRemoteNoteSlots) * stride;
  int64_t before = __atomic_fetch_add(&pool->m_RemoteBytes, bytes, __ATOMIC_RELAXED);
  if (before < kReclaimBytes && before + bytes >= kReclaimBytes) __atomic_store_n(&g_ReclaimWanted, 1, __ATOMIC_RELAXED);
}

void NoteRemoteTaken(MKThreadPool* pool, uint32_t count, uint32_t stride) {
  int64_t notes = (count + kRemoteNoteSlots - 1) / kRemoteNoteSlots;
  if (notes != 0) __atomic_fetch_sub(&pool->m_RemoteBytes, notes * kRemoteNoteSlots * stride, __ATOMIC_RELAXED);
}

void ReclaimIdlePools() {
  MKThreadPool* self = t_Pool;
  // The shared path works on a pool left behind under the registry's lock already.
  if (self == &g_SharedPathPool) return;
  if (self != nullptr && __atomic_load_n(&self->m_RemoteBytes, __ATOMIC_RELAXED) >= kSweepOwnBytes) {
    SweepPool(self, true);
  }
  if (!TimeToLook() || !xvplat::LockTryEnter(&g_Registry.m_Lock)) return;
  __atomic_store_n(&g_ReclaimWanted, 0, __ATOMIC_RELAXED);
  bool again = false;
  for (MKThreadPool* pool = &g_FirstPool; pool != nullptr;
       pool = pool == &g_FirstPool ? g_Registry.m_Made : pool->m_NextPool) {
    if (pool != self && Reclaimable(pool) && ReclaimPool(pool)) again = true;
  }
  if (again) __atomic_store_n(&g_ReclaimWanted, 1, __ATOMIC_RELAXED);
  xvplat::LockLeave(&g_Registry.m_Lock);
}

MKThreadPool* SharedPathPool() { return &g_SharedPathPool; }

// A pool left behind serves the thread and stays left behind, so the thread's late allocations
// cost no pool of their own.
void* OnSharedPathPool(void* (*work)(MKThreadPool* pool, void* context), void* context) {
  LockGuard lock(&g_Registry.m_Lock);
  MKThreadPool* pool = g_Registry.m_Left;
  if (pool == nullptr) pool = MakePool(false);
  if (pool == nullptr) return nullptr;
  return work(pool, context);
}

MKThreadPool* CallingThreadPool() {
  MKThreadPool* pool = t_Pool;
  return pool != nullptr ? pool : AcquirePool();
}

void* PoolAllocSlow(int sizeClass, uint32_t slotSize) {
  MKThreadPool* pool = CallingThreadPool();
  if (pool == nullptr) return nullptr;
  if (pool == &g_SharedPathPool) {
    PoolSlotRequest request{sizeClass, slotSize};
    return OnSharedPathPool(AllocRequestedSlot, &request);
  }
  return AllocFromPool(pool, sizeClass, slotSize);
}

// The freeing thread links the slot in front of the chunk's list and is done with the chunk once
// the exchange succeeds (the owner may give the chunk back after that).
void PoolFreeRemote(MKChunk* chunk, void* block, uint16_t index) {
  uint32_t stride = StrideOf(chunk->m_SlotSize);
  MKThreadPool* owner = chunk->m_Pool;
  Poison(block, stride);
  uint32_t head = __atomic_load_n(&chunk->m_RemoteFree, __ATOMIC_RELAXED);
  uint32_t next;
  do {
    WriteLink(block, head & kRemoteTopMask);
    next = ((head >> kRemoteCountShift) + 1) << kRemoteCountShift | (uint32_t(index) + 1);
  } while (!__atomic_compare_exchange_n(&chunk->m_RemoteFree, &head, next, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED));
  NoteRemoteFree(owner, next >> kRemoteCountShift, stride);
}

// Live pools of other threads are theirs alone: their chunks are given back when those threads
// trim or, once they exit, by the next trim from anywhere.
void PoolTrim() {
  if (t_Pool != nullptr) SweepPool(t_Pool, false);
  LockGuard lock(&g_Registry.m_Lock);
  for (MKThreadPool* pool = g_Registry.m_Left; pool != nullptr; pool = pool->m_NextLeft) {
    SweepPool(pool, false);
  }
}

void PoolRegistryStartup() {
  xvplat::LockInit(&g_Registry.m_Lock, kRegistrySpinCount);
  LockGuard lock(&g_Registry.m_Lock);
  for (MKChunk*& head : g_FirstPool.m_Heads) head = nullptr;
  HeapClassForgetPool(&g_FirstPool);
  g_FirstPool.m_Owned = true;
  g_Registry.m_Made = nullptr;
  g_Registry.m_Left = nullptr;
  g_Registry.m_PoolCount = 1;
  g_Registry.m_LeftCount = 0;
  g_Registry.m_Closed = false;
  // Without the exit notice the loading thread still has its pool; other threads get none.
  if (xvplat::ThreadExitNoticeInstall(LeavePool)) xvplat::ThreadExitNoticeRequest(&g_FirstPool);
  t_Pool = &g_FirstPool;
}

// Every chunk and every pool goes back to the system. Threads still alive never call the library
// again once it is unloaded; their exit notices are cancelled first.
void PoolRegistryShutdown() {
  xvplat::ThreadExitNoticeRemove();
  {
    LockGuard lock(&g_Registry.m_Lock);
    g_Registry.m_Closed = true;
    ReleaseChunks(&g_FirstPool, Release::kEvery);
    HeapClassForgetPool(&g_FirstPool);
    while (MKThreadPool* pool = g_Registry.m_Made) {
      g_Registry.m_Made = pool->m_NextPool;
      ReleaseChunks(pool, Release::kEvery);
      xvplat::HeapRelease(pool);
    }
    g_Registry.m_Left = nullptr;
    g_Registry.m_PoolCount = 1;
    g_Registry.m_LeftCount = 0;
  }
  if (t_Pool != &g_FirstPool) t_Pool = nullptr;
  xvplat::LockDelete(&g_Registry.m_Lock);
}

void PoolRegistryHoldForCopy() { xvplat::LockEnter(&g_Registry.m_Lock); }

void PoolRegistryReleaseAfterCopy() { xvplat::LockLeave(&g_Registry.m_Lock); }

// Only the copying thread lives on in the child: every other owned pool is left behind, for the
// child's threads to take over. (No pool is being taken over then: that happens under the lock.)
void PoolRegistryResetInChild() {
  auto leave = [](MKThreadPool* pool) {
    if (pool->m_Owned && pool != t_Pool) PushLeft(pool);
  };
  leave(&g_FirstPool);
  for (MKThreadPool* pool = g_Registry.m_Made; pool != nullptr; pool = pool->m_NextPool) leave(pool);
  xvplat::LockInit(&g_Registry.m_Lock, kRegistrySpinCount);
}

const MKChunk* PoolNewestChunk(int sizeClass) {
  if (t_Pool != nullptr && t_Pool->m_Heads[sizeClass] != nullptr) return t_Pool->m_Heads[sizeClass];
  LockGuard lock(&g_Registry.m_Lock);
  for (MKThreadPool* pool = g_Registry.m_Left; pool != nullptr; pool = pool->m_NextLeft) {
    if (pool->m_Heads[sizeClass] != nullptr) return pool->m_Heads[sizeClass];
  }
  return nullptr;
}

AllocatorFootprint PoolFootprintNow() {
  AllocatorFootprint footprint{};
  {
    LockGuard lock(&g_Registry.m_Lock);
    footprint.pools = g_Registry.m_PoolCount;
    footprint.poolsLeftBehind = g_Registry.m_LeftCount;
  }
  footprint.chunks = __atomic_load_n(&g_ChunkCount, __ATOMIC_RELAXED);
  footprint.chunkBytes = __atomic_load_n(&g_ChunkBytes, __ATOMIC_RELAXED);
  return footprint;
}

}  // namespace xv
