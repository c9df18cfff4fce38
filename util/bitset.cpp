// DBitSet: storage management, range fills, counting and comparison.
#include "xvbase/bitset.h"

#include <cstring>

namespace {

// Keeps a resizable run of bits in 32-bit words, bit b in word b / 32 at position b % 32. SetSize
// drops the contents and ReSize keeps them; copying and SetWithGrow build on these two. Counting
// and comparison read whole words without masking, so Fill and ReSize hold the spare high bits of
// the last word at 0. The bit count becomes nonzero only once storage exists, which lets
// single-bit access check just the index.
constexpr uint32_t kBitsPerChunk = 32;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Bytes of storage for `words` words, or 0 when that does not fit the allocator's size type,
// which makes the allocation fail cleanly.
uint32_t StorageBytes(uint32_t words) {
  uint64_t bytes = uint64_t{words} * sizeof(uint32_t);
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// Mask of bits from..to (inclusive) of one word, 0 <= from <= to < 32.
uint32_t RangeMask(uint32_t from, uint32_t to) {
  // Shifting 1u by 32 is undefined, so a range ending at bit 31 takes the constant. Bits 4..7 give
  // 0xFF & 0xFFFFFFF0 = 0xF0.
  uint32_t upTo = to == kBitsPerChunk - 1 ? kAllOnes : (1u << (to + 1)) - 1;
  return upTo & (kAllOnes << from);
}

// Adds neighbouring fields in parallel, doubling their width each time: 0xF0 becomes 0xA0, then
// 0x40, then 4, its number of set bits.
uint32_t CountBits(uint32_t word) {
  word = (word & 0x55555555u) + ((word >> 1) & 0x55555555u);
  word = (word & 0x33333333u) + ((word >> 2) & 0x33333333u);
  word = (word & 0x0F0F0F0Fu) + ((word >> 4) & 0x0F0F0F0Fu);
  word = (word & 0x00FF00FFu) + ((word >> 8) & 0x00FF00FFu);
  return (word & 0xFFFFu) + (word >> 16);
}

}  // namespace

DBitSet::DBitSet() : m_BitCount(0), m_Chunks(nullptr) {}

DBitSet::~DBitSet() { MKfree(m_Chunks); }

// The members must start out empty because CopyFrom frees the old storage through SetSize.
DBitSet::DBitSet(const DBitSet& other) : m_BitCount(0), m_Chunks(nullptr) { CopyFrom(other); }

DBitSet& DBitSet::operator=(const DBitSet& other) {
  CopyFrom(other);
  return *this;
}

// The old storage goes first, so a failed allocation returns 0 and leaves an empty set.
int32_t DBitSet::SetSize(uint32_t size) {
  MKfree(m_Chunks);
  m_Chunks = nullptr;
  m_BitCount = 0;
  if (size == 0) return 1;
  m_Chunks = static_cast<uint32_t*>(MKallocI(StorageBytes(GetNumChunks(size)), MKA_AUTO));
  if (m_Chunks == nullptr) return 0;
  m_BitCount = size;
  return 1;
}

int32_t DBitSet::ReSize(uint32_t size) {
  if (size == 0) return SetSize(0);
  uint32_t oldWords = m_Chunks == nullptr ? 0 : GetNumChunks(m_BitCount);
  uint32_t newWords = GetNumChunks(size);
  uint32_t bytes = StorageBytes(newWords);
  if (bytes == 0) return 0;
  void* grown = MKreallocI(m_Chunks, bytes, MKA_KEEP);
  if (grown == nullptr) return 0;
  m_Chunks = static_cast<uint32_t*>(grown);
  // Clears new words only: growing from 40 bits to 100 clears words 2 and 3, while bits 8 to 31 of
  // word 1 must be 0 already.
  if (newWords > oldWords) std::memset(m_Chunks + oldWords, 0, (newWords - oldWords) * sizeof(uint32_t));
  uint32_t oldSize = m_BitCount;
  m_BitCount = size;
  // Bits from the new size on must read as 0 when the set grows again.
  if (size < oldSize) {
    uint32_t first = size / kBitsPerChunk;
    // Shrinking from 70 bits to 40 keeps the low 8 bits of word 1.
    if (size % kBitsPerChunk != 0) m_Chunks[first++] &= RangeMask(0, size % kBitsPerChunk - 1);
    if (newWords > first) std::memset(m_Chunks + first, 0, (newWords - first) * sizeof(uint32_t));
  }
  return 1;
}

void DBitSet::Fill(int32_t value) {
  if (m_Chunks == nullptr) return;
  if (value == 0) {
    std::memset(m_Chunks, 0, GetNumChunks(m_BitCount) * sizeof(uint32_t));
    return;
  }
  uint32_t whole = m_BitCount / kBitsPerChunk;
  for (uint32_t i = 0; i < whole; ++i) m_Chunks[i] = kAllOnes;
  if (m_BitCount % kBitsPerChunk != 0) m_Chunks[whole] = RangeMask(0, m_BitCount % kBitsPerChunk - 1);
}

void DBitSet::Fill(int32_t value, uint32_t first, uint32_t count) {
  if (first >= m_BitCount) return;
  // Compared by subtraction, since first + count could wrap.
  if (count > m_BitCount - first) count = m_BitCount - first;
  if (count == 0) return;
  uint32_t last = first + count - 1;
  uint32_t firstWord = first / kBitsPerChunk, lastWord = last / kBitsPerChunk;
  uint32_t headMask = RangeMask(first % kBitsPerChunk, kBitsPerChunk - 1);
  uint32_t tailMask = RangeMask(0, last % kBitsPerChunk);
  // Inside one word both ends limit the mask. Bits 30..34 span two words instead, with masks
  // 0xC0000000 and 0x7.
  if (firstWord == lastWord) headMask &= tailMask;
  auto apply = [&](uint32_t word, uint32_t mask) {
    m_Chunks[word] = value ? (m_Chunks[word] | mask) : (m_Chunks[word] & ~mask);
  };
  apply(firstWord, headMask);
  if (firstWord == lastWord) return;
  for (uint32_t word = firstWord + 1; word < lastWord; ++word) m_Chunks[word] = value ? kAllOnes : 0;
  apply(lastWord, tailMask);
}

// Returns the bit's previous value; an index out of range changes nothing and returns 0, just as a
// clear bit does.
int32_t DBitSet::Set(uint32_t bit, int32_t value) {
  if (bit >= m_BitCount) return 0;
  uint32_t& word = m_Chunks[bit / kBitsPerChunk];
  uint32_t mask = 1u << (bit % kBitsPerChunk);
  int32_t previous = (word & mask) ? 1 : 0;
  word = value ? (word | mask) : (word & ~mask);
  return previous;
}

int32_t DBitSet::SetWithGrow(uint32_t bit, int32_t value) {
  // bit + 1 would wrap to 0 for the last index, and growing to 0 bits would empty the set.
  if (bit == UINT32_MAX) return 0;
  // Grows even when value is 0; a failed growth also returns 0.
  if (bit >= m_BitCount && !ReSize(bit + 1)) return 0;
  return Set(bit, value);
}

int32_t DBitSet::Get(uint32_t bit) const {
  if (bit >= m_BitCount) return 0;
  return (m_Chunks[bit / kBitsPerChunk] >> (bit % kBitsPerChunk)) & 1u;
}

uint32_t DBitSet::GetNumberOfSet() const {
  if (m_Chunks == nullptr) return 0;
  uint32_t total = 0;
  uint32_t words = GetNumChunks(m_BitCount);
  for (uint32_t i = 0; i < words; ++i) {
    if (m_Chunks[i] != 0) total += CountBits(m_Chunks[i]);
  }
  return total;
}

int32_t DBitSet::CopyFrom(const DBitSet& other) {
  // SetSize would free the very words that are to be copied.
  if (&other == this) return 1;
  if (!SetSize(other.m_BitCount)) return 0;
  if (m_Chunks != nullptr) std::memcpy(m_Chunks, other.m_Chunks, GetNumChunks(m_BitCount) * sizeof(uint32_t));
  return 1;
}

int32_t DBitSet::IsEqual(const DBitSet& other) const {
  if (&other == this) return 1;
  if (other.m_BitCount != m_BitCount) return 0;
  if (m_BitCount == 0) return 1;
  return std::memcmp(m_Chunks, other.m_Chunks, GetNumChunks(m_BitCount) * sizeof(uint32_t)) == 0 ? 1 : 0;
}
