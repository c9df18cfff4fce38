/// @file
/// Assertion reports and levelled trace lines for programs built on the library.
#ifndef XVBASE_TRACE_H
#define XVBASE_TRACE_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/wintypes.h"

/// The level of a trace line, shown as the letter of its "Trace/s" ... "Trace/u" prefix.
enum REPORT_LEVEL {
  REPORT_NONE = 0,  ///< not valid for a trace line
  REPORT_S = 1,     ///< "Trace/s": the level at start
  REPORT_V = 2,     ///< "Trace/v"
  REPORT_D = 3,     ///< "Trace/d"
  REPORT_U = 4,     ///< "Trace/u"; Util_TraceError lines of this level are emitted whatever the level
};

/// Sees every trace line and assertion message first: nonzero lets the standard handling go on,
/// 0 means the function took care of it.
typedef int32_t (*AssertDisplayFunc)(const char* text);

/// @name Settings
/// Meant to be made once, before tracing starts; none of them can fail.
/// @{

/// The module whose file name the "Abort" choice of an assertion shows before breaking into the
/// debugger; null (the default) breaks without the message.
XVBASE_API void Util_SetAssertModule(HINSTANCE module);
/// Installs the display function; null removes it.
XVBASE_API void Util_SetAssertDisplayFunction(AssertDisplayFunc function);
/// Trace lines of a level above `level` are dropped (REPORT_S at start); a nonzero showFileLine
/// (the default) puts the caller's file and line into each line.
XVBASE_API void Util_TraceSetLevel(REPORT_LEVEL level, int32_t showFileLine);
/// The current level.
XVBASE_API REPORT_LEVEL Util_TraceGetLevel();
/// @}

/// @name Assertions
/// @{

/// Report "Assertion failed in \<file\>, \<line\>" (and the message on a line of its own) to the
/// display function, where a 0 ends the report, or without one to the debugger output (standard
/// error). Then, unless "Ignore" was chosen before, the report is appended to the file named by
/// XVBASE_ASSERTS_LOG when that is set, or offered as Abort (break into the debugger), Retry (go
/// on) or Ignore (go on and skip every later assertion). An assertion raised while another one is
/// being reported is dropped.
XVBASE_API void Util_Assert(const char* file, int32_t line);
XVBASE_API void Util_AssertSz(const char* file, int32_t line, const char* message);
/// @}

/// Formats one trace line of at most 1023 characters, "file(line) : Trace/s : text" or, without
/// file and line, "Trace/s: text" (with the level's letter), and passes it to the display
/// function, then unless that returned 0 to the debugger output. A line that would be longer is
/// replaced by a "message too long, skipping" line. REPORT_NONE is not a level: it raises an
/// assertion first.
XVBASE_API void Util_Trace(const char* file, int32_t line, REPORT_LEVEL level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
/// As Util_Trace, with "TraceError 0x\<result\>: text" for a negative result and "TraceError: text"
/// otherwise; REPORT_U lines are emitted whatever the level.
XVBASE_API void Util_TraceError(const char* file, int32_t line, REPORT_LEVEL level, int32_t result,
                                const char* format, ...) __attribute__((format(printf, 5, 6)));

#endif
