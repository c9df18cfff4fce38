// The cache of freed virtual-memory blocks. A fresh commitment costs a mapping and a page fault
// for every page the caller touches; a cached area costs one clear of the bytes its last owner
// may have written, done outside the cache's lock.
#include "runtime/large_blocks.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/pool_internal.h"

namespace xv {
namespace {

constexpr uint32_t kCacheSpinCount = 4096;

struct CachedArea {
  unsigned char* base;
  uint32_t bytes;
  uint32_t dirty;  // bytes from the start that may be non-zero
};

// The areas, oldest first, so that the bound gives back the ones unused longest.
struct LargeBlockCache {
  CRITICAL_SECTION m_Lock;
  CachedArea m_Areas[kLargeBlockCacheEntries];
  int m_Count;
  uint64_t m_Bytes;
};

alignas(kCacheLine) LargeBlockCache g_Cache;

// Under the lock.
CachedArea Remove(int index) {
  CachedArea area = g_Cache.m_Areas[index];
  std::memmove(&g_Cache.m_Areas[index], &g_Cache.m_Areas[index + 1],
               sizeof(CachedArea) * (g_Cache.m_Count - index - 1));
  --g_Cache.m_Count;
  g_Cache.m_Bytes -= area.bytes;
  return area;
}

void Append(const CachedArea& area) {
  g_Cache.m_Areas[g_Cache.m_Count++] = area;
  g_Cache.m_Bytes += area.bytes;
}

// The smallest area of at least `bytes`, an exact one first; -1 when none is large enough.
int BestFit(uint32_t bytes) {
  int best = -1;
  for (int i = 0; i < g_Cache.m_Count; ++i) {
    uint32_t size = g_Cache.m_Areas[i].bytes;
    if (size == bytes) return i;
    if (size > bytes && (best < 0 || size < g_Cache.m_Areas[best].bytes)) best = i;
  }
  return best;
}

// Outside the lock. Cached areas are poisoned, so that a use after free is reported.
void ToSystem(const CachedArea& area) {
  Unpoison(area.base, area.bytes);
  xvplat::VirtualRelease(area.base, area.bytes);
}

}  // namespace

void* LargeBlockTake(uint32_t bytes) {
  CachedArea area{nullptr, 0, 0};
  {
    SectionGuard lock(&g_Cache.m_Lock);
    int index = BestFit(bytes);
    if (index >= 0) {
      area = Remove(index);
      // The tail of a larger area is an area of its own: the pages need no system call to split.
      if (area.bytes > bytes) {
        Append(CachedArea{area.base + bytes, area.bytes - bytes, area.dirty > bytes ? area.dirty - bytes : 0});
        area.bytes = bytes;
        if (area.dirty > bytes) area.dirty = bytes;
      }
    }
  }
  if (area.base == nullptr) return xvplat::VirtualCommit(bytes);
  Unpoison(area.base, area.bytes);
  std::memset(area.base, 0, area.dirty);
  return area.base;
}

void LargeBlockGive(void* base, uint32_t bytes) {
  CachedArea area{static_cast<unsigned char*>(base), bytes, bytes};
  if (bytes > kLargeBlockCacheBytes) return ToSystem(area);
  Poison(area.base, area.bytes);
  CachedArea evicted[kLargeBlockCacheEntries];
  int evictedCount = 0;
  {
    SectionGuard lock(&g_Cache.m_Lock);
    while (g_Cache.m_Count == kLargeBlockCacheEntries || g_Cache.m_Bytes + bytes > kLargeBlockCacheBytes) {
      evicted[evictedCount++] = Remove(0);
    }
    Append(area);
  }
  for (int i = 0; i < evictedCount; ++i) ToSystem(evicted[i]);
}

void LargeBlockRelease() {
  CachedArea released[kLargeBlockCacheEntries];
  int count = 0;
  {
    SectionGuard lock(&g_Cache.m_Lock);
    count = g_Cache.m_Count;
    std::memcpy(released, g_Cache.m_Areas, sizeof(CachedArea) * count);
    g_Cache.m_Count = 0;
    g_Cache.m_Bytes = 0;
  }
  for (int i = 0; i < count; ++i) ToSystem(released[i]);
}

void LargeBlockCount(uint32_t* areas, uint64_t* bytes) {
  SectionGuard lock(&g_Cache.m_Lock);
  *areas = static_cast<uint32_t>(g_Cache.m_Count);
  *bytes = g_Cache.m_Bytes;
}

void LargeBlockStartup() {
  xvplat::LockInit(&g_Cache.m_Lock, kCacheSpinCount);
  g_Cache.m_Count = 0;
  g_Cache.m_Bytes = 0;
}

void LargeBlockShutdown() {
  LargeBlockRelease();
  xvplat::LockDelete(&g_Cache.m_Lock);
}

}  // namespace xv
