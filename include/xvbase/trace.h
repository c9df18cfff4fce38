// Assertion reports and levelled trace lines for programs built on the library.
#ifndef XVBASE_TRACE_H
#define XVBASE_TRACE_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/wintypes.h"

enum REPORT_LEVEL {
  REPORT_NONE = 0,  // not valid for a trace line
  REPORT_S = 1,
  REPORT_V = 2,
  REPORT_D = 3,
  REPORT_U = 4,
};

// Sees every trace line and assertion message first: nonzero lets the standard handling go on,
// 0 means the function took care of it.
typedef int32_t (*AssertDisplayFunc)(const char* text);


XVBASE_API void Util_SetAssertModule(HINSTANCE module);
XVBASE_API void Util_SetAssertDisplayFunction(AssertDisplayFunc function);
XVBASE_API void Util_TraceSetLevel(REPORT_LEVEL level, int32_t showFileLine);
XVBASE_API REPORT_LEVEL Util_TraceGetLevel();
XVBASE_API void Util_Assert(const char* file, int32_t line);
XVBASE_API void Util_AssertSz(const char* file, int32_t line, const char* message);
XVBASE_API void Util_Trace(const char* file, int32_t line, REPORT_LEVEL level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
XVBASE_API void Util_TraceError(const char* file, int32_t line, REPORT_LEVEL level, int32_t result,
                                const char* format, ...) __attribute__((format(printf, 5, 6)));

#endif
