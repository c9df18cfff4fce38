// The cache of freed pages of blocks past 4 MiB. A fresh commitment costs a mapping and a page
// fault for every page the caller touches; a cached area costs one clear of the bytes its last
// owner may have written, done outside the cache's lock.
#include "runtime/large_blocks.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/lock_guard.h"
#include "runtime/pool_internal.h"
#include "runtime/process_life.h"

namespace xv {
namespace {

constexpr uint32_t kCacheSpinCount = 4096;
constexpr int kShrunkNotes = 16;

struct CachedArea {
  unsigned char* base;
  uint32_t bytes;
  uint32_t dirty;    // bytes from the start that may be non-zero
  uint64_t freedAt;  // milliseconds
};

struct ShrunkNote {
  void* area;
  uint32_t dirty;
};

// The areas, oldest first, so that the bound gives back the ones unused longest; and the notes of
// live blocks shrunk in place.
struct LargeBlockCache {
  CRITICAL_SECTION m_Lock;
  CachedArea m_Areas[kLargeBlockCacheEntries];
  int m_Count;
  uint64_t m_Bytes;
  ShrunkNote m_Notes[kShrunkNotes];
  int m_NoteCount;
  bool m_NotesLost;  // a note did not fit: from now on every block counts as written throughout
};

alignas(kCacheLine) LargeBlockCache g_Cache;
// Nonzero while there are notes or notes were lost, read without the lock by every free: a block
// noted by one thread reaches another only through an ordering hand-over.
int32_t g_NotesInUse = 0;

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

// Under the lock.
int FindNote(void* area) {
  for (int i = 0; i < g_Cache.m_NoteCount; ++i) {
    if (g_Cache.m_Notes[i].area == area) return i;
  }
  return -1;
}

void PublishNotes() {
  __atomic_store_n(&g_NotesInUse, g_Cache.m_NoteCount > 0 || g_Cache.m_NotesLost ? 1 : 0, __ATOMIC_RELAXED);
}

}  // namespace

void LargeBlockNoteShrunk(void* area, uint32_t dirty) {
  LockGuard lock(&g_Cache.m_Lock);
  int index = FindNote(area);
  if (index >= 0) {
    if (dirty > g_Cache.m_Notes[index].dirty) g_Cache.m_Notes[index].dirty = dirty;
  } else if (g_Cache.m_NoteCount < kShrunkNotes) {
    g_Cache.m_Notes[g_Cache.m_NoteCount++] = ShrunkNote{area, dirty};
  } else {
    g_Cache.m_NotesLost = true;
  }
  PublishNotes();
}

uint32_t LargeBlockWrittenExtent(void* area, uint32_t known, uint32_t bytes) {
  if (__atomic_load_n(&g_NotesInUse, __ATOMIC_RELAXED) == 0) return known;
  LockGuard lock(&g_Cache.m_Lock);
  if (g_Cache.m_NotesLost) return bytes;
  int index = FindNote(area);
  if (index < 0) return known;
  uint32_t dirty = g_Cache.m_Notes[index].dirty;
  g_Cache.m_Notes[index] = g_Cache.m_Notes[--g_Cache.m_NoteCount];
  PublishNotes();
  return dirty > known ? dirty : known;
}

namespace {

// Under the lock: the areas that have waited kLargeBlockCacheMs (the oldest are first) leave the
// cache, to go back to the system once the lock is left.
int TakeStale(uint64_t now, CachedArea* stale) {
  int count = 0;
  while (g_Cache.m_Count > 0 && now - g_Cache.m_Areas[0].freedAt >= kLargeBlockCacheMs) stale[count++] = Remove(0);
  return count;
}

}  // namespace

void* LargeBlockTake(uint32_t bytes) {
  CachedArea area{nullptr, 0, 0, 0};
  CachedArea stale[kLargeBlockCacheEntries];
  int staleCount = 0;
  {
    LockGuard lock(&g_Cache.m_Lock);
    staleCount = TakeStale(xvplat::MonotonicMilliseconds(), stale);
    int index = BestFit(bytes);
    if (index >= 0) {
      area = Remove(index);
      // The tail of a larger area is an area of its own: the pages need no system call to split.
      if (area.bytes > bytes) {
        Append(CachedArea{area.base + bytes, area.bytes - bytes, area.dirty > bytes ? area.dirty - bytes : 0, area.freedAt});
        area.bytes = bytes;
        if (area.dirty > bytes) area.dirty = bytes;
      }
    }
  }
  for (int i = 0; i < staleCount; ++i) ToSystem(stale[i]);
  if (area.base == nullptr) return xvplat::VirtualCommit(bytes);
  Unpoison(area.base, area.bytes);
  xvplat::ClearBytes(area.base, area.dirty);
  return area.base;
}

void LargeBlockGive(void* base, uint32_t bytes, uint32_t dirty) {
  uint64_t now = xvplat::MonotonicMilliseconds();
  CachedArea area{static_cast<unsigned char*>(base), bytes, dirty < bytes ? dirty : bytes, now};
  if (bytes > kLargeBlockCacheBytes) return ToSystem(area);
  Poison(area.base, area.bytes);
  CachedArea evicted[kLargeBlockCacheEntries];
  int evictedCount = 0;
  {
    LockGuard lock(&g_Cache.m_Lock);
    evictedCount = TakeStale(now, evicted);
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
    LockGuard lock(&g_Cache.m_Lock);
    count = g_Cache.m_Count;
    std::memcpy(released, g_Cache.m_Areas, sizeof(CachedArea) * count);
    g_Cache.m_Count = 0;
    g_Cache.m_Bytes = 0;
  }
  for (int i = 0; i < count; ++i) ToSystem(released[i]);
}

void LargeBlockCount(uint32_t* areas, uint64_t* bytes) {
  LockGuard lock(&g_Cache.m_Lock);
  *areas = static_cast<uint32_t>(g_Cache.m_Count);
  *bytes = g_Cache.m_Bytes;
}

void LargeBlockStartup() {
  xvplat::LockInit(&g_Cache.m_Lock, kCacheSpinCount);
  g_Cache.m_Count = 0;
  g_Cache.m_Bytes = 0;
  g_Cache.m_NoteCount = 0;
  g_Cache.m_NotesLost = false;
  PublishNotes();
}

void LargeBlockCacheHoldForCopy() { xvplat::LockEnter(&g_Cache.m_Lock); }

void LargeBlockCacheReleaseAfterCopy() { xvplat::LockLeave(&g_Cache.m_Lock); }

void LargeBlockCacheResetInChild() { xvplat::LockInit(&g_Cache.m_Lock, kCacheSpinCount); }

void LargeBlockShutdown() {
  LargeBlockRelease();
  xvplat::LockDelete(&g_Cache.m_Lock);
}

}  // namespace xv
