// The allocators the allocator benchmarks compare, behind one face: xvbase's MKallocI / MKfree,
// glibc's calloc / free, mimalloc's mi_zalloc / mi_free and jemalloc's calloc / free, each with
// its resize and its trim.
#ifndef XVBASE_BENCH_ALLOCATOR_PEERS_H
#define XVBASE_BENCH_ALLOCATOR_PEERS_H

#include <malloc.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>

#include "support.h"
#include "xvbase/allocator.h"

namespace xvbench {
namespace peer {

struct Ours {
  static constexpr const char* kName = "xvbase";
  static bool Available() { return true; }
  static void* Alloc(size_t size) { return MKallocI(static_cast<uint32_t>(size), MKA_AUTO); }
  // The placement asked for by the every-placement run (255 automatic, 1 heap, 2 local, 3 virtual).
  static void* AllocPlaced(size_t size, uint32_t placement) { return MKallocI(static_cast<uint32_t>(size), placement); }
  static void* Resize(void* block, size_t size) { return MKreallocI(block, static_cast<uint32_t>(size), MKA_KEEP); }
  static void Free(void* block) { MKfree(block); }
  static void Trim() { MKOptimizeSmallBlockUsage(0); }
};

struct Glibc {
  static constexpr const char* kName = "glibc";
  static bool Available() { return true; }
  static void* Alloc(size_t size) { return calloc(1, size); }
  static void* AllocPlaced(size_t size, uint32_t) { return calloc(1, size); }
  static void* Resize(void* block, size_t size) { return realloc(block, size); }
  static void Free(void* block) { free(block); }
  static void Trim() { malloc_trim(0); }
};

struct Mimalloc {
  static constexpr const char* kName = "mimalloc";
  static bool Available() { return bool(xvbench::Mimalloc()); }
  static void* Alloc(size_t size) { return xvbench::Mimalloc().zeroed(size); }
  static void* AllocPlaced(size_t size, uint32_t) { return xvbench::Mimalloc().zeroed(size); }
  static void* Resize(void* block, size_t size) { return xvbench::Mimalloc().resize(block, size); }
  static void Free(void* block) { xvbench::Mimalloc().release(block); }
  static void Trim() { xvbench::Mimalloc().trim(); }
};

struct Jemalloc {
  static constexpr const char* kName = "jemalloc";
  static bool Available() { return bool(xvbench::Jemalloc()); }
  static void* Alloc(size_t size) { return xvbench::Jemalloc().zeroed(size); }
  static void* AllocPlaced(size_t size, uint32_t) { return xvbench::Jemalloc().zeroed(size); }
  static void* Resize(void* block, size_t size) { return xvbench::Jemalloc().resize(block, size); }
  static void Free(void* block) { xvbench::Jemalloc().release(block); }
  static void Trim() { xvbench::Jemalloc().trim(); }
};

// Calls `work` with the peer type named `name`; false when there is no such peer or it is missing.
template <class Work>
bool WithPeer(const char* name, Work work) {
  auto is = [name](const char* peer) { return std::strcmp(name, peer) == 0; };
  if (is(Ours::kName)) return work(Ours()), true;
  if (is(Glibc::kName)) return work(Glibc()), true;
  if (is(Mimalloc::kName) && Mimalloc::Available()) return work(Mimalloc()), true;
  if (is(Jemalloc::kName) && Jemalloc::Available()) return work(Jemalloc()), true;
  return false;
}

}  // namespace peer
}  // namespace xvbench

#endif
