// Heap, local and virtual memory on POSIX: the C library's heap for the first two, anonymous
// private mappings for committed virtual memory.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/system_calls.h"

namespace xvplat {
namespace {

// Moving a mapping with mremap grows it without copying, but the thread sanitizer cannot follow
// moved pages and reports their next owner as racing with the last; under it, growth that
// cannot happen in place copies into a fresh area instead.
#if defined(__SANITIZE_THREAD__)
constexpr bool kMoveMappings = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kMoveMappings = false;
#else
constexpr bool kMoveMappings = true;
#endif
#else
constexpr bool kMoveMappings = true;
#endif

// Kept without a guarded local static: a fork while another thread ran the guard's first
// initialisation would leave the child waiting on that guard for ever.
size_t VirtualPageSize() {
  static std::atomic<size_t> pageSize{0};
  size_t size = pageSize.load(std::memory_order_relaxed);
  if (size == 0) {
    size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pageSize.store(size, std::memory_order_relaxed);
  }
  return size;
}

}  // namespace

void* HeapAllocZeroed(size_t size) {
  void* block = std::calloc(1, size);
  return block != nullptr ? block : FailNull();
}

void* HeapAllocZeroedAligned(size_t size, size_t alignment) {
  void* block = nullptr;
  int error = posix_memalign(&block, alignment, size);
  if (error != 0) return FailNull(error);
  return std::memset(block, 0, size);
}

void* HeapResizeZeroed(void* block, size_t oldSize, size_t newSize) {
  void* resized = std::realloc(block, newSize);
  if (resized == nullptr) return FailNull();
  if (newSize > oldSize) std::memset(static_cast<char*>(resized) + oldSize, 0, newSize - oldSize);
  return resized;
}

void HeapRelease(void* block) { std::free(block); }

void* LocalAllocZeroed(size_t size) { return HeapAllocZeroed(size); }

void* LocalResizeZeroed(void* block, size_t oldSize, size_t newSize) {
  return HeapResizeZeroed(block, oldSize, newSize);
}

void LocalRelease(void* block) { HeapRelease(block); }

// The advice is only a wish: where transparent huge pages are off it fails, and the area keeps
// its small pages.
void* VirtualCommit(size_t size) {
  void* area = g_SystemCalls.mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return FailNull();
  if (size >= kHugePageBytes) g_SystemCalls.madvise(area, size, MADV_HUGEPAGE);
  return area;
}

// Maps enough to find an aligned start inside, then gives back the parts in front and behind.
namespace {

void* MapAligned(size_t size, size_t alignment) {
  size_t span = size + alignment;
  void* mapped = g_SystemCalls.mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  uintptr_t begin = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (begin + alignment - 1) & ~(uintptr_t(alignment) - 1);
  if (aligned > begin) g_SystemCalls.munmap(mapped, aligned - begin);
  uintptr_t end = begin + span;
  if (end > aligned + size) g_SystemCalls.munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  return reinterpret_cast<void*>(aligned);
}

// Areas as large as their alignment (the allocator's segments) are cut from a reservation of
// kReservedAreas of them, so that the cutting to alignment is paid once for many. The next area
// is taken with one compare-and-swap; a thread that finds the reservation spent makes the next.
constexpr size_t kReservedAreas = 16;

struct Reservation {
  uintptr_t next;
  uintptr_t end;
  size_t size;
};

Reservation g_Reservation = {0, 0, 0};
int32_t g_Reserving = 0;

void* TakeReserved(size_t size) {
  uintptr_t next = __atomic_load_n(&g_Reservation.next, __ATOMIC_ACQUIRE);
  while (__atomic_load_n(&g_Reservation.size, __ATOMIC_RELAXED) == size && next != 0 &&
         next + size <= __atomic_load_n(&g_Reservation.end, __ATOMIC_RELAXED)) {
    if (__atomic_compare_exchange_n(&g_Reservation.next, &next, next + size, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return reinterpret_cast<void*>(next);
    }
  }
  return nullptr;
}

void* MapAlignedArea(size_t size) {
  if (void* area = TakeReserved(size)) return area;
  if (__atomic_exchange_n(&g_Reserving, 1, __ATOMIC_ACQUIRE) != 0) return MapAligned(size, size);
  void* area = TakeReserved(size);
  if (area == nullptr) {
    area = MapAligned(size * kReservedAreas, size);
    if (area != nullptr) {
      uintptr_t begin = reinterpret_cast<uintptr_t>(area);
      __atomic_store_n(&g_Reservation.next, 0, __ATOMIC_RELEASE);
      __atomic_store_n(&g_Reservation.size, size, __ATOMIC_RELAXED);
      __atomic_store_n(&g_Reservation.end, begin + size * kReservedAreas, __ATOMIC_RELAXED);
      __atomic_store_n(&g_Reservation.next, begin + size, __ATOMIC_RELEASE);
    } else {
      area = MapAligned(size, size);
    }
  }
  __atomic_store_n(&g_Reserving, 0, __ATOMIC_RELEASE);
  return area;
}

}  // namespace

void* VirtualCommitAligned(size_t size, size_t alignment) {
  void* area = size == alignment ? MapAlignedArea(size) : MapAligned(size, alignment);
  if (area == nullptr) return FailNull();
  // Where huge pages are on for every mapping, the first touch would make 2 MiB resident.
  g_SystemCalls.madvise(area, size, MADV_NOHUGEPAGE);
  return area;
}

// Shrinks by unmapping the tail and grows in place when the pages behind are free; otherwise
// the kernel moves the pages (pages it adds are zero), or, where mappings may not move, the
// bytes are copied into a fresh area.
void* VirtualResize(void* area, size_t oldSize, size_t newSize) {
  size_t page = VirtualPageSize();
  size_t oldMapped = (oldSize + page - 1) / page * page;
  size_t newMapped = (newSize + page - 1) / page * page;
  unsigned char* bytes = static_cast<unsigned char*>(area);
  if (newMapped <= oldMapped) {
    if (newMapped < oldMapped && g_SystemCalls.munmap(bytes + newMapped, oldMapped - newMapped) != 0) return FailNull();
    return area;
  }
  if (g_SystemCalls.mremap(area, oldMapped, newMapped, 0) != MAP_FAILED) return area;
  if (kMoveMappings) {
    void* moved = g_SystemCalls.mremap(area, oldMapped, newMapped, MREMAP_MAYMOVE);
    return moved != MAP_FAILED ? moved : FailNull();
  }
  void* fresh = VirtualCommit(newSize);  // records its failure
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, area, oldSize);
  g_SystemCalls.munmap(area, oldMapped);
  return fresh;
}

void VirtualRelease(void* area, size_t size) { g_SystemCalls.munmap(area, size); }

void VirtualDiscard(void* area, size_t size) {
  if (g_SystemCalls.madvise(area, size, MADV_DONTNEED) != 0) std::memset(area, 0, size);
}

}  // namespace xvplat
