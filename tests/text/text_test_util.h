// Helpers for the text tests: wide literals as 16-bit units, string contents and capacities.
#ifndef XVBASE_TESTS_TEXT_TEXT_TEST_UTIL_H
#define XVBASE_TESTS_TEXT_TEXT_TEST_UTIL_H

#include <string>

#include "text/dstring_traits.h"
#include "text/dstringw_traits.h"
#include "xvbase/dstring.h"
#include "xvbase/dstringw.h"

inline const unsigned short* W(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

// The text of a string, or "<none>" when it holds no buffer.
inline std::u16string Text(const DStringW& s) {
  const unsigned short* data = s;
  if (data == nullptr) return u"<none>";
  return std::u16string(reinterpret_cast<const char16_t*>(data), s.GetLength());
}

inline int32_t Capacity(const DStringW& s) { return xv::StringCore<DStringW>::Capacity(s); }

inline std::string Text(const DString& s) {
  const char* data = s;
  if (data == nullptr) return "<none>";
  return std::string(data, s.GetLength());
}

inline int32_t Capacity(const DString& s) { return xv::StringCore<DString>::Capacity(s); }

#endif
