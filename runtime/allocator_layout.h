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

// A pool chunk: this header, the slots, a closing prefix, then the free-index stack.
struct MKChunk {
  MKChunk* m_Next;        // next older chunk of the same class
  uint16_t* m_FreeStack;  // m_SlotCount entries; the top is m_FreeStack[m_FreeCount - 1]
  uint16_t m_SlotSize;
  uint16_t m_SlotCount;
  uint16_t m_Used;        // slots 0 .. m_Used - 1 were handed out at least once
  uint16_t m_FreeCount;
};

constexpr int kPoolClassCount = 96;
constexpr uint32_t kPoolMaxSize = 1024;
constexpr uint16_t kDirectMarkerWord = 0xFFFF;

// Pool facts for tests: the class and slot size of a request, and a class's chunk list.
int PoolClassOf(uint32_t size);
uint32_t PoolSlotSizeOf(uint32_t size);
const MKChunk* PoolNewestChunk(int sizeClass);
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
