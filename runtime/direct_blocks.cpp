// Direct placement: blocks with the 16-byte header in front. Heap and local blocks come from the
// heap classes, or from pages of their own when they do not fit; virtual-memory blocks from pages
// of their own. Pages up to 2 MiB are runs of the arena's units, larger ones come through the
// large-block cache. Each request counts as one to the system, so
// that the fault-injection seam can refuse it as an exhausted system would.
#include <cstring>

#include "platform/platform.h"
#include "runtime/allocator_layout.h"
#include "runtime/heap_classes.h"
#include "runtime/large_blocks.h"
#include "runtime/pool_internal.h"
#include "xvbase/allocator.h"

namespace xv {
namespace {

constexpr uint32_t kDirectMarker = 0xFFFFFFFFu;
constexpr uint32_t kVirtualPage = 4096;
constexpr uint32_t kHeapLimit = 65536;  // direct blocks whose total reaches this go to virtual memory
// Heap blocks too large for the classes lie this far into their pages, so that their data starts
// on a cache line as a heap-class block's does.
constexpr uint32_t kLargeHeapOffset = kCacheLine - kHeaderSize;

inline uint64_t PageRound(uint64_t bytes) { return (bytes + kVirtualPage - 1) / kVirtualPage * kVirtualPage; }

// Writes a direct block's header at `at` and returns the block's address behind it.
void* PlaceHeader(void* at, uint32_t size, uint64_t allocated, uint8_t method, bool automatic) {
  MKBlockHeader* header = static_cast<MKBlockHeader*>(at);
  header->m_Size = size;
  header->m_Allocated = static_cast<uint32_t>(allocated);
  header->m_Method = method;
  header->m_Spare = 0;
  header->m_Auto = automatic ? 1 : 0;
  header->m_Marker = kDirectMarker;
  return header + 1;
}

// ---- Pages of a block ----------------------------------------------------------------------

unsigned char* TakePages(uint64_t bytes) {
  if (bytes <= kArenaBlockPagesMax) return static_cast<unsigned char*>(HeapPagesTake(bytes, PagesFor::kBlock, 0));
  return static_cast<unsigned char*>(LargeBlockTake(static_cast<uint32_t>(bytes)));
}

// How far the pages may have been written: `known` (the header and the block's size), or further
// when the block was shrunk where it lies.
uint32_t WrittenExtent(unsigned char* pages, uint32_t known, uint32_t bytes) {
  if (!HeapPagesHold(pages)) return LargeBlockWrittenExtent(pages, known, bytes);
  uint32_t noted = HeapPagesWritten(pages);
  return noted > known ? noted : known;
}

void NoteShrunk(unsigned char* pages, uint32_t dirty) {
  if (HeapPagesHold(pages)) return HeapPagesNoteWritten(pages, dirty);
  LargeBlockNoteShrunk(pages, dirty);
}

void GivePages(unsigned char* pages, uint32_t bytes, uint32_t known) {
  uint32_t written = WrittenExtent(pages, known, bytes);
  if (HeapPagesHold(pages)) return HeapPagesGive(pages, written);
  LargeBlockGive(pages, bytes, written);
}

// Moves or resizes pages in which a block lies `offset` bytes in, keeping its first `keep` bytes;
// the bytes past those read as fresh pages' would, up to where the block was written. That
// extent is taken while the address is still the block's: once the pages have moved, another
// thread may get the old address, and a note made for its block there. Pages in the arena grow
// and shrink where they lie when the units behind them allow, else move; larger ones are resized
// by the system.
unsigned char* ResizePages(unsigned char* pages, uint32_t offset, uint32_t oldBytes, uint64_t newBytes, uint32_t keep,
                           uint32_t oldSize) {
  uint32_t known = offset + kHeaderSize + oldSize;
  uint32_t written = WrittenExtent(pages, known, oldBytes);
  uint64_t keptEnd = uint64_t(offset) + kHeaderSize + keep;
  unsigned char* resized = nullptr;
  if (!HeapPagesHold(pages)) {
    resized = static_cast<unsigned char*>(xvplat::VirtualResize(pages, oldBytes, newBytes));
  } else if (newBytes <= kArenaBlockPagesMax && HeapPagesResize(pages, newBytes, written)) {
    resized = pages;
  } else if ((resized = TakePages(newBytes)) != nullptr) {
    std::memcpy(resized, pages, keptEnd);
    HeapPagesGive(pages, written);
    return resized;
  }
  if (resized == nullptr) {
    if (written > known) NoteShrunk(pages, written);
    return nullptr;
  }
  uint64_t dirtyEnd = written < newBytes ? written : newBytes;
  if (dirtyEnd > keptEnd) xvplat::ClearBytes(resized + keptEnd, dirtyEnd - keptEnd);
  return resized;
}

// ---- Heap and local memory ----------------------------------------------------------------

unsigned char* LargeHeapArea(MKBlockHeader* header) {
  return reinterpret_cast<unsigned char*>(header) - kLargeHeapOffset;
}

uint32_t LargeHeapBytes(uint64_t total) { return static_cast<uint32_t>(PageRound(kLargeHeapOffset + total)); }

bool HeapFits(uint64_t total) { return total <= UINT32_MAX - kVirtualPage - kLargeHeapOffset; }

// A heap-class slot's block, its data cleared unless the slot is known to read as zero.
void* HeapClassBlock(MKBlockHeader* header, bool clean, uint32_t size, uint8_t method, bool automatic) {
  if (!clean) xvplat::ClearBytes(header + 1, size);
  return PlaceHeader(header, size, uint64_t(size) + kHeaderSize, method, automatic);
}

// A heap or local block, the seam already passed.
void* HeapBlockNow(uint32_t size, uint8_t method, bool automatic) {
  uint64_t total = uint64_t(size) + kHeaderSize;
  if (total <= kHeapClassMaxTotal) {
    bool clean = false;
    MKBlockHeader* header = HeapClassTake(static_cast<uint32_t>(total), &clean);
    if (header == nullptr) return nullptr;
    return HeapClassBlock(header, clean, size, method, automatic);
  }
  unsigned char* area = TakePages(LargeHeapBytes(total));
  if (area == nullptr) return nullptr;
  return PlaceHeader(area + kLargeHeapOffset, size, total, method, automatic);
}

// A heap block's header says where it lies: in a heap-class slot when its total fits one.
bool InHeapClass(const MKBlockHeader* header) { return header->m_Allocated <= kHeapClassMaxTotal; }

void FreeHeapBlock(MKBlockHeader* header) {
  if (InHeapClass(header)) return HeapClassGive(header);
  GivePages(LargeHeapArea(header), LargeHeapBytes(header->m_Allocated), kLargeHeapOffset + kHeaderSize + header->m_Size);
}

// Resizes a heap or local block where it lies when its slot or pages allow, else moves it within
// its placement; the seam already passed. Growth reads as zero.
void* ResizeHeapBlockNow(void* block, uint32_t size) {
  MKBlockHeader* header = HeaderOf(block);
  uint32_t oldSize = header->m_Size;
  uint8_t method = header->m_Method;
  bool automatic = header->m_Auto & 1;
  uint64_t total = uint64_t(size) + kHeaderSize;
  uint32_t keep = size < oldSize ? size : oldSize;
  if (InHeapClass(header)) {
    uint32_t capacity = HeapClassCapacity(header);
    if (total <= capacity && 2 * total > capacity) {
      if (size > oldSize) std::memset(static_cast<unsigned char*>(block) + oldSize, 0, size - oldSize);
      return PlaceHeader(header, size, total, method, automatic);
    }
  } else if (total > kHeapClassMaxTotal) {
    unsigned char* area = LargeHeapArea(header);
    uint32_t oldBytes = LargeHeapBytes(header->m_Allocated);
    uint32_t newBytes = LargeHeapBytes(total);
    if (newBytes == oldBytes) {
      if (size > oldSize) std::memset(static_cast<unsigned char*>(block) + oldSize, 0, size - oldSize);
      if (size < oldSize) NoteShrunk(area, kLargeHeapOffset + kHeaderSize + oldSize);
      return PlaceHeader(header, size, total, method, automatic);
    }
    unsigned char* resized = ResizePages(area, kLargeHeapOffset, oldBytes, newBytes, keep, oldSize);
    if (resized == nullptr) return nullptr;
    return PlaceHeader(resized + kLargeHeapOffset, size, total, method, automatic);
  }
  void* moved = HeapBlockNow(size, method, automatic);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, keep);
  ReleaseBlock(block);  // as every block that moves is given back, so that a memory checker sees it go
  return moved;
}

// ---- Virtual memory -----------------------------------------------------------------------

// A virtual-memory block's pages start at the page that holds its header and are one page more
// than m_Allocated counts: the header lies kVirtualLead bytes in, so that the block starts on a
// cache line (kPageLead for a bulk block that starts on a page), and the m_Allocated - 16 bytes
// behind it, the block's room for growth where it lies, still fit.
constexpr uint32_t kVirtualLead = kCacheLine - kHeaderSize;
constexpr uint32_t kPageLead = kVirtualPage - kHeaderSize;

unsigned char* PagesOf(MKBlockHeader* header) {
  return reinterpret_cast<unsigned char*>(reinterpret_cast<uintptr_t>(header) & ~uintptr_t{kVirtualPage - 1});
}

uint32_t VirtualLead(MKBlockHeader* header) {
  return static_cast<uint32_t>(reinterpret_cast<unsigned char*>(header) - PagesOf(header));
}

uint64_t PagesHeld(uint64_t allocated) { return allocated + kVirtualPage; }

void* VirtualBlock(uint32_t size, uint32_t lead, bool automatic) {
  uint64_t allocated = PageRound(uint64_t(size) + kHeaderSize);
  if (PagesHeld(allocated) > UINT32_MAX || SystemRequestRefused()) return nullptr;
  unsigned char* pages = TakePages(PagesHeld(allocated));
  if (pages == nullptr) return nullptr;
  return PlaceHeader(pages + lead, size, allocated, MKA_VIRTUAL, automatic);
}

void FreeVirtual(MKBlockHeader* header) {
  GivePages(PagesOf(header), static_cast<uint32_t>(PagesHeld(header->m_Allocated)),
            VirtualLead(header) + kHeaderSize + header->m_Size);
}

void* ResizeVirtual(void* block, uint32_t size, bool trim) {
  MKBlockHeader* header = HeaderOf(block);
  uint32_t oldSize = header->m_Size;
  uint32_t oldAllocated = header->m_Allocated;
  bool automatic = header->m_Auto & 1;
  unsigned char* pages = PagesOf(header);
  uint32_t lead = VirtualLead(header);
  uint64_t total = uint64_t(size) + kHeaderSize;
  if (total <= oldAllocated && !trim) {
    // The bytes behind the new size stay as they are, so the block's written extent is noted.
    if (size < oldSize) NoteShrunk(pages, lead + kHeaderSize + oldSize);
    return PlaceHeader(header, size, oldAllocated, MKA_VIRTUAL, automatic);
  }
  total = PageRound(total);
  if (PagesHeld(total) > UINT32_MAX || SystemRequestRefused()) return nullptr;
  unsigned char* area = ResizePages(pages, lead, static_cast<uint32_t>(PagesHeld(oldAllocated)), PagesHeld(total),
                                    size < oldSize ? size : oldSize, oldSize);
  if (area == nullptr) return nullptr;
  return PlaceHeader(area + lead, size, total, MKA_VIRTUAL, automatic);
}

}  // namespace

void* DirectAlloc(uint32_t size, uint8_t method, bool automatic) {
  uint64_t total = uint64_t(size) + kHeaderSize;
  switch (method) {
    case MKA_HEAP:
    case MKA_LOCAL:
      if (!HeapFits(total) || SystemRequestRefused()) return nullptr;
      return HeapBlockNow(size, method, automatic);
    case MKA_VIRTUAL:
      return VirtualBlock(size, kVirtualLead, automatic);
    default:
      return nullptr;
  }
}

void* DirectAllocHeapFromOutside(uint32_t size, uint8_t method, bool automatic) {
  if (SystemRequestRefused()) return nullptr;
  if (MKThreadPool* pool = t_Pool) {
    bool clean = false;
    EnterPoolCall(pool);
    MKBlockHeader* header = HeapClassTakeFromHead(pool, size + kHeaderSize, &clean);
    LeavePoolCall(pool);
    if (header != nullptr) return HeapClassBlock(header, clean, size, method, automatic);
  }
  return HeapBlockNow(size, method, automatic);
}

void DirectFree(void* block) {
  MKBlockHeader* header = HeaderOf(block);
  switch (header->m_Method) {
    case MKA_HEAP:
    case MKA_LOCAL:
      FreeHeapBlock(header);
      break;
    case MKA_VIRTUAL:
      FreeVirtual(header);
      break;
    default:
      break;
  }
}

// A heap resize is one request to the system. A local one that is refused falls back to a fresh
// local block, which is a request of its own.
void* ResizeInPlacement(void* block, uint32_t size, bool trim) {
  MKBlockHeader* header = HeaderOf(block);
  uint64_t total = uint64_t(size) + kHeaderSize;
  switch (header->m_Method) {
    case MKA_HEAP:
      if (!HeapFits(total) || SystemRequestRefused()) return nullptr;
      return ResizeHeapBlockNow(block, size);
    case MKA_LOCAL: {
      if (!HeapFits(total)) return nullptr;
      if (!SystemRequestRefused()) {
        if (void* resized = ResizeHeapBlockNow(block, size)) return resized;
      }
      void* fresh = DirectAlloc(size, MKA_LOCAL, header->m_Auto & 1);
      if (fresh == nullptr) return nullptr;
      std::memcpy(fresh, block, size < header->m_Size ? size : header->m_Size);
      ReleaseBlock(block);
      return fresh;
    }
    case MKA_VIRTUAL:
      return ResizeVirtual(block, size, trim);
    default:
      return nullptr;
  }
}

void DirectBlockExtent(void* block, const unsigned char** begin, const unsigned char** end) {
  MKBlockHeader* header = HeaderOf(block);
  if (header->m_Method == MKA_VIRTUAL) {
    *begin = PagesOf(header);
    *end = *begin + PagesHeld(header->m_Allocated);
  } else if (InHeapClass(header)) {
    *begin = reinterpret_cast<unsigned char*>(header);
    *end = *begin + HeapClassCapacity(header);
  } else {
    *begin = LargeHeapArea(header);
    *end = *begin + LargeHeapBytes(header->m_Allocated);
  }
}

void* DirectAllocBulk(uint32_t size) { return VirtualBlock(size, size >= kVirtualPage ? kPageLead : kVirtualLead, true); }

// A heap-class slot's header lies kHeaderSize before a cache line; the chunk's header goes one
// header further on, onto the line, so that the chunk starts kHeaderSize into it.
constexpr uint32_t kLineShift = kChunkInSlot - kHeaderSize;

void* DirectAllocLineAligned(uint32_t size, bool automatic) {
  uint64_t total = uint64_t(size) + kHeaderSize;
  if (SystemRequestRefused()) return nullptr;
  bool clean = false;
  unsigned char* slot =
      reinterpret_cast<unsigned char*>(HeapClassTake(static_cast<uint32_t>(total + kLineShift), &clean, true));
  if (slot == nullptr) return nullptr;
  if (!clean) std::memset(slot, 0, total + kLineShift);
  return PlaceHeader(slot + kLineShift, size, total, MKA_HEAP, automatic);
}

void DirectFreeLineAligned(void* block, MKThreadPool* owner) {
  HeapClassGiveAs(reinterpret_cast<MKBlockHeader*>(reinterpret_cast<unsigned char*>(HeaderOf(block)) - kLineShift),
                  owner);
}

void* DirectAllocVirtualAt(uint32_t size, uint32_t offset, bool automatic) {
  uint64_t total = PageRound(uint64_t(offset) + kHeaderSize + size);
  if (total > UINT32_MAX || SystemRequestRefused()) return nullptr;
  unsigned char* area = static_cast<unsigned char*>(total <= kHeapPagesMax ? HeapPagesTake(total, PagesFor::kChunk, offset)
                                                                           : LargeBlockTake(static_cast<uint32_t>(total)));
  if (area == nullptr) return nullptr;
  return PlaceHeader(area + offset, size, total, MKA_VIRTUAL, automatic);
}

void DirectFreeVirtualAt(void* block, uint32_t offset) {
  MKBlockHeader* header = HeaderOf(block);
  unsigned char* area = reinterpret_cast<unsigned char*>(header) - offset;
  uint32_t written = offset + kHeaderSize + header->m_Size;
  if (HeapPagesHold(area)) return HeapPagesGive(area, written);
  LargeBlockGive(area, header->m_Allocated, written);
}

uint8_t AutomaticDirectPlacement(uint32_t size) {
  return uint64_t(size) + kHeaderSize < kHeapLimit ? MKA_HEAP : MKA_VIRTUAL;
}

}  // namespace xv
