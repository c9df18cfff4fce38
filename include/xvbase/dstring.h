/// @file
/// DString: the narrow string class.
#ifndef XVBASE_DSTRING_H
#define XVBASE_DSTRING_H

#include <cstdarg>
#include <cstdint>

#include "xvbase/allocator.h"
#include "xvbase/dstringw.h"
#include "xvbase/export.h"

/// A growable text of bytes in the ANSI code page (UTF-8), terminated by a 0 byte, in one buffer
/// from MKallocI. The storage model, empty states, results and failure rules are DStringW's, with
/// bytes for units, except that every buffer, the first included, is a multiple of 32 bytes:
/// the next multiple of 32 strictly above length + 1. Operations documented "as DStringW's"
/// behave as their DStringW namesakes, byte for unit.
class XVBASE_API DString {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DString();  ///< no buffer
  /// 32 * ((capacity + 1) / 32 + 1) bytes holding the empty text; negative or 0x7FFFFFFF: none.
  explicit DString(int32_t capacity);
  DString(const char* text, int32_t length);  ///< as Copy
  DString(const DString& other);              ///< as Copy
  explicit DString(const DString* other);  ///< null leaves no buffer
  /// Conversions of wide text to the ANSI code page; an empty or null text, or a failed
  /// measurement or allocation, leaves no buffer (nothing is reported).
  ///@{
  DString(const unsigned short* text, int32_t length);
  explicit DString(const DStringW& other);
  explicit DString(const DStringW* other);
  ///@}
  ~DString();  ///< releases the buffer

  void Free();   ///< as DStringW's: no buffer
  void Empty();  ///< as DStringW's: length 0, the buffer stays
  DString& operator=(const DString& other);  ///< as Copy
  DString& operator=(const char* text);  ///< null or "" frees the buffer

  /// As DStringW's Copy: 0, 1 for an empty text (no buffer), or E_OUTOFMEMORY (left empty).
  ///@{
  int32_t Copy(const char* text, int32_t length);
  int32_t Copy(const DString& other);
  int32_t Copy(const DString* other);
  ///@}

  void Attach(char* buffer);  ///< a terminated text from MKallocI; capacity = length + 1
  void Attach(DString& other);  ///< as DStringW's: takes the other's buffer
  /// Takes no ownership: replaces the text by the conversion of a terminated wide text.
  void Attach(const unsigned short* text);
  char* Detach();  ///< as DStringW's: the caller frees the buffer with MKfree

  /// The text: the buffer, or null when there is none.
  ///@{
  operator char*() { return m_Data; }
  operator const char*() const { return m_Data; }
  ///@}
  uint32_t GetLength() const { return static_cast<uint32_t>(m_Length); }  ///< bytes of text
  int32_t IsEmpty() const { return m_Length == 0 ? 1 : 0; }  ///< 1 when the length is 0 (either state)
  char At(int32_t pos) const;  ///< 0 outside the text
  int32_t SetAt(int32_t pos, char c);  ///< -1 outside the text; length unchanged

  int32_t ExpandTo(int32_t length, int32_t keep);  ///< as DStringW::ExpandTo
  int32_t SetLength(int32_t length, int32_t keep);  ///< as DStringW::SetLength
  void Collapse(int32_t extra);  ///< as DStringW::Collapse

  /// Appends `length` bytes of `text` (which may lie in this string's own buffer) or the other's
  /// text: 0, 1 for a null or empty text, or E_OUTOFMEMORY with the string unchanged.
  ///@{
  int32_t Append(const char* text, int32_t length);
  int32_t Append(const DString& other);
  ///@}
  int32_t Append(char c, uint32_t count);  ///< count 0 gives E_INVALIDARG
  /// Append of the other string or the terminated text; the result code is dropped.
  ///@{
  DString& operator+=(const DString& other);
  DString& operator+=(const char* text);
  ///@}
  /// New strings holding this text followed by the other; they lack whatever could not be
  /// allocated.
  ///@{
  DString operator+(const DString& other) const;
  DString operator+(const char* text) const;
  ///@}
  int32_t FillChar(char c, int32_t count);  ///< as DStringW::FillChar
  /// Case mapping of the UTF-8 text in place; characters whose mapping would change their byte
  /// length stay. 1 for an empty string, else 0.
  ///@{
  int32_t ToUpper();
  int32_t ToLower();
  ///@}

  /// White-space trims, as DStringW's: 1 for an empty string, else 0. TrimL leaves a text of
  /// white space only unchanged.
  ///@{
  int32_t Trim(xvTrimType type);
  int32_t TrimL();
  int32_t TrimR();
  ///@}

  /// As DStringW's Find of a pattern.
  ///@{
  int32_t Find(const char* pattern, int32_t patternLength, int32_t start) const;
  int32_t Find(const DString& pattern, int32_t start) const;
  int32_t Find(const DString* pattern, int32_t start) const;
  ///@}
  /// As DStringW's, except that a pattern longer than the text gives E_FAIL.
  ///@{
  int32_t FindRevert(const char* pattern, int32_t patternLength, int32_t start) const;
  int32_t FindRevert(const DString& pattern, int32_t start) const;
  int32_t FindRevert(const DString* pattern, int32_t start) const;
  ///@}
  int32_t SkipOneOf(const char* set, int32_t start) const;        ///< as DStringW::SkipOneOf
  int32_t SkipOneOfRevert(const char* set, int32_t start) const;  ///< as DStringW::SkipOneOfRevert
  int32_t IsOneOf(const char* set, int32_t pos) const;            ///< as DStringW::IsOneOf
  int32_t IsSpaceSymbol(int32_t pos) const;                       ///< as DStringW::IsSpaceSymbol
  /// Nearest white-space byte forwards or backwards from start, or -1.
  ///@{
  int32_t FindFirstSpaceSymbol(int32_t start) const;
  int32_t FindFirstSpaceSymbolRevert(int32_t start) const;
  ///@}

  DString Left(uint32_t count) const;  ///< the last count bytes
  DString Mid(uint32_t pos, uint32_t count) const;  ///< as DStringW::Mid(uint32_t, uint32_t) const

  /// Narrow formatted output: \%s takes a narrow text and \%S a wide one (converted to UTF-8);
  /// otherwise as DStringW::Format. 1, or 0 with the string unchanged.
  ///@{
  int32_t Format(const char* format, ...);
  int32_t FormatV(const char* format, va_list args);
  ///@}

 private:
  friend struct xv::StringCore<DString>;

  int32_t CheckBounds(int32_t pos) const { return pos >= 0 && pos < m_Length ? 1 : 0; }

  char* m_Data;
  int32_t m_Length;
  int32_t m_Capacity;
};

#endif
