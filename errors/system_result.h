// The result code of the platform's last error: the one form in which every part of the library
// reports a failed system service.
#ifndef XVBASE_ERRORS_SYSTEM_RESULT_H
#define XVBASE_ERRORS_SYSTEM_RESULT_H

#include <cstdint>

#include "platform/platform.h"
#include "xvbase/errors.h"

namespace xv {

// The "Operating system" code of the error number that the last failed platform call left.
inline int32_t LastSystemResult() { return RC_FROM_SYSTEM(xvplat::LastError()); }

}  // namespace xv

#endif
