/// @file
/// DStringW: the wide (UTF-16) string class, with searching, trimming and splitting.
#ifndef XVBASE_DSTRINGW_H
#define XVBASE_DSTRINGW_H

#include <cstdarg>
#include <cstdint>

#include "xvbase/allocator.h"
#include "xvbase/export.h"
#include "xvbase/wintypes.h"

/// Which ends a trim acts on. xvTrimAll (every occurrence) is honoured only by the set forms.
enum xvTrimType : int32_t {
  xvTrimBoth = 0,   ///< both ends
  xvTrimLeft = 1,   ///< the start
  xvTrimRight = 2,  ///< the end
  xvTrimAll = 3     ///< every occurrence (set forms), else both ends
};

namespace xv {
template <class S>
struct StringCore;
}

/// A growable text of 16-bit units kept terminated by a 0 unit in one buffer from MKallocI.
///
/// Two empty states: "no buffer" (null text pointer, length and capacity 0) and "empty with a
/// buffer" (length 0, first unit 0). Whenever a buffer exists, length < capacity and the unit at
/// index length is 0. Growth: a string without a buffer gets exactly length + 1 units, one with a
/// buffer the next multiple of 32 strictly above length + 1. Only Collapse shrinks a buffer.
///
/// Results of the int32_t operations: 0 done; 1 nothing to do (null or empty input or string);
/// E_OUTOFMEMORY the buffer could not be grown (the string is unchanged, except Copy, which then
/// leaves it empty); E_INVALIDARG a position or count the operation does not accept; E_POINTER a
/// null or empty pattern; E_FAIL a search found nothing; searches return positions >= 0.
/// A negative length argument means the text is terminated and is counted. Nothing throws.
/// A text pointer or split position obtained from a string is stale once the buffer is replaced.
class XVBASE_API DStringW {
 public:
  XV_DECLARE_MK_NEW_DELETE

  DStringW();  ///< no buffer
  /// A buffer of capacity + 1 units holding the empty text; a negative capacity, 0x7FFFFFFF or a
  /// failed allocation leaves no buffer.
  explicit DStringW(int32_t capacity);
  DStringW(const unsigned short* text, int32_t length);  ///< as Copy
  /// Narrow text in the ANSI code page (UTF-8), length in bytes; null or 0 leaves no buffer.
  DStringW(const char* text, int32_t length);
  DStringW(const DStringW& other);           ///< as Copy
  explicit DStringW(const DStringW* other);  ///< null leaves no buffer
  ~DStringW();                               ///< releases the buffer

  void Free();   ///< releases the buffer: no buffer
  void Empty();  ///< length 0; the buffer, if any, stays
  DStringW& operator=(const DStringW& other);       ///< as Copy
  DStringW& operator=(const unsigned short* text);  ///< null acts as Free

  /// Replaces the text. Null or a zero length frees the buffer and returns 1. The string's own
  /// buffer with a smaller length cuts the text there. Otherwise 0, or E_OUTOFMEMORY (left empty).
  int32_t Copy(const unsigned short* text, int32_t length);
  /// Copy of the other's text and length.
  ///@{
  int32_t Copy(const DStringW& other);
  int32_t Copy(const DStringW* other);
  ///@}

  /// Takes ownership of a terminated text from MKallocI (capacity = its length + 1); null leaves
  /// no buffer.
  void Attach(unsigned short* buffer);
  /// Takes the other's buffer; the other is left without one. Attaching itself frees the buffer.
  void Attach(DStringW& other);
  /// Replaces the text by the conversion of a terminated narrow text; null or "" leaves no buffer.
  void Attach(const char* text);
  /// Hands the buffer (null if none) to the caller, who frees it with MKfree; no buffer is left.
  unsigned short* Detach();

  /// The text: the buffer, or null when there is none.
  ///@{
  operator unsigned short*() { return m_Data; }
  operator const unsigned short*() const { return m_Data; }
  ///@}
  uint32_t GetLength() const { return static_cast<uint32_t>(m_Length); }  ///< units of text
  int32_t IsEmpty() const { return m_Length == 0 ? 1 : 0; }  ///< 1 when the length is 0 (either state)
  unsigned short At(int32_t pos) const;                 ///< 0 outside the text
  int32_t SetAt(int32_t pos, unsigned short unit);      ///< -1 outside the text; length unchanged
  int32_t IsASCII() const;                              ///< 1 when every unit is <= 0x7F

  /// Makes room for length units. A new buffer carries the text over when keep is non-zero and
  /// drops it (empty text) otherwise. 0, or E_OUTOFMEMORY with the string unchanged.
  int32_t ExpandTo(int32_t length, int32_t keep);
  /// ExpandTo, then the length becomes `length` (units past the old text are not initialised).
  /// A negative length gives E_INVALIDARG.
  int32_t SetLength(int32_t length, int32_t keep);
  /// Shrinks the buffer to length + 1 + extra units when that is smaller; on failure keeps it.
  void Collapse(int32_t extra);

  /// Appends `length` units of `text` (which may lie in this string's own buffer) or the other's
  /// text: 0, 1 for a null or empty text, or E_OUTOFMEMORY with the string unchanged.
  ///@{
  int32_t Append(const unsigned short* text, int32_t length);
  int32_t Append(const DStringW& other);
  ///@}
  int32_t Append(unsigned short unit, uint32_t count);  ///< count 0 gives E_INVALIDARG
  /// Narrow text converted from the ANSI code page (UTF-8); 0 with nothing appended when the
  /// conversion yields no units.
  int32_t Append(const char* text, int32_t length);
  /// UTF-8 bytes; four-byte sequences become surrogate pairs, a leading mark becomes U+FEFF, bad
  /// bytes become U+FFFD. A length of 0 or less gives 1 (the text is not counted).
  int32_t AppendUTF8(const unsigned char* text, int32_t length);
  /// Append of the other string, the terminated text or the one unit; the result code is dropped.
  ///@{
  DStringW& operator+=(const DStringW& other);
  DStringW& operator+=(const unsigned short* text);
  DStringW& operator+=(unsigned short unit);
  ///@}
  /// New strings holding this text followed by the other; they lack whatever could not be
  /// allocated.
  ///@{
  DStringW operator+(const DStringW& other) const;
  DStringW operator+(const unsigned short* text) const;
  DStringW operator+(unsigned short unit) const;
  ///@}

  /// Inserts at pos (negative: the end; beyond the end: cut to it). 0, 1, or E_OUTOFMEMORY.
  ///@{
  int32_t Insert(int32_t pos, const unsigned short* text, int32_t length);
  int32_t Insert(int32_t pos, const DStringW& other);
  int32_t Insert(int32_t pos, unsigned short unit);
  ///@}
  /// Removes up to count units at pos: 1, or 0 when pos is outside the text or count <= 0.
  int32_t Delete(int32_t pos, int32_t count);
  /// Replaces every `from` by `to`: 1 when any was replaced, else 0.
  int32_t Replace(unsigned short from, unsigned short to);
  /// Replaces the count units at pos (both cut to the text) by `with`: 1, or 0 with the string
  /// unchanged when `with` is this string or the buffer cannot grow.
  int32_t Replace(int32_t pos, int32_t count, const DStringW& with);
  /// The text becomes count copies of the unit: 0, E_INVALIDARG for a negative count, or
  /// E_OUTOFMEMORY with the string unchanged.
  int32_t FillChar(unsigned short unit, int32_t count);
  /// Case mapping in place: 1 for an empty string, else maps the units and returns 0.
  ///@{
  int32_t ToUpper();
  int32_t ToLower();
  ///@}

  /// Replaces the text by formatted output: 1, or 0 with the string unchanged when the format is
  /// bad or memory runs out. \%s takes a wide text and \%S a narrow (UTF-8) one, \%c a wide
  /// unit and \%C a narrow byte; \%hs and \%ls (and \%hc, \%lc) name narrow and wide
  /// outright. Conversions: d i u x X o c C s S p e E f g G a A %, flags - + space # 0, width
  /// and precision (or *), size prefixes hh, h, l (32-bit), ll, I64 and j (64-bit), I, z and t
  /// (pointer-sized), and L with a floating-point conversion, which takes a double (pass a long
  /// double cast to double). hh, j and t go only with integer conversions. A precision on text
  /// of the other width bounds the converted output and never cuts a character. \%n is refused.
  ///@{
  int32_t Format(const unsigned short* format, ...);
  int32_t FormatV(const unsigned short* format, va_list args);
  ///@}

  /// The last count units (count cut to the length).
  DStringW Left(uint32_t count) const;
  /// count units from pos, both cut to the text; the result always holds a buffer.
  DStringW Mid(uint32_t pos, uint32_t count) const;
  /// Everything from pos (cut to the text) to the end; the result always holds a buffer.
  DStringW Mid(uint32_t pos) const;

  /// White-space trims (space, tab, CR, LF): 1 for an empty string, else 0. TrimL leaves a text
  /// of white space only unchanged.
  ///@{
  int32_t Trim(xvTrimType type);
  int32_t TrimL();
  int32_t TrimR();
  ///@}
  /// Removes units of a terminated set, or the one unit: 0 when something was removed, 1 when
  /// nothing was (or for an empty string, a null or an empty set).
  ///@{
  int32_t Trim(const unsigned short* set, xvTrimType type);
  int32_t Trim(unsigned short unit, xvTrimType type);
  ///@}

  /// First occurrence of the terminated pattern (or the other string's text, or the unit) at or
  /// after start; patternLength only tells whether the pattern is empty (a non-zero length over
  /// an empty text finds start). E_POINTER for a null or empty pattern, E_INVALIDARG for a start
  /// outside the text, E_FAIL when absent.
  ///@{
  int32_t Find(const unsigned short* pattern, int32_t patternLength, int32_t start) const;
  int32_t Find(const DStringW& pattern, int32_t start) const;
  int32_t Find(const DStringW* pattern, int32_t start) const;
  int32_t Find(unsigned short unit, int32_t start) const;
  ///@}
  /// Last occurrence beginning at or before start (0: the end). E_INVALIDARG for a negative start
  /// or a pattern longer than the text.
  ///@{
  int32_t FindRevert(const unsigned short* pattern, int32_t patternLength, int32_t start) const;
  int32_t FindRevert(const DStringW& pattern, int32_t start) const;
  int32_t FindRevert(const DStringW* pattern, int32_t start) const;
  ///@}
  /// Last position at or before start holding the unit (0 or beyond the end: from the last unit).
  int32_t FindRevert(unsigned short unit, int32_t start) const;
  /// First position at or after start whose unit is in the set; E_INVALIDARG for a bad start or a
  /// null or empty set, E_FAIL when none.
  int32_t FindOneOf(const unsigned short* set, int32_t start) const;
  /// First position at or after start not in the set, or the length; a bad start, or a null or
  /// empty set, returns start.
  int32_t SkipOneOf(const unsigned short* set, int32_t start) const;
  /// Last position at or before start (<= 0: the last unit) not in the set, or -1; a start at or
  /// beyond the end, or a null or empty set, returns start.
  int32_t SkipOneOfRevert(const unsigned short* set, int32_t start) const;
  /// 1 when the unit at pos is in the terminated set, else 0 (also outside the text).
  int32_t IsOneOf(const unsigned short* set, int32_t pos) const;
  /// 1 when the unit at pos is white space (space, tab, CR, LF), else 0.
  int32_t IsSpaceSymbol(int32_t pos) const;
  /// Nearest white-space unit forwards or backwards from start, or -1.
  ///@{
  int32_t FindFirstSpaceSymbol(int32_t start) const;
  int32_t FindFirstSpaceSymbolRevert(int32_t start) const;
  ///@}
  /// Equality of length and units; ignoreCase folds A-Z only. A string without a buffer equals
  /// only another without one (or a null text); an empty one with a buffer equals only "".
  ///@{
  int32_t IsEqual(const DStringW& other, int32_t ignoreCase) const;
  int32_t IsEqual(const unsigned short* text, int32_t ignoreCase) const;
  ///@}

  /// Splitting field by field: InitSplit returns 1 when there is a non-empty text. GetNextSplit
  /// returns 1 with the next non-empty field between separators and moves the position past it,
  /// else 0. GetRestSplit returns 1 with everything after the unit at the position. The position
  /// is valid until the string changes.
  int32_t InitSplit(void*& position) const;
  /// The next field up to the separator unit, or up to any unit of the terminated separators.
  ///@{
  int32_t GetNextSplit(DStringW& field, void*& position, unsigned short separator) const;
  int32_t GetNextSplit(DStringW& field, void*& position, const unsigned short* separators) const;
  ///@}
  int32_t GetRestSplit(DStringW& rest, void* position) const;  ///< everything after the position

 private:
  friend struct xv::StringCore<DStringW>;

  int32_t CheckBounds(int32_t pos) const { return pos >= 0 && pos < m_Length ? 1 : 0; }

  unsigned short* m_Data;
  int32_t m_Length;
  int32_t m_Capacity;
};

#endif
