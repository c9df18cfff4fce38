// Small scans over terminated texts of 16-bit units or bytes, shared by the string classes.
#ifndef XVBASE_TEXT_UNITS_H
#define XVBASE_TEXT_UNITS_H

#include <cstdint>
#include <cstring>

namespace xv {

// Units before the first 0 unit; a null text has length 0.
inline int32_t UnitLength(const unsigned short* text) {
  if (text == nullptr) return 0;
  const unsigned short* end = text;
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

// True when p points into the units [base, base + count).
template <class Unit>
inline bool PointsInto(const Unit* p, const Unit* base, int32_t count) {
  uintptr_t address = reinterpret_cast<uintptr_t>(p);
  uintptr_t start = reinterpret_cast<uintptr_t>(base);
  return base != nullptr && address >= start && address < start + uintptr_t(count) * sizeof(Unit);
}

}  // namespace xv

#endif
