// What the UTF-8 kernels of every processor share: the byte-gathering tables of the blocks they
// convert (indexed by a mask of the block's wide units or sequence starts) and the rules on how far
// a block's stores may reach past its output, which keep every store inside the converters' room.
#ifndef XVBASE_TEXT_SIMD_UTF8_BLOCKS_H
#define XVBASE_TEXT_SIMD_UTF8_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace xv {

constexpr uint8_t kZeroLane = 0x80;  // a shuffle index that gives a zero byte

// Byte shuffles that gather the wanted bytes of a 16-byte vector at its start, one per mask.
struct ShuffleTable {
  uint8_t shuffle[256][16];
  uint8_t length[256];
};

// Encoding, one- and two-byte mix: unit k's two candidate bytes sit at 2k and 2k + 1; bit k of
// the mask says the unit needs both.
constexpr ShuffleTable MakePairTable() {
  ShuffleTable table{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int k = 0; k < 8; ++k) {
      table.shuffle[mask][out++] = static_cast<uint8_t>(2 * k);
      if (mask & (1 << k)) table.shuffle[mask][out++] = static_cast<uint8_t>(2 * k + 1);
    }
    table.length[mask] = static_cast<uint8_t>(out);
    for (; out < 16; ++out) table.shuffle[mask][out] = kZeroLane;
  }
  return table;
}

// Encoding, any mix of four units: unit k's candidate bytes sit at 4k to 4k + 2; bit k of the
// mask says it takes two bytes or more, bit k + 4 that it takes three.
constexpr ShuffleTable MakeTripleTable() {
  ShuffleTable table{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int k = 0; k < 4; ++k) {
      int bytes = 1 + ((mask >> k) & 1) + ((mask >> (k + 4)) & 1);
      for (int b = 0; b < bytes; ++b) table.shuffle[mask][out++] = static_cast<uint8_t>(4 * k + b);
    }
    table.length[mask] = static_cast<uint8_t>(out);
    for (; out < 16; ++out) table.shuffle[mask][out] = kZeroLane;
  }
  return table;
}

// Decoding: keeps the 16-bit lanes whose bit is set in the mask (the sequence starts).
constexpr ShuffleTable MakeUnitTable() {
  ShuffleTable table{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int k = 0; k < 8; ++k) {
      if (mask & (1 << k)) {
        table.shuffle[mask][out++] = static_cast<uint8_t>(2 * k);
        table.shuffle[mask][out++] = static_cast<uint8_t>(2 * k + 1);
      }
    }
    table.length[mask] = static_cast<uint8_t>(out / 2);
    for (; out < 16; ++out) table.shuffle[mask][out] = kZeroLane;
  }
  return table;
}

alignas(16) constexpr ShuffleTable kPairTable = MakePairTable();
alignas(16) constexpr ShuffleTable kTripleTable = MakeTripleTable();
alignas(16) constexpr ShuffleTable kUnitTable = MakeUnitTable();

// Continuation bytes expected at the start of a block from sequences begun before it.
alignas(16) constexpr uint8_t kPendingMasks[3][16] = {{0}, {0xFF}, {0xFF, 0xFF}};

// Continuations that sequences begun in the block's last two positions leave for the next: 0-2.
inline int PendingAfter(int twoMask, int threeMask, int last) {
  if (threeMask >> last & 1) return 2;
  return (twoMask >> last & 1) | (threeMask >> (last - 1) & 1);
}

constexpr size_t kEncodeRoom = 32;  // bytes a block of eight units may store
// A block's stores may reach up to 16 bytes past the output it leaves; a block is taken only
// when at least that many units follow it, so that their output always covers those bytes and
// nothing past the whole output is touched.
constexpr size_t kEncodeFollowing = 16;

constexpr size_t kDecodeRoom = 16;  // units a block may store
// A block's stores may reach up to 8 units past the output it leaves; a block is taken only when
// the bytes after it (at most two continuations of its last sequence, then at most three bytes
// a unit) give at least that many units, so that they always cover those units.
constexpr size_t kDecodeFollowing = 2 + 3 * 8;
constexpr size_t kDecodeInput = 16 + kDecodeFollowing;  // bytes a block of eight positions needs

}  // namespace xv

#endif
