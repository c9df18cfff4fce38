// The narrow string's parameters of the shared string routines.
#ifndef XVBASE_TEXT_DSTRING_TRAITS_H
#define XVBASE_TEXT_DSTRING_TRAITS_H

#include "text/string_core.h"
#include "xvbase/dstring.h"

namespace xv {

template <>
struct StringTraits<DString> {
  using Unit = char;
  static constexpr bool kRoundFirstBuffer = true;
  static constexpr HRESULT kPatternLongerThanText = E_FAIL;
};

}  // namespace xv

#endif
