// The storage, editing and scanning routines that DStringW and DString share under one growth
// rule; the two differ only in unit type, first-buffer size and a few results (their traits).
#ifndef XVBASE_TEXT_STRING_CORE_H
#define XVBASE_TEXT_STRING_CORE_H

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "text/format.h"
#include "text/search.h"
#include "text/units.h"
#include "xvbase/allocator.h"
#include "xvbase/dstringw.h"
#include "xvbase/wintypes.h"

namespace xv {

// Specialised by each string class: Unit, the unit type; kRoundFirstBuffer, whether the first
// buffer is rounded up like the later ones; kPatternLongerThanText, what FindRevert returns when
// the pattern cannot fit in the text.
template <class S>
struct StringTraits;

template <class S>
struct StringCore {
  using Unit = typename StringTraits<S>::Unit;
  static constexpr int64_t kStep = 32;
  static constexpr int64_t kMaxCapacity = INT32_MAX;
  static constexpr HRESULT kDone = 0;
  static constexpr HRESULT kNothing = 1;
  static constexpr int32_t kFormatScratch = 256;  // units of output formatted on the stack

  // ---- storage ----

  static int32_t Capacity(const S& s) { return s.m_Capacity; }

  static void Clear(S& s) {
    s.m_Data = nullptr;
    s.m_Length = 0;
    s.m_Capacity = 0;
  }

  static void Free(S& s) {
    MKfree(s.m_Data);
    Clear(s);
  }

  static void Empty(S& s) {
    s.m_Length = 0;
    if (s.m_Data != nullptr) s.m_Data[0] = 0;
  }

  static void SetEnd(S& s, int32_t length) {
    s.m_Length = length;
    s.m_Data[length] = 0;
  }

  static int64_t GrownCapacity(const S& s, int64_t needed) {
    if (s.m_Data == nullptr && !StringTraits<S>::kRoundFirstBuffer) return needed;
    return kStep * (needed / kStep + 1);
  }

  // The growth rule: makes room for `length` units and the terminator. A new buffer carries the
  // text over when keep is set (the allocator grows the block in place or remaps it where it
  // can) and holds the empty text otherwise. False leaves the string unchanged.
  static bool Reserve(S& s, int64_t length, bool keep) {
    int64_t needed = length + 1;
    if (s.m_Capacity >= needed) return true;
    int64_t capacity = GrownCapacity(s, needed);
    if (capacity > kMaxCapacity) return false;
    uint32_t bytes = static_cast<uint32_t>(capacity * int64_t(sizeof(Unit)));
    Unit* data;
    if (keep && s.m_Data != nullptr) {
      data = static_cast<Unit*>(MKreallocI(s.m_Data, bytes, MKA_KEEP));
      if (data == nullptr) return false;
    } else {
      data = static_cast<Unit*>(MKallocI(bytes, MKA_AUTO));
      if (data == nullptr) return false;
      MKfree(s.m_Data);
      s.m_Length = 0;
      data[0] = 0;
    }
    s.m_Data = data;
    s.m_Capacity = static_cast<int32_t>(capacity);
    return true;
  }

  static int32_t ExpandTo(S& s, int32_t length, int32_t keep) {
    return Reserve(s, length, keep != 0) ? kDone : E_OUTOFMEMORY;
  }

  static int32_t SetLength(S& s, int32_t length, int32_t keep) {
    if (length < 0) return E_INVALIDARG;
    if (!Reserve(s, length, keep != 0)) return E_OUTOFMEMORY;
    SetEnd(s, length);
    return kDone;
  }

  static void Collapse(S& s, int32_t extra) {
    if (s.m_Data == nullptr || extra < 0) return;
    int64_t capacity = int64_t(s.m_Length) + 1 + extra;
    if (capacity >= s.m_Capacity) return;
    Unit* data = static_cast<Unit*>(MKallocI(static_cast<uint32_t>(capacity * int64_t(sizeof(Unit))), MKA_AUTO));
    if (data == nullptr) return;
    std::memcpy(data, s.m_Data, (size_t(s.m_Length) + 1) * sizeof(Unit));
    MKfree(s.m_Data);
    s.m_Data = data;
    s.m_Capacity = static_cast<int32_t>(capacity);
  }

  // ---- ownership ----

  static void AttachBuffer(S& s, Unit* buffer) {
    if (buffer != nullptr && buffer == s.m_Data) {
      // Already ours: only the length is taken from the terminator.
      s.m_Length = UnitLength(buffer);
      return;
    }
    Free(s);
    if (buffer == nullptr) return;
    s.m_Data = buffer;
    s.m_Length = UnitLength(buffer);
    s.m_Capacity = s.m_Length + 1;
  }

  static void AttachString(S& s, S& other) {
    Unit* data = other.m_Data;
    int32_t length = other.m_Length;
    int32_t capacity = other.m_Capacity;
    Free(s);
    if (&other == &s) return;
    s.m_Data = data;
    s.m_Length = length;
    s.m_Capacity = capacity;
    Clear(other);
  }

  static Unit* Detach(S& s) {
    Unit* data = s.m_Data;
    Clear(s);
    return data;
  }

  // ---- editing ----

  static int32_t Copy(S& s, const Unit* text, int32_t length) {
    if (text != nullptr && length < 0) length = UnitLength(text);
    if (text == nullptr || length == 0) {
      Free(s);
      return kNothing;
    }
    if (PointsInto(text, s.m_Data, s.m_Capacity)) {
      // Part of our own text: move it to the front (or only cut it when it already is there).
      if (text != s.m_Data) std::memmove(s.m_Data, text, size_t(length) * sizeof(Unit));
      if (text != s.m_Data || length < s.m_Length) SetEnd(s, length);
      return kDone;
    }
    Empty(s);
    return Append(s, text, length);
  }

  static int32_t Append(S& s, const Unit* text, int32_t length) {
    if (text == nullptr) return kNothing;
    if (length < 0) length = UnitLength(text);
    if (length == 0) return kNothing;
    // Our own units are found again by offset after the buffer may have moved.
    bool own = PointsInto(text, s.m_Data, s.m_Capacity);
    ptrdiff_t offset = own ? text - s.m_Data : 0;
    if (!Reserve(s, int64_t(s.m_Length) + length, true)) return E_OUTOFMEMORY;
    if (own) text = s.m_Data + offset;
    std::memmove(s.m_Data + s.m_Length, text, size_t(length) * sizeof(Unit));
    SetEnd(s, s.m_Length + length);
    return kDone;
  }

  static int32_t AppendRepeated(S& s, Unit unit, uint32_t count) {
    if (count == 0) return E_INVALIDARG;
    if (!Reserve(s, int64_t(s.m_Length) + count, true)) return E_OUTOFMEMORY;
    Fill(s.m_Data + s.m_Length, unit, count);
    SetEnd(s, s.m_Length + static_cast<int32_t>(count));
    return kDone;
  }

  static int32_t FillChar(S& s, Unit unit, int32_t count) {
    if (count < 0) return E_INVALIDARG;
    if (!Reserve(s, count, false)) return E_OUTOFMEMORY;
    Fill(s.m_Data, unit, static_cast<uint32_t>(count));
    SetEnd(s, count);
    return kDone;
  }

  static void Fill(Unit* target, Unit unit, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) target[i] = unit;
  }

  static int32_t Insert(S& s, int32_t pos, const Unit* text, int32_t length) {
    if (text == nullptr) return kNothing;
    if (length < 0) length = UnitLength(text);
    if (length == 0) return kNothing;
    if (pos < 0 || pos > s.m_Length) pos = s.m_Length;
    bool own = PointsInto(text, s.m_Data, s.m_Capacity);
    ptrdiff_t offset = own ? text - s.m_Data : 0;
    if (!Reserve(s, int64_t(s.m_Length) + length, true)) return E_OUTOFMEMORY;
    Unit* data = s.m_Data;
    std::memmove(data + pos + length, data + pos, size_t(s.m_Length - pos) * sizeof(Unit));
    if (own) {
      // The inserted units that stood before pos stayed where they were; the others moved up.
      ptrdiff_t before = pos - offset;
      if (before < 0) before = 0;
      if (before > length) before = length;
      std::memmove(data + pos, data + offset, size_t(before) * sizeof(Unit));
      std::memmove(data + pos + before, data + offset + before + length, size_t(length - before) * sizeof(Unit));
    } else {
      std::memcpy(data + pos, text, size_t(length) * sizeof(Unit));
    }
    SetEnd(s, s.m_Length + length);
    return kDone;
  }

  // Removes count units at pos, both already inside the text.
  static void Remove(S& s, int32_t pos, int32_t count) {
    std::memmove(s.m_Data + pos, s.m_Data + pos + count, size_t(s.m_Length - pos - count + 1) * sizeof(Unit));
    s.m_Length -= count;
  }

  // A new string of `count` units from pos (inside the text), always holding a buffer.
  static S Substring(const S& s, int64_t pos, int64_t count) {
    S result;
    if (Reserve(result, count, false) && count > 0) {
      std::memcpy(result.m_Data, s.m_Data + pos, size_t(count) * sizeof(Unit));
      SetEnd(result, static_cast<int32_t>(count));
    }
    return result;
  }

  static S Left(const S& s, uint32_t count) {
    int64_t length = s.m_Length;
    int64_t n = count < length ? count : length;
    return Substring(s, length - n, n);
  }

  static S Mid(const S& s, uint32_t pos, uint32_t count) {
    int64_t length = s.m_Length;
    int64_t from = pos < length ? pos : length;
    int64_t n = count < length - from ? count : length - from;
    return Substring(s, from, n);
  }

  // This text followed by another; no buffer when both are empty.
  static S Concat(const S& s, const Unit* text, int32_t length) {
    S result;
    int64_t total = int64_t(s.m_Length) + length;
    if (total == 0 || !Reserve(result, total, false)) return result;
    if (s.m_Length > 0) std::memcpy(result.m_Data, s.m_Data, size_t(s.m_Length) * sizeof(Unit));
    if (length > 0) std::memcpy(result.m_Data + s.m_Length, text, size_t(length) * sizeof(Unit));
    SetEnd(result, static_cast<int32_t>(total));
    return result;
  }

  // Formats in one pass into scratch space on the stack (into a block of the allocator once the
  // output outgrows it), then places the text by the growth rule: into the string's buffer when
  // it has room, else into a buffer of the rule's capacity, the output's own block where it is
  // one. The string changes only at the end, so its own text may be the format or an argument.
  static int32_t FormatV(S& s, const Unit* format, va_list args) {
    Unit scratch[kFormatScratch];
    FormattedUnits<Unit> out;
    int32_t length = FormatGrowing(scratch, kFormatScratch, format, args, &out);  // it reads a copy of args
    Unit* block = out.block ? out.units : nullptr;
    if (length < 0) {
      if (block != nullptr) MKfree(block);
      return 0;
    }
    if (s.m_Capacity > length) {
      CopyUnits(s.m_Data, out.units, size_t(length));
      if (block != nullptr) MKfree(block);
      SetEnd(s, length);
      return 1;
    }
    int64_t capacity = GrownCapacity(s, int64_t(length) + 1);
    Unit* data = nullptr;
    if (capacity <= kMaxCapacity) {
      uint32_t bytes = static_cast<uint32_t>(capacity * int64_t(sizeof(Unit)));
      if (block != nullptr) {
        data = out.blockCapacity == capacity ? block : static_cast<Unit*>(MKreallocI(block, bytes, MKA_KEEP));
        if (data != nullptr) block = nullptr;
      } else {
        data = static_cast<Unit*>(MKallocI(bytes, MKA_AUTO));
        if (data != nullptr) std::memcpy(data, out.units, size_t(length) * sizeof(Unit));
      }
    }
    if (block != nullptr) MKfree(block);
    if (data == nullptr) return 0;
    if (s.m_Data != nullptr) MKfree(s.m_Data);
    s.m_Data = data;
    s.m_Capacity = static_cast<int32_t>(capacity);
    SetEnd(s, length);
    return 1;
  }

  // ---- access ----

  static Unit At(const S& s, int32_t pos) { return s.CheckBounds(pos) ? s.m_Data[pos] : Unit(0); }

  static int32_t SetAt(S& s, int32_t pos, Unit unit) {
    if (!s.CheckBounds(pos)) return -1;
    s.m_Data[pos] = unit;
    return 0;
  }

  // ---- white-space trims ----

  static int32_t TrimSpace(S& s, xvTrimType type) {
    if (s.m_Length == 0) return kNothing;
    if (type == xvTrimBoth || type == xvTrimLeft) {
      int32_t k = 0;
      while (k < s.m_Length && IsWhiteSpace(s.m_Data[k])) ++k;
      if (k > 0 && k < s.m_Length) Remove(s, 0, k);
    }
    if (type == xvTrimBoth || type == xvTrimRight) {
      int32_t r = s.m_Length;
      while (r > 0 && IsWhiteSpace(s.m_Data[r - 1])) --r;
      if (r != s.m_Length) SetEnd(s, r);
    }
    return kDone;
  }

  // ---- searches ----

  static int32_t Find(const S& s, const Unit* pattern, int32_t patternLength, int32_t start) {
    if (pattern == nullptr) return E_POINTER;
    if (patternLength < 0) patternLength = UnitLength(pattern);
    if (patternLength == 0) return E_POINTER;
    if (start < 0 || start >= s.m_Length) return E_INVALIDARG;
    // The pattern is taken as the terminated text it is; an empty one occurs at the start.
    int32_t terminated = UnitLength(pattern);
    if (terminated == 0) return start;
    int32_t found = SearchUnits(s.m_Data + start, s.m_Length - start, pattern, terminated);
    return found < 0 ? E_FAIL : start + found;
  }

  static int32_t FindRevert(const S& s, const Unit* pattern, int32_t patternLength, int32_t start) {
    if (pattern == nullptr) return E_POINTER;
    if (patternLength < 0) patternLength = UnitLength(pattern);
    if (patternLength == 0) return E_POINTER;
    if (start == 0) start = s.m_Length;
    if (start < 0) return E_INVALIDARG;
    if (int64_t(s.m_Length) - start < patternLength) start = s.m_Length - patternLength;
    if (start < 0) return StringTraits<S>::kPatternLongerThanText;
    for (int32_t pos = start; pos >= 0; --pos) {
      if (s.m_Data[pos] == pattern[0] &&
          std::memcmp(s.m_Data + pos, pattern, size_t(patternLength) * sizeof(Unit)) == 0) {
        return pos;
      }
    }
    return E_FAIL;
  }

  static int32_t SkipOneOf(const S& s, const Unit* set, int32_t start) {
    if (s.m_Length == 0 || start < 0 || start >= s.m_Length) return start;
    if (set == nullptr || set[0] == 0) return start;
    int32_t pos = start;
    while (pos < s.m_Length && InSet(set, s.m_Data[pos])) ++pos;
    return pos;
  }

  static int32_t SkipOneOfRevert(const S& s, const Unit* set, int32_t start) {
    if (start <= 0) start = s.m_Length - 1;
    if (start < 0) return -1;
    if (start >= s.m_Length) return start;
    if (set == nullptr || set[0] == 0) return start;
    int32_t pos = start;
    while (pos >= 0 && InSet(set, s.m_Data[pos])) --pos;
    return pos;
  }

  static int32_t IsOneOf(const S& s, const Unit* set, int32_t pos) {
    if (!s.CheckBounds(pos) || set == nullptr) return 0;
    return InSet(set, s.m_Data[pos]) ? 1 : 0;
  }

  static int32_t IsSpaceSymbol(const S& s, int32_t pos) {
    return s.CheckBounds(pos) && IsWhiteSpace(s.m_Data[pos]) ? 1 : 0;
  }

  static int32_t FindFirstSpaceSymbol(const S& s, int32_t start) {
    if (start < 0 || start > s.m_Length) return -1;
    for (int32_t pos = start; pos < s.m_Length; ++pos) {
      if (IsWhiteSpace(s.m_Data[pos])) return pos;
    }
    return -1;
  }

  static int32_t FindFirstSpaceSymbolRevert(const S& s, int32_t start) {
    if (start < 0 || start > s.m_Length) return -1;
    for (int32_t pos = start < s.m_Length ? start : s.m_Length - 1; pos >= 0; --pos) {
      if (IsWhiteSpace(s.m_Data[pos])) return pos;
    }
    return -1;
  }
};

}  // namespace xv

#endif
