// DString: the narrow string, built on the routines it shares with DStringW, plus conversion
// from wide text.
#include "xvbase/dstring.h"

#include "text/case_mapping.h"
#include "text/code_page.h"
#include "text/dstring_traits.h"

using Core = xv::StringCore<DString>;

namespace {

// Replaces the text by the ANSI conversion of `length` wide units; no buffer when it gives
// nothing or memory runs out.
void AssignConverted(DString& s, const unsigned short* text, int32_t length) {
  // Dropping the old buffer first means that each early return below leaves a string without any
  // of its former text.
  s.Free();
  if (text == nullptr || length <= 0) return;
  // First of two passes: with null output WideToNarrow only counts. The units 0x0041, 0x00E9 and
  // 0x20AC, for example, measure 1 + 2 + 3 = 6 bytes.
  int32_t bytes = xv::WideToNarrow(xv::kCodePageAnsi, text, length, nullptr, 0);
  // A measure of 0 also stands for a result too long for 32 bits, since one unit can take three
  // bytes. The keep argument is 0 because Free has left nothing to preserve.
  if (bytes <= 0 || s.ExpandTo(bytes, 0) != 0) return;
  // The room is exactly the measured count, so the source must not change between the two passes;
  // a longer result would fail with ERANGE and give 0.
  int32_t converted = xv::WideToNarrow(xv::kCodePageAnsi, text, length, static_cast<char*>(s), bytes);
  // The conversion neither terminates its output nor knows of the string's length, so the length
  // is set here, with keep 1 for the bytes just written.
  s.SetLength(converted, 1);
}

}  // namespace

// The other constructors delegate here first, because Copy, Reserve and AssignConverted work on an
// existing string and would otherwise meet an indeterminate m_Data.
DString::DString() : m_Data(nullptr), m_Length(0), m_Capacity(0) {}

DString::DString(int32_t capacity) : DString() {
  // A negative capacity, or INT32_MAX, to which not even one more unit could be added in 32 bits,
  // reserves nothing and leaves the string without a buffer.
  if (capacity >= 0 && capacity != INT32_MAX) Core::Reserve(*this, capacity, false);
}

DString::DString(const char* text, int32_t length) : DString() { Copy(text, length); }

// Written out because a memberwise copy would share m_Data, and both destructors would then free
// it.
DString::DString(const DString& other) : DString() { Copy(other); }

DString::DString(const DString* other) : DString() {
  if (other != nullptr) Copy(*other);
}

DString::DString(const unsigned short* text, int32_t length) : DString() {
  // Only a negative length asks for measuring up to the terminator; an explicit 0 stays 0 and
  // gives an empty string.
  AssignConverted(*this, text, length < 0 ? xv::UnitLength(text) : length);
}

DString::DString(const DStringW& other) : DString() {
  // The length comes from the other string and not from a search for a terminator, so zero units
  // inside its text are converted too.
  AssignConverted(*this, other, static_cast<int32_t>(other.GetLength()));
}

DString::DString(const DStringW* other) : DString() {
  if (other != nullptr) AssignConverted(*this, *other, static_cast<int32_t>(other->GetLength()));
}

// The string is the sole owner of m_Data, which must therefore be null or a block that MKfree
// accepts.
DString::~DString() { MKfree(m_Data); }

void DString::Free() { Core::Free(*this); }

void DString::Empty() { Core::Empty(*this); }

DString& DString::operator=(const DString& other) {
  // The status of Copy is dropped, as an operator has no way to return it; callers who must know
  // whether the copy succeeded call Copy themselves.
  Copy(other);
  return *this;
}

DString& DString::operator=(const char* text) {
  Copy(text, -1);
  return *this;
}

int32_t DString::Copy(const char* text, int32_t length) { return Core::Copy(*this, text, length); }

// Passing the stored length keeps zero bytes inside the text. Self-assignment is not filtered out
// here, so Core::Copy may receive this string's own buffer as its source.
int32_t DString::Copy(const DString& other) { return Core::Copy(*this, other.m_Data, other.m_Length); }

int32_t DString::Copy(const DString* other) {
  // A null pointer is passed on as null text of length 0, so both cases share one path and one
  // result.
  return other == nullptr ? Core::Copy(*this, nullptr, 0) : Copy(*other);
}

void DString::Attach(char* buffer) { Core::AttachBuffer(*this, buffer); }

void DString::Attach(DString& other) { Core::AttachString(*this, other); }

// Wide units cannot serve as a narrow buffer, so nothing is taken over: the text is converted into
// a buffer of this string's own and stays the caller's.
void DString::Attach(const unsigned short* text) { AssignConverted(*this, text, xv::UnitLength(text)); }

char* DString::Detach() { return Core::Detach(*this); }

char DString::At(int32_t pos) const { return Core::At(*this, pos); }

int32_t DString::SetAt(int32_t pos, char c) { return Core::SetAt(*this, pos, c); }

int32_t DString::ExpandTo(int32_t length, int32_t keep) { return Core::ExpandTo(*this, length, keep); }

int32_t DString::SetLength(int32_t length, int32_t keep) { return Core::SetLength(*this, length, keep); }

void DString::Collapse(int32_t extra) { Core::Collapse(*this, extra); }

int32_t DString::Append(const char* text, int32_t length) { return Core::Append(*this, text, length); }

int32_t DString::Append(const DString& other) { return Core::Append(*this, other.m_Data, other.m_Length); }

int32_t DString::Append(char c, uint32_t count) { return Core::AppendRepeated(*this, c, count); }

DString& DString::operator+=(const DString& other) {
  Append(other);
  return *this;
}

DString& DString::operator+=(const char* text) {
  Append(text, -1);
  return *this;
}

DString DString::operator+(const DString& other) const { return Core::Concat(*this, other.m_Data, other.m_Length); }

DString DString::operator+(const char* text) const { return Core::Concat(*this, text, xv::UnitLength(text)); }

int32_t DString::FillChar(char c, int32_t count) { return Core::FillChar(*this, c, count); }

int32_t DString::ToUpper() {
  // An empty string may have no buffer at all, so it never reaches the mapping; 1 reports that
  // there was nothing to do, 0 that the text was mapped.
  if (m_Length == 0) return 1;
  xv::UpperCaseNarrow(m_Data, size_t(m_Length));
  return 0;
}

int32_t DString::ToLower() {
  if (m_Length == 0) return 1;
  xv::LowerCaseNarrow(m_Data, size_t(m_Length));
  return 0;
}

int32_t DString::Trim(xvTrimType type) { return Core::TrimSpace(*this, type); }

int32_t DString::TrimL() { return Trim(xvTrimLeft); }

int32_t DString::TrimR() { return Trim(xvTrimRight); }

int32_t DString::Find(const char* pattern, int32_t patternLength, int32_t start) const {
  return Core::Find(*this, pattern, patternLength, start);
}

int32_t DString::Find(const DString& pattern, int32_t start) const {
  return Core::Find(*this, pattern.m_Data, pattern.m_Length, start);
}

int32_t DString::Find(const DString* pattern, int32_t start) const {
  // E_POINTER is negative as an int32_t, so it cannot be taken for a position in the text.
  return pattern == nullptr ? E_POINTER : Find(*pattern, start);
}

int32_t DString::FindRevert(const char* pattern, int32_t patternLength, int32_t start) const {
  return Core::FindRevert(*this, pattern, patternLength, start);
}

int32_t DString::FindRevert(const DString& pattern, int32_t start) const {
  return Core::FindRevert(*this, pattern.m_Data, pattern.m_Length, start);
}

int32_t DString::FindRevert(const DString* pattern, int32_t start) const {
  return pattern == nullptr ? E_POINTER : FindRevert(*pattern, start);
}

int32_t DString::SkipOneOf(const char* set, int32_t start) const { return Core::SkipOneOf(*this, set, start); }

int32_t DString::SkipOneOfRevert(const char* set, int32_t start) const { return Core::SkipOneOfRevert(*this, set, start); }

int32_t DString::IsOneOf(const char* set, int32_t pos) const { return Core::IsOneOf(*this, set, pos); }

int32_t DString::IsSpaceSymbol(int32_t pos) const { return Core::IsSpaceSymbol(*this, pos); }

int32_t DString::FindFirstSpaceSymbol(int32_t start) const { return Core::FindFirstSpaceSymbol(*this, start); }

int32_t DString::FindFirstSpaceSymbolRevert(int32_t start) const { return Core::FindFirstSpaceSymbolRevert(*this, start); }

DString DString::Left(uint32_t count) const { return Core::Left(*this, count); }

DString DString::Mid(uint32_t pos, uint32_t count) const { return Core::Mid(*this, pos, count); }

int32_t DString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The result is held in a variable because va_end has to run in this function before it returns.
  // In a narrow format %s takes char text, and %S or %ls takes 16-bit units, which are converted
  // to UTF-8.
  int32_t result = Core::FormatV(*this, format, args);  // not through the exported FormatV's call table
  va_end(args);
  return result;
}

// The caller keeps ownership of args: it still has to call va_end and must not read further
// arguments from the list after this call.
int32_t DString::FormatV(const char* format, va_list args) { return Core::FormatV(*this, format, args); }
