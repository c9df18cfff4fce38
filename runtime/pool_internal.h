// What the allocator's parts share: the chunk arithmetic and the per-thread pools used by the fast
// paths in allocator.cpp, direct placement (direct_blocks.cpp), and the slow paths of
// thread_pools.cpp (making chunks, taking back other threads' frees, pools of threads that come and
// go, trimming). The rules they keep for forks, the process's exit and thread exit are in
// runtime/process_life.h.
#ifndef XVBASE_RUNTIME_POOL_INTERNAL_H
#define XVBASE_RUNTIME_POOL_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "runtime/allocator_layout.h"
#include "runtime/pool_poison.h"
#include "runtime/process_life.h"

namespace xv {

constexpr uint32_t kHeaderSize = sizeof(MKBlockHeader);
constexpr uint32_t kPrefixSize = sizeof(MKSlotPrefix);
constexpr uint32_t kCacheLine = 64;
constexpr uint32_t kSlotAlignment = 8;
// Chunks are allocated on a cache-line boundary, so the chunk itself starts kHeaderSize into a
// line. Slot 0's data starts the header's third line, its prefix closing the second.
constexpr uint32_t kSlotsOffset = 2 * kCacheLine - kHeaderSize;
static_assert(offsetof(MKChunk, m_RemoteFree) == kCacheLine - kHeaderSize,
              "other threads' frees get the chunk header's second cache line");
static_assert(sizeof(MKChunk) + kPrefixSize <= kSlotsOffset, "the chunk header ends before slot 0");

struct HeapRun;
constexpr int kHeapClassCount = 40;

// One thread's pool: the newest chunk of each class and the runs of each heap class. Only the
// owning thread touches the heads and its chunks' and runs' own fields; pools are a whole number
// of cache lines apart.
struct alignas(kCacheLine) MKThreadPool {
  MKChunk* m_Heads[kPoolClassCount];
  HeapRun* m_HeapRuns[kHeapClassCount];
  MKThreadPool* m_NextPool;  // every pool made from the heap, newest first
  MKThreadPool* m_NextLeft;  // pools whose thread has exited, last left first
  bool m_Owned;              // a thread allocates from it
};

// The calling thread's pool, null until its first pool allocation. Initial-exec TLS: the
// library's few bytes sit in the static TLS block, reached without a call.
extern __thread MKThreadPool* t_Pool __attribute__((tls_model("initial-exec")));

// Whether this build poisons free pool bytes, learnt at start-up: builds without poisoning then
// pay a predictable branch instead of a call on every allocation and release.
extern bool g_Poisoning;
// Whether a memory checker that watches from outside (Valgrind's memcheck) is told about every
// block (runtime/pool_poison.h), learnt at start-up.
extern bool g_Tracking;

inline void Poison(const void* address, size_t size) {
  if (g_Poisoning) PoisonPoolBytes(address, size);
}

inline void Unpoison(const void* address, size_t size) {
  if (g_Poisoning) UnpoisonPoolBytes(address, size);
}

inline uint32_t RoundUp(uint32_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

inline uint32_t StrideOf(uint32_t slotSize) { return RoundUp(slotSize + kPrefixSize, kSlotAlignment); }

inline uint64_t ChunkBytes(uint32_t slotCount, uint32_t slotSize) {
  return kSlotsOffset + uint64_t(slotCount) * (StrideOf(slotSize) + sizeof(uint16_t));
}

inline unsigned char* SlotData(MKChunk* chunk, uint32_t index) {
  return reinterpret_cast<unsigned char*>(chunk) + kSlotsOffset + uint64_t(index) * StrideOf(chunk->m_SlotSize);
}

// Slot prefixes stay poisoned in sanitizer builds, so that a caller running over the end of a
// block is caught; the allocator reaches them only through these accessors, which the address
// sanitizer does not check.
__attribute__((no_sanitize("address"))) inline MKSlotPrefix ReadPrefix(const void* block) {
  const MKSlotPrefix* prefix =
      reinterpret_cast<const MKSlotPrefix*>(static_cast<const unsigned char*>(block) - kPrefixSize);
  return MKSlotPrefix{prefix->m_Index, prefix->m_Stride};
}

__attribute__((no_sanitize("address"))) inline void WritePrefix(void* block, uint32_t index, uint32_t stride) {
  MKSlotPrefix* prefix = reinterpret_cast<MKSlotPrefix*>(static_cast<unsigned char*>(block) - kPrefixSize);
  prefix->m_Index = static_cast<uint16_t>(index);
  prefix->m_Stride = static_cast<uint16_t>(stride);
}

inline MKChunk* ChunkOf(const void* block, MKSlotPrefix prefix) {
  const unsigned char* first = static_cast<const unsigned char*>(block) - uint64_t(prefix.m_Index) * prefix.m_Stride;
  return reinterpret_cast<MKChunk*>(const_cast<unsigned char*>(first) - kSlotsOffset);
}

inline MKChunk* ChunkOf(const void* block) { return ChunkOf(block, ReadPrefix(block)); }

inline void* HandOut(MKChunk* chunk, uint32_t index) {
  unsigned char* data = SlotData(chunk, index);
  WritePrefix(data, index, StrideOf(chunk->m_SlotSize));
  return data;
}

inline void* PopFree(MKChunk* chunk) { return SlotData(chunk, chunk->m_FreeStack[--chunk->m_FreeCount]); }

// Puts a zeroed slot on its chunk's free stack (the owner's work). The slot's zeros and its index
// are stored before the count that publishes them, so that a copy of the process never finds a
// stale index or a dirty slot on the stack.
inline void PushFree(MKChunk* chunk, uint16_t index) {
  uint16_t count = chunk->m_FreeCount;
  chunk->m_FreeStack[count] = index;
  CopyOrder();
  chunk->m_FreeCount = static_cast<uint16_t>(count + 1);
}

// ---- direct_blocks.cpp: direct placement -------------------------------------------------------

inline MKBlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<MKBlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

// A directly placed block of `method` (heap, local or virtual memory); null on failure.
void* DirectAlloc(uint32_t size, uint8_t method, bool automatic);
void DirectFree(void* block);
// An automatic virtual-memory block that starts on a page when it is a page or more, else on a
// cache line as every virtual-memory block does.
void* DirectAllocBulk(uint32_t size);
// Resizes a direct block within its own placement; null on failure with the block intact.
void* ResizeInPlacement(void* block, uint32_t size, bool trim);
// A pool chunk's memory: a heap block on a cache-line boundary (its header in the line before),
// or virtual memory whose header lies `offset` bytes (a multiple of the cache line, below a page)
// into its pages, m_Allocated counting the pages. Each is freed by its own call.
void* DirectAllocLineAligned(uint32_t size, bool automatic);
void DirectFreeLineAligned(void* block);
void* DirectAllocVirtualAt(uint32_t size, uint32_t offset, bool automatic);
void DirectFreeVirtualAt(void* block, uint32_t offset);
uint8_t AutomaticDirectPlacement(uint32_t size);
// The memory a direct block lies in: its heap-class slot, or its pages (header and lead included).
void DirectBlockExtent(void* block, const unsigned char** begin, const unsigned char** end);

// ---- allocator.cpp ---------------------------------------------------------------------------

// True when the fault-injection seam refuses this request to the system (and sets the error).
bool SystemRequestRefused();

// ---- thread_pools.cpp ------------------------------------------------------------------------

// The calling thread's pool, found, taken over from an exited thread or made; null when memory is
// exhausted. SharedPathPool() for a thread the shared path serves (process_life.h): such a thread
// takes no slot or run from any pool itself, it asks OnSharedPathPool.
MKThreadPool* CallingThreadPool();
MKThreadPool* SharedPathPool();
// Runs `work` on a pool left behind (made and left behind when there is none), under the pool
// registry's lock, which makes the caller that pool's owner for the call; its result is returned.
void* OnSharedPathPool(void* (*work)(MKThreadPool* pool, void* context), void* context);

// The pool allocation that the newest chunk of the class could not serve: the calling thread's
// pool is found (or taken over, or made), then a freed slot of an older chunk, one freed by
// another thread, or a new chunk. Null when memory is exhausted.
void* PoolAllocSlow(int sizeClass, uint32_t slotSize);
// Hands a slot of another pool's chunk back to that chunk's owner; the slot is already zeroed.
void PoolFreeRemote(MKChunk* chunk, void* block, uint16_t index);
// Gives back the wholly free chunks of the calling thread's pool and of every pool left behind.
void PoolTrim();
// The pools and chunks of AllocatorFootprintNow.
AllocatorFootprint PoolFootprintNow();
void PoolRegistryStartup();
void PoolRegistryShutdown();

}  // namespace xv

#endif
