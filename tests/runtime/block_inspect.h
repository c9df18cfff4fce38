// Test helpers that look at allocator blocks: the direct-block header, the word that tells pool
// blocks from direct ones, and whether a block's bytes are all zero or all one value.
#ifndef XVBASE_TESTS_RUNTIME_BLOCK_INSPECT_H
#define XVBASE_TESTS_RUNTIME_BLOCK_INSPECT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/allocator_layout.h"

inline const xv::MKBlockHeader* Header(const void* block) {
  return reinterpret_cast<const xv::MKBlockHeader*>(static_cast<const char*>(block) - 16);
}

// The bytes of pages a virtual-memory block holds: what m_Allocated counts and one page more, as
// its header lies inside the first page so that the block starts on a cache line.
constexpr uint32_t kVirtualPage = 4096;
inline uint32_t PagesHeld(const void* block) { return Header(block)->m_Allocated + kVirtualPage; }

// Asked of the allocator: sanitizer builds keep the word in front of a pool block poisoned.
inline bool IsPool(const void* block) { return xv::IsPoolBlock(block); }

inline bool AllZeroBytes(const void* block, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Whether bytes [from, to) of a block all hold `value`.
inline bool HoldsBytes(const void* block, size_t from, size_t to, unsigned char value) {
  const unsigned char* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = from; i < to; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

#endif
