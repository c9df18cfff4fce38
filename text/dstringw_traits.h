// The wide string's parameters of the shared string routines.
#ifndef XVBASE_TEXT_DSTRINGW_TRAITS_H
#define XVBASE_TEXT_DSTRINGW_TRAITS_H

#include "text/string_core.h"
#include "xvbase/dstringw.h"

namespace xv {

template <>
struct StringTraits<DStringW> {
  using Unit = unsigned short;
  static constexpr bool kRoundFirstBuffer = false;
  static constexpr HRESULT kPatternLongerThanText = E_INVALIDARG;
};

}  // namespace xv

#endif
