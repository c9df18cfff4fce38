// Sub-text search over units or bytes, linear on long and repetitive texts: a first-unit scan for
// short patterns, the two-way algorithm (no tables, no allocation) for longer ones.
#ifndef XVBASE_TEXT_SEARCH_H
#define XVBASE_TEXT_SEARCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xv {

namespace search_detail {

constexpr ptrdiff_t kShortPattern = 8;

// The maximal suffix of the pattern under one of the two orders of units: its start - 1 and its
// period.
template <class Unit>
void MaximalSuffix(const Unit* pattern, ptrdiff_t m, bool reversed, ptrdiff_t* before, ptrdiff_t* period) {
  ptrdiff_t ip = -1, jp = 0, k = 1, p = 1;
  while (jp + k < m) {
    Unit a = pattern[ip + k];
    Unit b = pattern[jp + k];
    if (a == b) {
      if (k == p) {
        jp += p;
        k = 1;
      } else {
        ++k;
      }
    } else if (reversed ? a < b : a > b) {
      jp += k;
      k = 1;
      p = jp - ip;
    } else {
      ip = jp++;
      k = p = 1;
    }
  }
  *before = ip;
  *period = p;
}

template <class Unit>
ptrdiff_t TwoWay(const Unit* text, ptrdiff_t n, const Unit* pattern, ptrdiff_t m) {
  ptrdiff_t ms, p, ms2, p2;
  MaximalSuffix(pattern, m, false, &ms, &p);
  MaximalSuffix(pattern, m, true, &ms2, &p2);
  if (ms2 > ms) {
    ms = ms2;
    p = p2;
  }
  // A periodic pattern remembers how much of its left part the last shift kept matched.
  ptrdiff_t memory0;
  if (std::memcmp(pattern, pattern + p, size_t(ms + 1) * sizeof(Unit)) == 0) {
    memory0 = m - p;
  } else {
    memory0 = 0;
    p = (ms > m - ms - 1 ? ms : m - ms - 1) + 1;
  }
  ptrdiff_t memory = 0;
  const Unit critical = pattern[ms + 1];
  for (ptrdiff_t j = 0; j <= n - m;) {
    if (memory == 0) {
      // A mismatch at the critical position shifts by one: skip straight to the next candidate.
      while (j <= n - m && text[j + ms + 1] != critical) ++j;
      if (j > n - m) break;
    }
    const Unit* window = text + j;
    ptrdiff_t k = ms + 1 > memory ? ms + 1 : memory;
    while (k < m && pattern[k] == window[k]) ++k;
    if (k < m) {
      j += k - ms;
      memory = 0;
      continue;
    }
    k = ms + 1;
    while (k > memory && pattern[k - 1] == window[k - 1]) --k;
    if (k <= memory) return j;
    j += p;
    memory = memory0;
  }
  return -1;
}

template <class Unit>
ptrdiff_t ScanAndCompare(const Unit* text, ptrdiff_t n, const Unit* pattern, ptrdiff_t m) {
  Unit first = pattern[0];
  size_t restBytes = size_t(m - 1) * sizeof(Unit);
  for (ptrdiff_t j = 0, last = n - m; j <= last; ++j) {
    if (text[j] == first && std::memcmp(text + j + 1, pattern + 1, restBytes) == 0) return j;
  }
  return -1;
}

}  // namespace search_detail

// Offset of the first occurrence of pattern[0, m) in text[0, n), or -1. m must be at least 1.
template <class Unit>
int32_t SearchUnits(const Unit* text, int32_t n, const Unit* pattern, int32_t m) {
  if (m > n) return -1;
  ptrdiff_t found = m < search_detail::kShortPattern ? search_detail::ScanAndCompare<Unit>(text, n, pattern, m)
                                                    : search_detail::TwoWay<Unit>(text, n, pattern, m);
  return static_cast<int32_t>(found);
}

}  // namespace xv

#endif
