// Test helpers that look at the bytes in front of an allocator block: the direct-block header
// and the word that tells pool blocks from direct ones.
#ifndef XVBASE_TESTS_RUNTIME_BLOCK_INSPECT_H
#define XVBASE_TESTS_RUNTIME_BLOCK_INSPECT_H

#include <cstdint>
#include <cstring>

#include "runtime/allocator_layout.h"

inline const xv::MKBlockHeader* Header(const void* block) {
  return reinterpret_cast<const xv::MKBlockHeader*>(static_cast<const char*>(block) - 16);
}

// Asked of the allocator: sanitizer builds keep the word in front of a pool block poisoned.
inline bool IsPool(const void* block) { return xv::IsPoolBlock(block); }

#endif
