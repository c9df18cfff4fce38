// The result code of the platform's last error: the one form in which every part of the library
// reports a failed system service.
#ifndef XVBASE_ERRORS_SYSTEM_RESULT_H
#define XVBASE_ERRORS_SYSTEM_RESULT_H

#include <cstdint>

#include "platform/platform.h"
#include "xvbase/errors.h"

namespace xv {

// The "Operating system" code of the calling thread's last error: the error number that its latest
// failed platform call recorded (successful calls in between leave it).
inline int32_t LastSystemResult() { return RC_FROM_SYSTEM(xvplat::LastError()); }

}  // namespace xv

#endif
