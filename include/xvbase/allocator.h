/// @file
/// The memory allocator every object and buffer of the library comes from: size-class pools for
/// small blocks, explicit placement on the heap, local memory or committed virtual memory.
#ifndef XVBASE_ALLOCATOR_H
#define XVBASE_ALLOCATOR_H

#include <cstddef>
#include <cstdint>

#include "xvbase/export.h"

/// @name Placement argument of MKallocI / MKreallocI
/// The low byte selects, bit 31 is a flag.
/// @{
constexpr uint32_t MKA_KEEP = 0;       ///< MKreallocI only: keep the placement (or choose again if automatic)
constexpr uint32_t MKA_HEAP = 1;       ///< process heap
constexpr uint32_t MKA_LOCAL = 2;      ///< local memory
constexpr uint32_t MKA_VIRTUAL = 3;    ///< committed virtual memory, whole 4096-byte pages
constexpr uint32_t MKA_POOL = 4;       ///< the pool for sizes up to 1024, else automatic
constexpr uint32_t MKA_AUTO = 255;     ///< pool up to 1024, heap while size + 16 < 65536, else virtual
constexpr uint32_t MKA_TRIM = 0x80000000u;  ///< MKreallocI: recommit virtual memory to the new size
/// @}

/// Returns a zero-filled block of at least `size` bytes, or null when size is 0, the placement is
/// refused, or memory is exhausted (the thread's last-error value is whatever the system left).
/// Blocks of 4096 bytes and more, and every block in virtual memory, start on a 64-byte boundary
/// (a cache line), also after MKreallocI; smaller ones on 8 bytes (kBlockAlignment in xvbase/std.h).
XVBASE_API void* MKallocI(uint32_t size, uint32_t placement);

/// Resizes `block`, keeping its first min(old size, size) bytes, and returns its new address. On
/// null the old block is unchanged and still the caller's. A null block is MKallocI (placement 0
/// counting as 255). The bytes a growth adds are zero, except for a block in virtual memory that
/// grows within the pages it already has: there they are whatever the block held before, its own
/// earlier bytes when it had shrunk without MKA_TRIM (a shrink in place leaves the bytes behind
/// the new size as they are; MKA_TRIM commits fresh pages and clears them).
XVBASE_API void* MKreallocI(void* block, uint32_t size, uint32_t placement);

/// Gives a block back; null is ignored.
XVBASE_API void MKfree(void* block);

/// Gives every wholly free pool chunk back to the system: the calling thread's and those of
/// threads that have exited. Each thread allocates from a pool of its own, so the chunks of another
/// live thread go back when that thread calls this. The freed virtual-memory blocks the allocator
/// keeps for reuse (up to 64 MiB) go back too. The argument has no effect.
XVBASE_API void MKOptimizeSmallBlockUsage(int32_t unused);

/// Fills targetLength bytes with repetitions of the pattern, the last copy cut short. A pattern
/// length of 0 zeroes the target; otherwise `pattern` must hold patternLength bytes.
XVBASE_API void MKPatternFillMemory(void* target, uint32_t targetLength, const void* pattern,
                                    uint32_t patternLength);

/// Class-level allocation through the library's allocator. A failed `new` yields null (the
/// operators are noexcept), so a new-expression never throws and never constructs into null.
#define XV_DECLARE_MK_NEW_DELETE                                                        \
  static void* operator new(std::size_t size) noexcept {                                \
    return size > UINT32_MAX ? nullptr : MKallocI(static_cast<uint32_t>(size), MKA_AUTO); \
  }                                                                                     \
  static void* operator new[](std::size_t size) noexcept {                              \
    return size > UINT32_MAX ? nullptr : MKallocI(static_cast<uint32_t>(size), MKA_AUTO); \
  }                                                                                     \
  static void* operator new(std::size_t, void* place) noexcept { return place; }        \
  static void operator delete(void* block) noexcept { MKfree(block); }                  \
  static void operator delete[](void* block) noexcept { MKfree(block); }                \
  static void operator delete(void*, void*) noexcept {}

#endif
