// Valgrind's memcheck sees the allocator's blocks through client requests: each block handed out
// is announced as malloc's are (its stack is the allocating call's), taken back as free's, resized
// in place as realloc's; the bytes around live blocks and all free pool bytes are inaccessible.
// Outside Valgrind the requests are a few instructions that do nothing, and the allocator does not
// even reach them (BlockTrackingEnabled() is false).
#include <valgrind/memcheck.h>

#include "runtime/pool_poison.h"

namespace xv {

namespace {

const unsigned char* Bytes(const void* address) { return static_cast<const unsigned char*>(address); }

// Marks [begin, end) inaccessible; empty or reversed ranges mark nothing.
void MarkInaccessible(const void* begin, const void* end) {
  if (Bytes(end) > Bytes(begin)) VALGRIND_MAKE_MEM_NOACCESS(begin, Bytes(end) - Bytes(begin));
}

}  // namespace

void PoisonPoolBytes(const void* address, size_t size) { VALGRIND_MAKE_MEM_NOACCESS(address, size); }

void UnpoisonPoolBytes(const void*, size_t) {}

// memcheck scans all of the program's memory for pointers by itself.
void ScanForLeaks(const void*, size_t) {}

void StopScanningForLeaks(const void*, size_t) {}

bool IsPoolBytePoisoned(const void* address) {
  VALGRIND_DISABLE_ERROR_REPORTING;
  bool inaccessible = VALGRIND_CHECK_MEM_IS_ADDRESSABLE(address, 1) != 0;
  VALGRIND_ENABLE_ERROR_REPORTING;
  return inaccessible;
}

bool PoolPoisoningEnabled() { return RUNNING_ON_VALGRIND != 0; }

bool BlockTrackingEnabled() { return RUNNING_ON_VALGRIND != 0; }

// The gaps before and behind the block within its area serve memcheck as red zones, so that an
// overrun is described as lying just behind the block; memcheck marks a red zone of the same size
// on both sides, so it is the smaller gap, which stays within the area.
void TrackBlockHandedOut(const void* block, size_t size, const void* areaBegin, const void* areaEnd) {
  MarkInaccessible(areaBegin, block);
  MarkInaccessible(Bytes(block) + size, areaEnd);
  size_t before = static_cast<size_t>(Bytes(block) - Bytes(areaBegin));
  size_t behind = Bytes(areaEnd) > Bytes(block) + size ? static_cast<size_t>(Bytes(areaEnd) - Bytes(block) - size) : 0;
  VALGRIND_MALLOCLIKE_BLOCK(block, size, before < behind ? before : behind, 1);
}

void TrackBlockResized(const void* block, size_t oldSize, size_t newSize, const void* areaEnd) {
  VALGRIND_RESIZEINPLACE_BLOCK(block, oldSize, newSize, 0);
  if (newSize > oldSize) VALGRIND_MAKE_MEM_DEFINED(Bytes(block) + oldSize, newSize - oldSize);
  MarkInaccessible(Bytes(block) + newSize, areaEnd);
}

void TrackBlockTakenBack(const void* block) { VALGRIND_FREELIKE_BLOCK(block, 0); }

void TrackAllocatorWorkBegins() { VALGRIND_DISABLE_ERROR_REPORTING; }

void TrackAllocatorWorkEnds() { VALGRIND_ENABLE_ERROR_REPORTING; }

}  // namespace xv
