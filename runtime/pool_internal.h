// What the allocator's parts share: the chunk arithmetic and the per-thread pools used by the fast
// paths in allocator.cpp, direct placement (direct_blocks.cpp), and the slow paths of
// thread_pools.cpp (making chunks, taking back other threads' frees, pools of threads that come and
// go, trimming). The rules they keep for forks, the process's exit and thread exit are in
// runtime/process_life.h.
#ifndef XVBASE_RUNTIME_POOL_INTERNAL_H
#define XVBASE_RUNTIME_POOL_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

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
// owning thread touches the heads and its chunks' and runs' own fields, except while another
// thread has taken the pool over because its owner was idle (m_Reclaim); pools are a whole number
// of cache lines apart.
struct alignas(kCacheLine) MKThreadPool {
  // Set by the owner on its way into every allocator call and cleared on its way out.
  uint32_t m_Busy;
  // Set by the owner on its way into every call; cleared by a thread that looks at the pool, which
  // so tells at its next look whether the owner has made a call since.
  uint32_t m_Called;
  // Nonzero while another thread works on the pool; the owner waits for it on its way in.
  uint32_t m_Reclaim;
  MKChunk* m_Heads[kPoolClassCount];
  // The runs of each heap class: first those of heap blocks, then those of pool chunks.
  HeapRun* m_HeapRuns[2 * kHeapClassCount];
  MKThreadPool* m_NextPool;  // every pool made from the heap, newest first
  MKThreadPool* m_NextLeft;  // pools whose thread has exited, last left first
  bool m_Owned;              // a thread allocates from it
  // Bytes that other threads freed into the pool's chunks and runs and that the owner has not
  // taken in yet, counted kRemoteNoteSlots slots at a time. Written by any thread, on its own line.
  alignas(kCacheLine) int64_t m_RemoteBytes;
};

// Other threads' frees are counted against the owner a few slots of a list at a time, so that
// most remote frees cost no write to the pool. Another pool with kReclaimBytes of them waiting is
// worth taking in when its owner is idle; the caller's own pool is swept at kSweepOwnBytes.
constexpr uint32_t kRemoteNoteSlots = 4;
constexpr int64_t kReclaimBytes = 32 * 1024;
constexpr int64_t kSweepOwnBytes = 256 * 1024;

// The calling thread's pool, null until its first pool allocation. Initial-exec TLS: the
// library's few bytes sit in the static TLS block, reached without a call.
extern __thread MKThreadPool* t_Pool __attribute__((tls_model("initial-exec")));

// Every allocator call from outside that works on its thread's pool runs inside it, so that
// another thread takes an idle pool over only between calls (see ReclaimIdlePools in
// thread_pools.cpp). The way in sets m_Busy and m_Called and then, with only a compiler barrier,
// checks m_Reclaim; the taker sets m_Reclaim, passes a process-wide barrier and then checks
// m_Busy and m_Called, so one of them sees the other. Only stores on the owner's side, so that
// calls in a row do not wait for each other's writes.
void WaitForReclaim(MKThreadPool* pool);

inline void EnterPoolCall(MKThreadPool* pool) {
  __atomic_store_n(&pool->m_Busy, 1u, __ATOMIC_RELAXED);
  __atomic_store_n(&pool->m_Called, 1u, __ATOMIC_RELAXED);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  if (__atomic_load_n(&pool->m_Reclaim, __ATOMIC_ACQUIRE) != 0) WaitForReclaim(pool);
}

inline void LeavePoolCall(MKThreadPool* pool) { __atomic_store_n(&pool->m_Busy, 0u, __ATOMIC_RELEASE); }

// Calls nest (a reallocation allocates and frees, a new chunk takes a heap-class slot): the
// outermost PoolCall enters the calling thread's pool and leaves it, whichever pool the thread
// has by then (a pool taken on in the middle of a call is entered where it is taken). The pool
// paths of MKallocI and MKfree enter and leave around their few lines themselves, outside any
// PoolCall.
extern __thread uint32_t t_CallDepth __attribute__((tls_model("initial-exec")));

class PoolCall {
 public:
  PoolCall() {
    if (t_CallDepth++ == 0) {
      if (MKThreadPool* pool = t_Pool) EnterPoolCall(pool);
    }
  }
  ~PoolCall() {
    if (--t_CallDepth == 0) {
      if (MKThreadPool* pool = t_Pool) LeavePoolCall(pool);
    }
  }
  PoolCall(const PoolCall&) = delete;
  PoolCall& operator=(const PoolCall&) = delete;
};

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

// The slots end with the closing prefix, which is the last slot's next prefix.
inline uint64_t ChunkBytes(uint32_t slotCount, uint32_t slotSize) {
  return kSlotsOffset + uint64_t(slotCount) * StrideOf(slotSize);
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

// A free slot's link (index + 1 of the slot below it on its list, 0 at the bottom) lives in its
// first two bytes, which are poisoned while the slot is free.
__attribute__((no_sanitize("address"))) inline uint32_t ReadLink(const void* slot) {
  uint16_t link;
  std::memcpy(&link, slot, sizeof link);
  return link;
}

__attribute__((no_sanitize("address"))) inline void WriteLink(void* slot, uint32_t link) {
  uint16_t value = static_cast<uint16_t>(link);
  std::memcpy(slot, &value, sizeof value);
}

inline MKChunk* ChunkOf(const void* block, MKSlotPrefix prefix) {
  const unsigned char* first = static_cast<const unsigned char*>(block) - uint64_t(prefix.m_Index) * prefix.m_Stride;
  return reinterpret_cast<MKChunk*>(const_cast<unsigned char*>(first) - kSlotsOffset);
}

inline MKChunk* ChunkOf(const void* block) { return ChunkOf(block, ReadPrefix(block)); }

// A slot's index from its address, without reading its prefix.
inline uint32_t SlotIndexOf(const MKChunk* chunk, const void* block) {
  uint64_t offset = uint64_t(static_cast<const unsigned char*>(block) - reinterpret_cast<const unsigned char*>(chunk) - kSlotsOffset);
  return uint32_t((offset * chunk->m_IndexMagic) >> 40);
}

// Slots of up to 128 bytes are cleared in line with two overlapping stores of the largest width
// that fits, which costs less than the call to memset for them. Slot sizes are multiples of 4.
template <size_t kWidth>
inline void ClearEnds(unsigned char* bytes, uint32_t size) {
  static const unsigned char zero[kWidth] = {};
  std::memcpy(bytes, zero, kWidth);
  std::memcpy(bytes + size - kWidth, zero, kWidth);
}

constexpr uint32_t kInlineClearMax = 128;

inline void ClearSlot(void* block, uint32_t slotSize) {
  unsigned char* bytes = static_cast<unsigned char*>(block);
  if (slotSize <= 8) return ClearEnds<4>(bytes, slotSize);
  if (slotSize <= 16) return ClearEnds<8>(bytes, slotSize);
  if (slotSize <= 32) return ClearEnds<16>(bytes, slotSize);
  if (slotSize <= 64) return ClearEnds<32>(bytes, slotSize);
  if (slotSize <= kInlineClearMax) return ClearEnds<64>(bytes, slotSize);
  std::memset(block, 0, slotSize);
}

// A slot never handed out: its memory is as the system gave it, zero. The closing prefix is
// written with the last slot, so that a chunk's pages are touched only as its slots are used.
// A block owns its whole slot (MKreallocI keeps slot-size bytes); only that becomes usable.
inline void* HandOut(MKChunk* chunk, uint32_t index) {
  unsigned char* data = SlotData(chunk, index);
  uint32_t stride = StrideOf(chunk->m_SlotSize);
  WritePrefix(data, index, stride);
  if (index + 1 == chunk->m_SlotCount) WritePrefix(data + stride, index + 1, stride);
  Unpoison(data, chunk->m_SlotSize);
  return data;
}

// The top of the free stack, cleared: a slot is cleared when it is handed out again, not when it
// is freed, so that a free touches no more of a block than its link. The count goes down before
// the slot leaves the stack, so that a copy of the process (process_life.h) may lose the slot but
// never counts it free while it is out.
inline void* PopFree(MKChunk* chunk) {
  unsigned char* slot = SlotData(chunk, chunk->m_FreeStack - 1);
  --chunk->m_FreeCount;
  CopyOrder();
  uint32_t next = ReadLink(slot);
  chunk->m_FreeStack = next;
  // The next slot on the stack may have been freed long ago: its link is fetched ahead.
  if (next != 0) __builtin_prefetch(SlotData(chunk, next - 1), 1);
  Unpoison(slot, chunk->m_SlotSize);
  ClearSlot(slot, chunk->m_SlotSize);
  return slot;
}

// Puts a slot on its chunk's free stack (the owner's work): its link is stored before the top
// that publishes it, and the count after.
inline void PushFree(MKChunk* chunk, void* block, uint32_t index) {
  Poison(block, StrideOf(chunk->m_SlotSize));
  WriteLink(block, chunk->m_FreeStack);
  CopyOrder();
  chunk->m_FreeStack = index + 1;
  CopyOrder();
  ++chunk->m_FreeCount;
}

// Whether other threads freed slots into the chunk that its owner has not taken back yet: those
// are handed out again before a slot never used, so that a chunk's pages are reused warm.
inline bool HasRemoteFrees(MKChunk* chunk) { return __atomic_load_n(&chunk->m_RemoteFree, __ATOMIC_RELAXED) != 0; }

// ---- direct_blocks.cpp: direct placement -------------------------------------------------------

inline MKBlockHeader* HeaderOf(void* block) {
  return reinterpret_cast<MKBlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

// A directly placed block of `method` (heap, local or virtual memory); null on failure.
void* DirectAlloc(uint32_t size, uint8_t method, bool automatic);
void DirectFree(void* block);
// A heap or local block whose header and data fit a heap class (kHeapClassMaxTotal), asked for
// from outside any call: the head run of its class in the calling thread's pool serves it with
// the pool entered around those few lines, else the whole path does.
void* DirectAllocHeapFromOutside(uint32_t size, uint8_t method, bool automatic);
// An automatic virtual-memory block that starts on a page when it is a page or more, else on a
// cache line as every virtual-memory block does.
void* DirectAllocBulk(uint32_t size);
// Resizes a direct block within its own placement; null on failure with the block intact.
void* ResizeInPlacement(void* block, uint32_t size, bool trim);
// A pool chunk's memory: a heap block from the heap classes with its header on a cache line (so
// the chunk starts kHeaderSize into the line), for chunks of at most kLineChunkMax bytes; or
// virtual memory (the arena's units, or pages of their own when larger) whose header lies
// `offset` bytes (a multiple of the cache line, below a page) into its pages, m_Allocated
// counting the pages. Each is freed by its own call.
constexpr uint32_t kLineChunkMax = 65536 - 2 * kHeaderSize;
void* DirectAllocLineAligned(uint32_t size, bool automatic);
// `owner`: the pool whose thread took the chunk, for which the caller acts.
void DirectFreeLineAligned(void* block, MKThreadPool* owner);
void* DirectAllocVirtualAt(uint32_t size, uint32_t offset, bool automatic);
void DirectFreeVirtualAt(void* block, uint32_t offset);
uint8_t AutomaticDirectPlacement(uint32_t size);
// The memory a direct block lies in: its heap-class slot, or its pages (header and lead included).
void DirectBlockExtent(void* block, const unsigned char** begin, const unsigned char** end);

// ---- allocator.cpp ---------------------------------------------------------------------------

// Gives a block back from inside a call (a block that moved, or the one MKfree frees), telling a
// memory checker first.
void ReleaseBlock(void* block);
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
// Hands a slot of another pool's chunk back to that chunk's owner.
void PoolFreeRemote(MKChunk* chunk, void* block, uint16_t index);
// Counts the slots of `stride` bytes that other threads free into one list of the pool: the
// freeing thread that made the list `count` long, and the owner that takes in a list of `count`.
void NoteRemoteFree(MKThreadPool* pool, uint32_t count, uint32_t stride);
void NoteRemoteTaken(MKThreadPool* pool, uint32_t count, uint32_t stride);
// Before the calling thread takes new memory: when pools hold many slots that other threads
// freed, the pools left behind and those whose owners have been idle are taken in and their
// wholly free chunks and runs given back; the calling thread's own pool is swept the same way,
// keeping the newest chunk of each class.
void ReclaimIdlePools();
// Gives back the wholly free chunks of the calling thread's pool and of every pool left behind.
void PoolTrim();
// The pools and chunks of AllocatorFootprintNow.
AllocatorFootprint PoolFootprintNow();
void PoolRegistryStartup();
void PoolRegistryShutdown();

}  // namespace xv

#endif
