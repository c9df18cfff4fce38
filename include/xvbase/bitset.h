/// @file
/// DBitSet: a growable set of bits kept in zero-filled 32-bit words.
#ifndef XVBASE_BITSET_H
#define XVBASE_BITSET_H

#include <cstdint>

#include "xvbase/allocator.h"
#include "xvbase/export.h"

/// Bit i is bit (i mod 32), counted from the least significant, of word i / 32. Every bit at or
/// beyond the size is 0. The storage holds GetNumChunks(size) words; a set of size 0 has none.
/// Functions returning int32_t report success with 1 and an allocation failure with 0.
class XVBASE_API DBitSet {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DBitSet();
  ~DBitSet();
  /// Copies own their storage: a copy gets fresh words (and is empty when memory runs out), so two
  /// sets never share, or free, one storage.
  ///@{
  DBitSet(const DBitSet& other);
  DBitSet& operator=(const DBitSet& other);
  ///@}

  uint32_t GetSize() const { return m_BitCount; }  ///< the number of bits

  /// Drops the contents and makes `size` zero bits. Out of memory: size 0, returns 0.
  int32_t SetSize(uint32_t size);
  /// Keeps the bits below min(old size, size); new bits are 0. Out of memory: unchanged, returns 0.
  int32_t ReSize(uint32_t size);

  /// Nonzero sets every bit below the size, zero clears them all.
  void Fill(int32_t value);
  /// Sets or clears bits first .. first + count - 1, cut at the size; nothing from first >= size.
  void Fill(int32_t value, uint32_t first, uint32_t count);

  /// Sets or clears a bit below the size and returns its previous value; 0 for bits beyond it.
  int32_t Set(uint32_t bit, int32_t value);
  /// As Set, growing the set to exactly bit + 1 bits first when needed; 0 when growing fails.
  int32_t SetWithGrow(uint32_t bit, int32_t value);
  /// 1 when the bit is below the size and set, else 0.
  int32_t Get(uint32_t bit) const;
  int32_t operator[](uint32_t bit) const { return Get(bit); }  ///< Get(bit)

  uint32_t GetNumberOfSet() const;  ///< the number of bits set
  uint32_t GetNumberOfClear() const { return m_BitCount - GetNumberOfSet(); }  ///< the number of bits clear

  /// Becomes a copy of other (itself: unchanged, 1). Out of memory: size 0, returns 0.
  int32_t CopyFrom(const DBitSet& other);
  /// 1 when both have the same size and bits.
  int32_t IsEqual(const DBitSet& other) const;

 protected:
  /// Words of storage for n bits: (n + 3) / 4, as the stored layout has always used.
  static uint32_t GetNumChunks(uint32_t n) { return static_cast<uint32_t>((uint64_t{n} + 3) / 4); }

  uint32_t m_BitCount;  ///< the size
  uint32_t* m_Chunks;   ///< the words, from MKallocI; null when the size is 0
};

#endif
