// The cache of freed pages of blocks too large for the arena's runs: they are kept, up to a bound
// and for a short while, for the next such request instead of going back to the system at once.
#ifndef XVBASE_RUNTIME_LARGE_BLOCKS_H
#define XVBASE_RUNTIME_LARGE_BLOCKS_H

#include <cstdint>

namespace xv {

// Pages of blocks up to this size are runs of the arena's units; larger ones are mappings of their
// own, backed by huge pages where the system allows (whose fresh pages cost little to fault in),
// and pass through this cache.
constexpr uint64_t kArenaBlockPagesMax = 31u * 65536;

// At most this many bytes, in at most kLargeBlockCacheEntries areas, wait in the cache, none for
// longer than kLargeBlockCacheMs once the cache is used again; a freed area larger than the whole
// bound goes straight back to the system.
constexpr uint64_t kLargeBlockCacheBytes = 8u * 1024 * 1024;
constexpr int kLargeBlockCacheEntries = 16;
constexpr uint64_t kLargeBlockCacheMs = 20;

// `bytes` (a multiple of the page size) of committed memory, zero-filled from byte kBlockHeader on
// (the first bytes are the block header's, which the caller writes): a cached area of that size,
// else the front of the smallest larger one (its tail stays cached), else a new commitment. Null
// when the system has none (its error is left as it is).
constexpr uint32_t kBlockHeader = 16;
void* LargeBlockTake(uint32_t bytes);
// Takes back an area that LargeBlockTake or the system gave, of which only the first `dirty` bytes
// may be non-zero; the oldest areas go back to the system when the bound would be passed.
void LargeBlockGive(void* area, uint32_t bytes, uint32_t dirty);

// A block shrunk where it lies keeps its old bytes behind its new size, so how far it was written
// is no longer its size: such blocks are noted here until they move or are freed. `dirty` counts
// from the area's start. Only a few notes are kept; past that, every block counts as written up
// to its last page.
void LargeBlockNoteShrunk(void* area, uint32_t dirty);
// How far the area may have been written: its note (which is dropped), else `known` (the header
// and the block's size), or `bytes` once notes were lost.
uint32_t LargeBlockWrittenExtent(void* area, uint32_t known, uint32_t bytes);
// Gives every cached area back to the system.
void LargeBlockRelease();
void LargeBlockCount(uint32_t* areas, uint64_t* bytes);

void LargeBlockStartup();
void LargeBlockShutdown();

}  // namespace xv

#endif
