// DStringW: construction, ownership, editing, conversion and formatting of the wide string.
#include "xvbase/dstringw.h"

#include "text/case_mapping.h"
#include "text/code_page.h"
#include "text/dstringw_traits.h"

using Core = xv::StringCore<DStringW>;

DStringW::DStringW() : m_Data(nullptr), m_Length(0), m_Capacity(0) {}

DStringW::DStringW(int32_t capacity) : DStringW() {
  if (capacity >= 0 && capacity != INT32_MAX) Core::Reserve(*this, capacity, false);
}

DStringW::DStringW(const unsigned short* text, int32_t length) : DStringW() { Copy(text, length); }

// Appending to a string just made empty equals assigning, so the decoding in Append serves here
// too.
DStringW::DStringW(const char* text, int32_t length) : DStringW() { Append(text, length); }

DStringW::DStringW(const DStringW& other) : DStringW() { Copy(other); }

DStringW::DStringW(const DStringW* other) : DStringW() {
  if (other != nullptr) Copy(*other);
}

DStringW::~DStringW() { MKfree(m_Data); }

void DStringW::Free() { Core::Free(*this); }

void DStringW::Empty() { Core::Empty(*this); }

DStringW& DStringW::operator=(const DStringW& other) {
  Copy(other);
  return *this;
}

DStringW& DStringW::operator=(const unsigned short* text) {
  // Null releases the buffer here instead of being handed to Copy.
  if (text == nullptr) {
    Free();
  } else {
    Copy(text, -1);
  }
  return *this;
}

int32_t DStringW::Copy(const unsigned short* text, int32_t length) { return Core::Copy(*this, text, length); }

int32_t DStringW::Copy(const DStringW& other) { return Core::Copy(*this, other.m_Data, other.m_Length); }

int32_t DStringW::Copy(const DStringW* other) {
  return other == nullptr ? Core::Copy(*this, nullptr, 0) : Copy(*other);
}

void DStringW::Attach(unsigned short* buffer) { Core::AttachBuffer(*this, buffer); }

void DStringW::Attach(DStringW& other) { Core::AttachString(*this, other); }

void DStringW::Attach(const char* text) {
  // Append adds to what is there, so the old text has to go first. With null text Append changes
  // nothing and the string stays freed.
  Free();
  Append(text, -1);
}

unsigned short* DStringW::Detach() { return Core::Detach(*this); }

unsigned short DStringW::At(int32_t pos) const { return Core::At(*this, pos); }

int32_t DStringW::SetAt(int32_t pos, unsigned short unit) { return Core::SetAt(*this, pos, unit); }

int32_t DStringW::IsASCII() const {
  // The scan stops at the first unit above 0x7F, surrogate halves included. Zero units count as
  // ASCII, and an empty string gives 1 because the loop finds nothing against it.
  for (int32_t i = 0; i < m_Length; ++i) {
    if (m_Data[i] > 0x7F) return 0;
  }
  return 1;
}

int32_t DStringW::ExpandTo(int32_t length, int32_t keep) { return Core::ExpandTo(*this, length, keep); }

int32_t DStringW::SetLength(int32_t length, int32_t keep) { return Core::SetLength(*this, length, keep); }

void DStringW::Collapse(int32_t extra) { Core::Collapse(*this, extra); }

int32_t DStringW::Append(const unsigned short* text, int32_t length) { return Core::Append(*this, text, length); }

int32_t DStringW::Append(const DStringW& other) { return Core::Append(*this, other.m_Data, other.m_Length); }

int32_t DStringW::Append(unsigned short unit, uint32_t count) { return Core::AppendRepeated(*this, unit, count); }

namespace {

// Appends `length` narrow bytes decoded from a code page: measure, grow, convert in place.
int32_t AppendConverted(DStringW& s, uint32_t codePage, const char* text, int32_t length) {
  // The measure fixes the exact growth: the seven bytes 41 C3 A9 F0 9F 98 80 give 1 + 1 + 2 = 4
  // units, the last two being a surrogate pair.
  int32_t units = xv::NarrowToWide(codePage, text, length, nullptr, 0);
  if (units <= 0) return 0;
  int32_t start = static_cast<int32_t>(s.GetLength());
  // Keep is 1 because the units before start must survive a move to a larger block.
  if (s.ExpandTo(start + units, 1) != 0) return E_OUTOFMEMORY;
  // The pointer is fetched only after ExpandTo, which may have moved the buffer; one taken earlier
  // could point into freed memory.
  unsigned short* data = s;
  int32_t converted = xv::NarrowToWide(codePage, text, length, data + start, units);
  // Should the second pass fail, converted is 0 and the length returns to start, so the string
  // holds its former text.
  s.SetLength(start + converted, 1);
  return 0;
}

}  // namespace

int32_t DStringW::Append(const char* text, int32_t length) {
  if (text == nullptr) return 1;
  // A negative length means terminated text, which is measured here because AppendConverted needs
  // a real byte count. Null or empty text returns 1, a finished append 0, and exhausted memory
  // E_OUTOFMEMORY.
  if (length < 0) length = xv::UnitLength(text);
  if (length == 0) return 1;
  return AppendConverted(*this, xv::kCodePageAnsi, text, length);
}

int32_t DStringW::AppendUTF8(const unsigned char* text, int32_t length) {
  // Unlike in Append, a negative length does not ask for measuring; it counts as nothing to append
  // and returns 1.
  if (text == nullptr || length <= 0) return 1;
  return AppendConverted(*this, xv::kCodePageUtf8, reinterpret_cast<const char*>(text), length);
}

DStringW& DStringW::operator+=(const DStringW& other) {
  Append(other);
  return *this;
}

DStringW& DStringW::operator+=(const unsigned short* text) {
  Append(text, -1);
  return *this;
}

DStringW& DStringW::operator+=(unsigned short unit) {
  Append(unit, 1);
  return *this;
}

DStringW DStringW::operator+(const DStringW& other) const { return Core::Concat(*this, other.m_Data, other.m_Length); }

DStringW DStringW::operator+(const unsigned short* text) const {
  return Core::Concat(*this, text, xv::UnitLength(text));
}

// The parameter serves as a text of one unit. With its length given as 1, no terminator is needed
// after it.
DStringW DStringW::operator+(unsigned short unit) const { return Core::Concat(*this, &unit, 1); }

int32_t DStringW::Insert(int32_t pos, const unsigned short* text, int32_t length) {
  return Core::Insert(*this, pos, text, length);
}

int32_t DStringW::Insert(int32_t pos, const DStringW& other) { return Core::Insert(*this, pos, other.m_Data, other.m_Length); }

int32_t DStringW::Insert(int32_t pos, unsigned short unit) { return Core::Insert(*this, pos, &unit, 1); }

int32_t DStringW::Delete(int32_t pos, int32_t count) {
  if (pos < 0 || pos >= m_Length || count <= 0) return 0;
  // The limit is compared as m_Length - pos because pos + count could overflow. With length 10,
  // pos 7 and count INT32_MAX, three units go.
  Core::Remove(*this, pos, count < m_Length - pos ? count : m_Length - pos);
  return 1;
}

int32_t DStringW::Replace(unsigned short from, unsigned short to) {
  // Replacing a unit by itself changes nothing, so it reports 0 like a search without a match.
  // Otherwise the result is 1 however many units were changed, not their number.
  if (from == to) return 0;
  int32_t replaced = 0;
  for (int32_t i = 0; i < m_Length; ++i) {
    if (m_Data[i] == from) {
      m_Data[i] = to;
      replaced = 1;
    }
  }
  return replaced;
}

int32_t DStringW::Replace(int32_t pos, int32_t count, const DStringW& with) {
  // Removing the range would alter the replacement text before it is inserted, so the string
  // itself is refused as its own replacement.
  if (&with == this) return 0;
  // The position is clamped before the count, whose limit depends on it. With length 10, pos 8 and
  // count 5 replace the last two units, and pos 12 becomes 10 with count 0, which appends.
  if (pos < 0) pos = 0;
  if (pos > m_Length) pos = m_Length;
  if (count < 0) count = 0;
  if (count > m_Length - pos) count = m_Length - pos;
  // Room first: when memory runs out the text stays whole instead of losing the range.
  if (with.m_Length > 0 && !Core::Reserve(*this, int64_t(m_Length) - count + with.m_Length, true)) return 0;
  // The room reserved above covers the final length: 10 units, less 2 removed, plus 5 inserted
  // make 13. That sum is taken in 64 bits, as it may exceed 32.
  if (count > 0) Core::Remove(*this, pos, count);
  // After the removal pos is where the old range began. An empty replacement needs no room, and
  // the call then amounts to a deletion.
  Insert(pos, with);
  return 1;
}

int32_t DStringW::FillChar(unsigned short unit, int32_t count) { return Core::FillChar(*this, unit, count); }

int32_t DStringW::ToUpper() {
  if (m_Length == 0) return 1;
  // Mapping goes unit for unit, so the length cannot change. Here U+0131 does become I, which the
  // narrow string leaves alone; characters stored as surrogate pairs stay as they are.
  xv::UpperCaseWide(m_Data, size_t(m_Length));
  return 0;
}

int32_t DStringW::ToLower() {
  if (m_Length == 0) return 1;
  xv::LowerCaseWide(m_Data, size_t(m_Length));
  return 0;
}

int32_t DStringW::Format(const unsigned short* format, ...) {
  va_list args;
  va_start(args, format);
  // In a wide format %s takes 16-bit units, while %S and %hs take char text, which is decoded as
  // UTF-8; arguments must match, since nothing checks their types at run time.
  int32_t result = Core::FormatV(*this, format, args);  // not through the exported FormatV's call table
  va_end(args);
  return result;
}

int32_t DStringW::FormatV(const unsigned short* format, va_list args) { return Core::FormatV(*this, format, args); }

DStringW DStringW::Left(uint32_t count) const { return Core::Left(*this, count); }

DStringW DStringW::Mid(uint32_t pos, uint32_t count) const { return Core::Mid(*this, pos, count); }

// UINT32_MAX exceeds any length an int32_t can hold, so the count stands for everything from pos
// to the end.
DStringW DStringW::Mid(uint32_t pos) const { return Core::Mid(*this, pos, UINT32_MAX); }
