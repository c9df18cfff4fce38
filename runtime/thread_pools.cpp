// The pools' slower work: each thread's pool is found, taken over from an exited thread or made on
// its first pool or heap-class allocation; chunks are made when no freed slot is left; slots that
// other threads freed are taken back; wholly free chunks (and heap-class runs) are given back; the
// pools of exited threads wait for the next new thread; and a thread that has handed its pool over
// is served by the shared path.
#include <new>

#include "platform/platform.h"
#include "runtime/allocator_layout.h"
#include "runtime/heap_classes.h"
#include "runtime/lock_guard.h"
#include "runtime/pool_internal.h"
#include "xvbase/allocator.h"

namespace xv {

__thread MKThreadPool* t_Pool __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

constexpr uint32_t kRegistrySpinCount = 4096;
constexpr uint32_t kFirstChunkSlots = 256;
constexpr uint32_t kMaxChunkSlots = 65534;
constexpr uint64_t kMaxChunkBytes = 16u * 1024 * 1024;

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

// The link of a slot on a chunk's remote-free list lives in the slot's first two bytes, which are
// poisoned while the slot is free.
__attribute__((no_sanitize("address"))) uint32_t ReadLink(const void* slot) {
  return *static_cast<const uint16_t*>(slot);
}

__attribute__((no_sanitize("address"))) void WriteLink(void* slot, uint32_t link) {
  *static_cast<uint16_t*>(slot) = static_cast<uint16_t>(link);
}

// Moves the slots that other threads freed into the chunk onto its free stack, clearing their
// links so that they read as zero again. Returns how many there were.
uint32_t CollectRemoteFrees(MKChunk* chunk) {
  if (__atomic_load_n(&chunk->m_RemoteFree, __ATOMIC_RELAXED) == 0) return 0;
  uint32_t link = __atomic_exchange_n(&chunk->m_RemoteFree, 0, __ATOMIC_ACQUIRE);
  uint32_t count = 0;
  while (link != 0) {
    uint32_t index = link - 1;
    unsigned char* slot = SlotData(chunk, index);
    link = ReadLink(slot);
    WriteLink(slot, 0);
    PushFree(chunk, static_cast<uint16_t>(index));
    ++count;
  }
  return count;
}

// A freed slot of the class, found as a single pool would: the newest chunk's free stack, its
// unused slots, then the free stacks of the older chunks from the newest on.
void* TakeFreedSlot(MKChunk* newest) {
  if (newest == nullptr) return nullptr;
  if (newest->m_FreeCount > 0) return PopFree(newest);
  if (newest->m_Used < newest->m_SlotCount) return HandOut(newest, newest->m_Used++);
  for (MKChunk* chunk = newest->m_Next; chunk != nullptr; chunk = chunk->m_Next) {
    if (chunk->m_FreeCount > 0) return PopFree(chunk);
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

MKChunk* NewChunk(MKThreadPool* pool, int sizeClass, uint32_t slotSize) {
  MKChunk* newest = pool->m_Heads[sizeClass];
  uint32_t count = newest ? uint32_t(newest->m_SlotCount) * 2 : kFirstChunkSlots;
  if (ChunkBytes(count, slotSize) > kMaxChunkBytes) count /= 2;
  if (count > kMaxChunkSlots) count = kMaxChunkSlots;
  uint32_t bytes = static_cast<uint32_t>(ChunkBytes(count, slotSize));
  // Under a memory checker every chunk lies in pages of its own: on the C library's heap it would
  // be a heap block to the checker, named in its reports instead of the pool block inside it.
  bool inPages = g_Tracking || AutomaticDirectPlacement(bytes) == MKA_VIRTUAL;
  uint32_t offset = inPages ? ChunkColour(sizeClass) : 0;
  MKChunk* chunk = static_cast<MKChunk*>(inPages ? DirectAllocVirtualAt(bytes, offset, true)
                                                 : DirectAllocLineAligned(bytes, true));
  if (chunk == nullptr) return nullptr;
  // Kept past the process's exit, and linked from chunks in pages the leak checker cannot see.
  if (!inPages) KeepFromLeakReports(chunk);
  chunk->m_AreaOffset = offset;
  chunk->m_Next = newest;
  chunk->m_SlotSize = static_cast<uint16_t>(slotSize);
  chunk->m_SlotCount = static_cast<uint16_t>(count);
  chunk->m_Used = 0;
  chunk->m_FreeCount = 0;
  chunk->m_Pool = pool;
  chunk->m_RemoteFree = 0;
  unsigned char* end = SlotData(chunk, count);
  WritePrefix(end, count, StrideOf(slotSize));
  chunk->m_FreeStack = reinterpret_cast<uint16_t*>(end);
  // Every slot starts free: its bytes, the prefixes and the padding between slots are poisoned.
  Poison(chunk + 1, end - reinterpret_cast<unsigned char*>(chunk + 1));
  CopyOrder();  // the header is complete before the chunk is linked in
  pool->m_Heads[sizeClass] = chunk;
  CountChunk(chunk, 1);
  return chunk;
}

void ReleaseChunk(MKChunk* chunk) {
  CountChunk(chunk, -1);
  // Virtual-memory chunks go back to the system, which may map the addresses again later.
  Unpoison(chunk, ChunkBytes(chunk->m_SlotCount, chunk->m_SlotSize));
  if (reinterpret_cast<const MKBlockHeader*>(chunk)[-1].m_Method == MKA_VIRTUAL) {
    DirectFreeVirtualAt(chunk, chunk->m_AreaOffset);
  } else {
    DirectFreeLineAligned(chunk);
  }
}

// Gives back the chunks of a pool that are wholly free once other threads' frees are taken in,
// or every chunk. The caller owns the pool or holds the registry lock over a pool left behind.
void ReleaseChunks(MKThreadPool* pool, bool onlyWhollyFree) {
  for (MKChunk*& head : pool->m_Heads) {
    MKChunk** link = &head;
    while (*link != nullptr) {
      MKChunk* chunk = *link;
      if (onlyWhollyFree) {
        CollectRemoteFrees(chunk);
        if (chunk->m_FreeCount != chunk->m_Used) {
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
  t_Pool = &g_SharedPathPool;
  LockGuard lock(&g_Registry.m_Lock);
  if (g_Registry.m_Closed || !pool->m_Owned) return;
  PushLeft(pool);
}

// A new pool, owned by the caller or, with owned false, left behind at once.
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
    pool->m_Owned = true;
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
      pool->m_Owned = true;
    }
  }
  if (pool == nullptr) {
    pool = MakePool(true);
    if (pool == nullptr) return nullptr;
  }
  if (!xvplat::ThreadExitNoticeRequest(pool)) {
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

}  // namespace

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

// The freeing thread has cleared the slot; it links the slot in front of the chunk's list and is
// done with the chunk once the exchange succeeds (the owner may give the chunk back after that).
void PoolFreeRemote(MKChunk* chunk, void* block, uint16_t index) {
  Poison(block, StrideOf(chunk->m_SlotSize));
  uint32_t head = __atomic_load_n(&chunk->m_RemoteFree, __ATOMIC_RELAXED);
  do {
    WriteLink(block, head);
  } while (!__atomic_compare_exchange_n(&chunk->m_RemoteFree, &head, uint32_t(index) + 1, true, __ATOMIC_RELEASE,
                                        __ATOMIC_RELAXED));
}

// Live pools of other threads are theirs alone: their chunks are given back when those threads
// trim or, once they exit, by the next trim from anywhere.
void PoolTrim() {
  if (t_Pool != nullptr) {
    ReleaseChunks(t_Pool, true);
    HeapClassTrim(t_Pool);
  }
  LockGuard lock(&g_Registry.m_Lock);
  for (MKThreadPool* pool = g_Registry.m_Left; pool != nullptr; pool = pool->m_NextLeft) {
    ReleaseChunks(pool, true);
    HeapClassTrim(pool);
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
    ReleaseChunks(&g_FirstPool, false);
    HeapClassForgetPool(&g_FirstPool);
    while (MKThreadPool* pool = g_Registry.m_Made) {
      g_Registry.m_Made = pool->m_NextPool;
      ReleaseChunks(pool, false);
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
// child's threads to take over.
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
