// The allocator's own process heap: heap and local blocks whose header and data fit 64 KiB come
// from size classes in 4 MiB-aligned segments. Runs of a segment's 64 KiB units serve one class
// for one thread's pool; other threads free into a run through a list of its own. A slot's data
// starts on a cache line, its 16-byte block header directly in front.
#ifndef XVBASE_RUNTIME_HEAP_CLASSES_H
#define XVBASE_RUNTIME_HEAP_CLASSES_H

#include <cstdint>

#include "runtime/allocator_layout.h"

namespace xv {

struct MKThreadPool;

// Header and data of at most this many bytes fit a heap class.
constexpr uint32_t kHeapClassMaxTotal = 65536;

// A slot for `total` bytes (header included) from the calling thread's pool: the address of its
// header, or null when memory is exhausted. *clean tells whether the slot's data is known to be
// zero; otherwise the caller clears what it hands out.
MKBlockHeader* HeapClassTake(uint32_t total, bool* clean);
// Gives a slot back, from its owner's thread or any other.
void HeapClassGive(MKBlockHeader* header);
// Whether a block header lies in a heap-class slot, found from its address alone.
bool HeapClassHolds(const void* header);
// Header and data bytes the slot of this header holds.
uint32_t HeapClassCapacity(const void* header);

// The pool's runs: other threads' frees taken in, wholly free runs given back to their segments
// and wholly free segments to the system. The caller owns the pool or holds it for a thread that
// exited.
void HeapClassTrim(MKThreadPool* pool);
void HeapClassCount(uint32_t* segments, uint64_t* runBytes);
void HeapClassStartup();
// Every segment goes back to the system; the pools' run lists are cleared.
void HeapClassShutdown();
void HeapClassForgetPool(MKThreadPool* pool);

}  // namespace xv

#endif
