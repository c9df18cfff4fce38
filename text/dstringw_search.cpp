// DStringW: searching, testing, comparing, trimming and splitting.
#include "text/case_mapping.h"
#include "text/dstringw_traits.h"
#include "xvbase/dstringw.h"

using Core = xv::StringCore<DStringW>;

int32_t DStringW::Trim(xvTrimType type) { return Core::TrimSpace(*this, type); }

int32_t DStringW::TrimL() { return Trim(xvTrimLeft); }

int32_t DStringW::TrimR() { return Trim(xvTrimRight); }

// Returns 0 when the text got shorter and 1 when it stayed as it was. The stages below work on a
// local length, and m_Length is compared with it only at the end.
int32_t DStringW::Trim(const unsigned short* set, xvTrimType type) {
  if (m_Length == 0 || set == nullptr || set[0] == 0) return 1;
  int32_t length = m_Length;
  if (type == xvTrimAll) {
    // One compaction pass: the units outside the set keep their order.
    int32_t kept = 0;
    // kept never passes i, so a write never lands on a unit still to be read. With the set "-",
    // "a-b-c" becomes "abc" and kept ends at 3.
    for (int32_t i = 0; i < length; ++i) {
      if (!xv::InSet(set, m_Data[i])) m_Data[kept++] = m_Data[i];
    }
    length = kept;
  }
  if (type == xvTrimBoth || type == xvTrimLeft) {
    int32_t k = 0;
    while (k < length && xv::InSet(set, m_Data[k])) ++k;
    if (k > 0) {
      // Source and target overlap, which rules out memcpy. The terminator is not moved; SetEnd
      // gets the new length below. If the whole text is in the set, k equals length, no bytes move
      // and length becomes 0.
      std::memmove(m_Data, m_Data + k, size_t(length - k) * sizeof(unsigned short));
      length -= k;
    }
  }
  if (type == xvTrimBoth || type == xvTrimRight) {
    while (length > 0 && xv::InSet(set, m_Data[length - 1])) --length;
  }
  if (length == m_Length) return 1;
  Core::SetEnd(*this, length);
  return 0;
}

int32_t DStringW::Trim(unsigned short unit, xvTrimType type) {
  // A unit of 0 makes this an empty set, so the call changes nothing and returns 1.
  const unsigned short set[] = {unit, 0};
  return Trim(set, type);
}

int32_t DStringW::Find(const unsigned short* pattern, int32_t patternLength, int32_t start) const {
  return Core::Find(*this, pattern, patternLength, start);
}

int32_t DStringW::Find(const DStringW& pattern, int32_t start) const {
  return Core::Find(*this, pattern.m_Data, pattern.m_Length, start);
}

int32_t DStringW::Find(const DStringW* pattern, int32_t start) const {
  return pattern == nullptr ? E_POINTER : Find(*pattern, start);
}

// The failure codes are negative as int32_t, so a result of 0 or more is a position.
int32_t DStringW::Find(unsigned short unit, int32_t start) const {
  if (!CheckBounds(start)) return E_INVALIDARG;
  for (int32_t pos = start; pos < m_Length; ++pos) {
    if (m_Data[pos] == unit) return pos;
  }
  return E_FAIL;
}

int32_t DStringW::FindRevert(const unsigned short* pattern, int32_t patternLength, int32_t start) const {
  return Core::FindRevert(*this, pattern, patternLength, start);
}

int32_t DStringW::FindRevert(const DStringW& pattern, int32_t start) const {
  return Core::FindRevert(*this, pattern.m_Data, pattern.m_Length, start);
}

int32_t DStringW::FindRevert(const DStringW* pattern, int32_t start) const {
  return pattern == nullptr ? E_POINTER : FindRevert(*pattern, start);
}

int32_t DStringW::FindRevert(unsigned short unit, int32_t start) const {
  if (start < 0) return E_INVALIDARG;
  // A start of 0 stands for the end of the text, as does a start past it. In an empty text start
  // becomes -1, the loop does not run and the result is E_FAIL.
  if (start == 0 || start >= m_Length) start = m_Length - 1;
  for (int32_t pos = start; pos >= 0; --pos) {
    if (m_Data[pos] == unit) return pos;
  }
  return E_FAIL;
}

int32_t DStringW::FindOneOf(const unsigned short* set, int32_t start) const {
  // A missing or empty set is an argument error here, kept apart from E_FAIL, which means that no
  // unit matched.
  if (!CheckBounds(start) || set == nullptr || set[0] == 0) return E_INVALIDARG;
  for (int32_t pos = start; pos < m_Length; ++pos) {
    if (xv::InSet(set, m_Data[pos])) return pos;
  }
  return E_FAIL;
}

int32_t DStringW::SkipOneOf(const unsigned short* set, int32_t start) const { return Core::SkipOneOf(*this, set, start); }

int32_t DStringW::SkipOneOfRevert(const unsigned short* set, int32_t start) const {
  return Core::SkipOneOfRevert(*this, set, start);
}

int32_t DStringW::IsOneOf(const unsigned short* set, int32_t pos) const { return Core::IsOneOf(*this, set, pos); }

int32_t DStringW::IsSpaceSymbol(int32_t pos) const { return Core::IsSpaceSymbol(*this, pos); }

int32_t DStringW::FindFirstSpaceSymbol(int32_t start) const { return Core::FindFirstSpaceSymbol(*this, start); }

int32_t DStringW::FindFirstSpaceSymbolRevert(int32_t start) const {
  return Core::FindFirstSpaceSymbolRevert(*this, start);
}

int32_t DStringW::IsEqual(const DStringW& other, int32_t ignoreCase) const {
  if (m_Length != other.m_Length) return 0;
  // The lengths are equal by now. A string without a buffer equals only another without one, not
  // an empty string that has a buffer.
  if (m_Data == nullptr || other.m_Data == nullptr) return m_Data == other.m_Data ? 1 : 0;
  size_t count = size_t(m_Length);
  // The comparison goes by length and not by terminator, so 0 units inside the text count too.
  if (ignoreCase == 0) return std::memcmp(m_Data, other.m_Data, count * sizeof(unsigned short)) == 0 ? 1 : 0;
  return xv::CompareFoldedWide(m_Data, other.m_Data, count) == 0 ? 1 : 0;
}

int32_t DStringW::IsEqual(const unsigned short* text, int32_t ignoreCase) const {
  int32_t length = xv::UnitLength(text);
  if (m_Length != length) return 0;
  if (m_Data == nullptr || text == nullptr) return m_Data == nullptr && text == nullptr ? 1 : 0;
  size_t count = size_t(length);
  if (ignoreCase == 0) return std::memcmp(m_Data, text, count * sizeof(unsigned short)) == 0 ? 1 : 0;
  return xv::CompareFoldedWide(m_Data, text, count) == 0 ? 1 : 0;
}

// The position is an address inside the buffer, so the string must keep its buffer unchanged until
// the split is finished.
int32_t DStringW::InitSplit(void*& position) const {
  position = m_Data;
  return m_Length > 0 ? 1 : 0;
}

namespace {

// The index of a split position in the text at `data`, or -1 when it lies before the text.
int64_t SplitIndex(const unsigned short* data, const void* position) {
  if (data == nullptr) return -1;
  // The subtraction is done on integers because the position comes from the caller, and pointers
  // into different arrays may not be subtracted.
  intptr_t offset = reinterpret_cast<intptr_t>(position) - reinterpret_cast<intptr_t>(data);
  return offset < 0 ? -1 : offset / intptr_t(sizeof(unsigned short));
}

// Skips leading separators, takes the units up to the next one and leaves the position on it, so
// runs of separators give no empty fields. For ",a,,b" the first call gives "a" and position 2,
// the second "b" and position 5, and the third returns 0.
template <class IsSeparator>
int32_t NextSplit(unsigned short* data, int32_t length, DStringW& field, void*& position, IsSeparator isSeparator) {
  int64_t pos = SplitIndex(data, position);
  if (pos < 0) return 0;
  // The field must not be the string being split, because data still points into that one. It is
  // emptied before the end test, so the call that finds no more fields leaves it empty.
  field.Empty();
  if (pos >= length) return 0;
  while (pos < length && isSeparator(data[pos])) ++pos;
  if (pos == length) return 0;
  int64_t end = pos;
  while (end < length && !isSeparator(data[end])) ++end;
  field.Append(data + pos, static_cast<int32_t>(end - pos));
  position = data + end;
  return 1;
}

}  // namespace

int32_t DStringW::GetNextSplit(DStringW& field, void*& position, unsigned short separator) const {
  return NextSplit(m_Data, m_Length, field, position, [separator](unsigned short unit) { return unit == separator; });
}

// The set's terminator takes part in the test, so a 0 unit inside the text separates too.
int32_t DStringW::GetNextSplit(DStringW& field, void*& position, const unsigned short* separators) const {
  if (separators == nullptr) return 0;
  return NextSplit(m_Data, m_Length, field, position,
                   [separators](unsigned short unit) { return unit == 0 || xv::InSet(separators, unit); });
}

int32_t DStringW::GetRestSplit(DStringW& rest, void* position) const {
  rest.Empty();
  int64_t pos = SplitIndex(m_Data, position);
  if (pos < 0 || pos >= m_Length) return 0;
  // The position is expected on the separator where GetNextSplit stopped, and the added 1 steps
  // over it: after "a" from "a,b,c" the position is 1 and the rest is "b,c". If the last field ran
  // to the end of the text, the test above has already returned 0.
  rest.Append(m_Data + pos + 1, -1);
  return 1;
}
