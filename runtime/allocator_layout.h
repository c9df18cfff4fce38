// The allocator's record layouts and the seams that tests use to inspect the pool and to make
// allocations fail on purpose.
#ifndef XVBASE_RUNTIME_ALLOCATOR_LAYOUT_H
#define XVBASE_RUNTIME_ALLOCATOR_LAYOUT_H

#include <cstdint>

namespace xv {

// The 16-byte header in front of a directly placed block.
struct MKBlockHeader {
  uint32_t m_Size;       // size asked for
  uint32_t m_Allocated;  // bytes obtained from the system, header included
  uint8_t m_Method;      // MKA_HEAP, MKA_LOCAL or MKA_VIRTUAL
  uint8_t m_Spare;       // always 0
  uint16_t m_Auto;       // bit 0: the allocator chose the placement
  uint32_t m_Marker;     // always 0xFFFFFFFF
};
static_assert(sizeof(MKBlockHeader) == 16, "the direct-block header is 16 bytes");

// The 4-byte prefix in front of a pool block. m_Stride is the distance between slots: the slot
// size plus the prefix, padded to a multiple of 8 so that every block is 8-byte aligned.
struct MKSlotPrefix {
  uint16_t m_Index;
  uint16_t m_Stride;
};
static_assert(sizeof(MKSlotPrefix) == 4, "the pool prefix is 4 bytes");

struct MKThreadPool;

// A pool chunk: this header, then the slots and a closing prefix. The chunk sits 16 bytes into a
// cache line (behind its own block header); the header's first line holds what the owning thread
// changes on every call, the second what other threads change when they free into the chunk, and
// slot 0's data starts the third. The free stack is linked through the free slots: a free slot's
// first two bytes hold index + 1 of the slot below it on the stack (0 at the bottom).
struct MKChunk {
  MKChunk* m_Next;        // next older chunk of the same class
  uint32_t m_FreeStack;   // index + 1 of the slot on top of the free stack; 0: empty
  uint16_t m_SlotSize;
  uint16_t m_SlotCount;
  uint16_t m_Used;        // slots 0 .. m_Used - 1 were handed out at least once
  uint16_t m_FreeCount;   // slots on the free stack
  uint32_t m_AreaOffset;  // virtual-memory chunks: where the block header lies in the pages
  MKThreadPool* m_Pool;   // the owning pool: its thread frees onto the free stack without a lock
  uint64_t m_IndexMagic;  // a slot's index is (offset from slot 0) * this >> 40
  unsigned char m_OwnerLineEnd[8];
  // Slots that other threads freed, linked the same way: the low half holds index + 1 of the
  // newest (0: none), the high half how many there are. The owner takes the whole list at once.
  uint32_t m_RemoteFree;
};

constexpr int kPoolClassCount = 96;
constexpr uint32_t kPoolMaxSize = 1024;
constexpr uint16_t kDirectMarkerWord = 0xFFFF;

// Pool facts for tests: the class and slot size of a request, and a class's chunk list.
int PoolClassOf(uint32_t size);
uint32_t PoolSlotSizeOf(uint32_t size);
// The newest chunk of a class in the calling thread's pool; when that pool has none, in the pools
// that exited threads left behind (newest left first). Null when there is none.
const MKChunk* PoolNewestChunk(int sizeClass);
// What the allocator holds from the system: pools (with a thread or left behind), their chunks
// and the chunks' bytes, the freed virtual-memory blocks kept for reuse, and the heap classes'
// segments with the bytes of their runs.
struct AllocatorFootprint {
  uint32_t pools;
  uint32_t poolsLeftBehind;
  uint64_t chunks;
  uint64_t chunkBytes;
  uint32_t cachedBlocks;
  uint64_t cachedBytes;
  uint32_t heapSegments;  // segments of the heap classes
  uint64_t heapRunBytes;  // their units in runs
};
AllocatorFootprint AllocatorFootprintNow();
// Whether a block came from the pool. Ask here rather than reading the word in front of the
// block: sanitizer builds keep the slot prefixes poisoned.
bool IsPoolBlock(const void* block);

// Fault injection: after `successes` more successful MKallocI / MKreallocI calls, the next
// `failures` calls fail (return null at once) and the countdown stops. A negative value turns
// the injection off.
void SetAllocationFailureCountdown(int64_t successes, int64_t failures = 1);
// The number of allocations failed by the injection since the countdown was last set.
int64_t InjectedAllocationFailures();

// The same for the allocator's requests to the system (heap, local and virtual memory, pool
// chunks): the call itself goes on and meets a refusal where exhausted memory would stop it.
void SetSystemFailureCountdown(int64_t successes, int64_t failures = 1);
int64_t InjectedSystemFailures();

}  // namespace xv

#endif
