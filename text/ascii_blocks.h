// ASCII stretches tested and moved in blocks, the fast path shared by the UTF-8 converters and
// the code-page conversion: most text is mostly ASCII, and a block costs a few word tests.
#ifndef XVBASE_TEXT_ASCII_BLOCKS_H
#define XVBASE_TEXT_ASCII_BLOCKS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xv {

constexpr int32_t kAsciiBlock = 16;
constexpr int32_t kAsciiStretch = 4 * kAsciiBlock;

// Whether the `count` characters at p (a multiple of eight bytes) are all ASCII, tested eight
// bytes at a time.
template <int32_t count = kAsciiBlock, class Unit>
inline bool AsciiBlock(const Unit* p) {
  constexpr uint64_t kHighBits = sizeof(Unit) == 1 ? 0x8080808080808080ull : 0xFF80FF80FF80FF80ull;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
  uint64_t any = 0;
  for (size_t k = 0; k < count * sizeof(Unit); k += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + k, 8);
    any |= word;
  }
  return (any & kHighBits) == 0;
}

// Moves `count` ASCII characters between the two widths. The destination never overlaps the
// source; saying so lets the compiler turn the plain loop into vector code.
template <int32_t count, class To, class From>
inline void CopyAsciiBlock(To* __restrict to, const From* __restrict from) {
  for (int32_t k = 0; k < count; ++k) to[k] = static_cast<To>(from[k]);
}

// Moves the ASCII stretch at the start of `from` (at most `count` characters, in whole blocks)
// between the two widths; returns the characters moved, 0 when the first block holds a non-ASCII
// character. Long stretches go kAsciiStretch characters at a time, which halves the tests and
// jumps per character.
template <class To, class From>
inline int64_t CopyAscii(To* to, const From* from, int64_t count) {
  int64_t done = 0;
  while (count - done >= kAsciiStretch && AsciiBlock<kAsciiStretch>(from + done)) {
    CopyAsciiBlock<kAsciiStretch>(to + done, from + done);
    done += kAsciiStretch;
  }
  while (count - done >= kAsciiBlock && AsciiBlock(from + done)) {
    CopyAsciiBlock<kAsciiBlock>(to + done, from + done);
    done += kAsciiBlock;
  }
  return done;
}

// The length of the ASCII stretch at the start of `from` (at most `count` characters, in whole
// blocks), for measuring passes.
template <class Unit>
inline int64_t SkipAscii(const Unit* from, int64_t count) {
  int64_t done = 0;
  while (count - done >= kAsciiStretch && AsciiBlock<kAsciiStretch>(from + done)) done += kAsciiStretch;
  while (count - done >= kAsciiBlock && AsciiBlock(from + done)) done += kAsciiBlock;
  return done;
}

}  // namespace xv

#endif
