// Small scans over terminated texts of 16-bit units or bytes, shared by the string classes.
#ifndef XVBASE_TEXT_UNITS_H
#define XVBASE_TEXT_UNITS_H

#include <cstdint>
#include <cstring>

namespace xv {

// Units before the first 0 unit; a null text has length 0. Four units are tested at a time in
// aligned eight-byte words, which never cross into another page; a word may hold units after
// the terminator, so the sanitizer is told that reading them is intended.
__attribute__((no_sanitize("address"))) inline int32_t UnitLength(const unsigned short* text) {
  if (text == nullptr) return 0;
  constexpr uint64_t kLowBits = 0x0001000100010001ull;
  constexpr uint64_t kHighBits = 0x8000800080008000ull;
  const unsigned short* end = text;
  for (; (reinterpret_cast<uintptr_t>(end) & 7) != 0; ++end) {
    if (*end == 0) return static_cast<int32_t>(end - text);
  }
  for (;; end += 4) {
    uint64_t word;
    std::memcpy(&word, end, sizeof word);
    if (((word - kLowBits) & ~word & kHighBits) != 0) break;  // a unit of the word is 0
  }
  while (*end != 0) ++end;
  return static_cast<int32_t>(end - text);
}

inline int32_t UnitLength(const char* text) {
  return text == nullptr ? 0 : static_cast<int32_t>(std::strlen(text));
}

// True when the unit is a member of the terminated set (the terminator is not a member).
template <class Unit>
inline bool InSet(const Unit* set, Unit unit) {
  for (; *set != 0; ++set) {
    if (*set == unit) return true;
  }
  return false;
}

// The strings' white space: space, tab, carriage return, line feed.
template <class Unit>
inline bool IsWhiteSpace(Unit unit) {
  return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n';
}

// Moves `bytes` (one to two words of `Word`) as two overlapping word moves, both loads first.
template <class Word>
inline void MoveHeadAndTail(unsigned char* out, const unsigned char* in, size_t bytes) {
  Word head, tail;
  std::memcpy(&head, in, sizeof(Word));
  std::memcpy(&tail, in + bytes - sizeof(Word), sizeof(Word));
  std::memcpy(out, &head, sizeof(Word));
  std::memcpy(out + bytes - sizeof(Word), &tail, sizeof(Word));
}

// Copies count units that do not overlap. Short copies, the usual ones when formatting, take a
// few overlapping word moves instead of a call to memcpy.
template <class Unit>
inline void CopyUnits(Unit* to, const Unit* from, size_t count) {
  size_t bytes = count * sizeof(Unit);
  unsigned char* out = reinterpret_cast<unsigned char*>(to);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(from);
  if (bytes > 16) {
    std::memcpy(out, in, bytes);
  } else if (bytes >= 8) {
    MoveHeadAndTail<uint64_t>(out, in, bytes);
  } else if (bytes >= 4) {
    MoveHeadAndTail<uint32_t>(out, in, bytes);
  } else {
    for (size_t i = 0; i < bytes; ++i) out[i] = in[i];
  }
}

// True when p points into the units [base, base + count).
template <class Unit>
inline bool PointsInto(const Unit* p, const Unit* base, int32_t count) {
  uintptr_t address = reinterpret_cast<uintptr_t>(p);
  uintptr_t start = reinterpret_cast<uintptr_t>(base);
  return base != nullptr && address >= start && address < start + uintptr_t(count) * sizeof(Unit);
}

}  // namespace xv

#endif
