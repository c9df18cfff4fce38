// Assertion reports and levelled trace lines: a client display function sees every text first,
// then the debugger output, the assertion log file or the three-button question take over.
#include "xvbase/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "errors/bounded_text.h"
#include "platform/platform.h"
#include "runtime/process_life.h"

namespace {

// Formats trace lines and assertion messages in fixed stack buffers and passes them to the client
// or the platform. Trace calls are filtered by level, built by EmitFormatted and sent out by Emit.
// Assertions pass a busy flag in ShowAssert and then reach Report, which may log them, ask the
// user or break into the debugger. Report describes its own failures through Util_TraceError and
// not through another assertion, which the busy flag would drop. The settings are process-wide
// atomics that each call reads as it needs them.
constexpr size_t kLineSize = 1024;
constexpr size_t kPathSize = 260;
// Name and line numbers given for the diagnostics this code raises about itself; being constants,
// they do not change when lines move.
constexpr const char kDiagnosticsFile[] = "dutil";
constexpr int32_t kCopyFailedLine = 52;
constexpr int32_t kConcatFailedLine = 86;
constexpr int32_t kReportNoneLine = 161;
constexpr const char kCaption[] = "Debug Assert Message";

// Plain settings in spirit: set by the client, normally once; atomics only so that concurrent
// readers are well defined.
std::atomic<int32_t> g_Level{REPORT_S};
std::atomic<int32_t> g_ShowFileLine{1};
std::atomic<AssertDisplayFunc> g_DisplayFunction{nullptr};
std::atomic<HINSTANCE> g_AssertModule{nullptr};
std::atomic<bool> g_IgnoreAll{false};
std::atomic<bool> g_Busy{false};
// Whether this thread is the one showing an assertion (and so set g_Busy).
__attribute__((tls_model("initial-exec"))) thread_local bool t_Showing = false;

const char* PrefixOf(int32_t level) {
  switch (level) {
    case REPORT_S:
      return "Trace/s";
    case REPORT_V:
      return "Trace/v";
    case REPORT_D:
      return "Trace/d";
    default:
      return "Trace/u";
  }
}

// The display function sees the line first; unless it returns 0 the line also goes out.
void Emit(const char* line) {
  AssertDisplayFunc display = g_DisplayFunction.load(std::memory_order_relaxed);
  if (display == nullptr || display(line) != 0) xvplat::DebugOutput(line);
}

bool ShowsFileLine() { return g_ShowFileLine.load(std::memory_order_relaxed) != 0; }

// Formats the caller's text and builds the line around it with `build`; when either does not fit
// in a line buffer, `tooLong` writes the replacement line. The result goes out either way.
template <typename Build, typename TooLong>
void EmitFormatted(const char* format, va_list args, Build build, TooLong tooLong) {
  // A text can fit here and still be too long once the rest is added: 1020 characters fit in 1024,
  // but "Trace/s: " and the line end make 1031 plus the terminating zero. For that reason both
  // steps are checked.
  char text[kLineSize];
  char output[kLineSize];
  if (xv::BoundedPrintV(text, sizeof text, format, args) != 0 || build(output, text) != 0) tooLong(output);
  Emit(output);
}

void OfferDebugBreak() {
  HINSTANCE module = g_AssertModule.load(std::memory_order_relaxed);
  if (module != nullptr) {
    // Starts out empty so that the message still has a valid string if no file name is stored.
    char path[kPathSize] = {0};
    xvplat::ModuleFileName(module, path, sizeof path);
    uint32_t pid = xvplat::ProcessId();
    char text[kLineSize];
    if (xv::BoundedPrint(text, sizeof text,
                         "Module is running from: %s\nIf you are not using pdb-stamping, place your PDB near "
                         "the module and attach to process id: %d (0x%x)",
                         path, static_cast<int>(pid), pid) == 0) {
      xvplat::ShowDeveloperMessage(text, kCaption);
    }
  }
  // Reached whether or not a module was set; the message before it just gives time to attach a
  // debugger.
  xvplat::DebugBreak();
}

// Everything after the busy check; returns when the report is done.
void Report(const char* message) {
  char text[kLineSize];
  // BoundedAppend adds to the string already in the buffer, so there must be an empty one to start
  // from.
  text[0] = '\0';
  if (xv::BoundedAppend(text, sizeof text, message) != 0) {
    Util_TraceError(kDiagnosticsFile, kCopyFailedLine, REPORT_U, HRESULT_INSUFFICIENT_BUFFER,
                    "failed to copy message while building assert message");
    return;
  }
  // Here the display function replaces the debugger output, whereas in Emit a non-zero return
  // sends the line there as well. A non-zero return lets the report go on to the log or the
  // question.
  AssertDisplayFunc display = g_DisplayFunction.load(std::memory_order_relaxed);
  if (display != nullptr) {
    if (display(text) == 0) return;
  } else {
    xvplat::DebugOutput(text);
  }
  // Tested after the display step, so a client function goes on seeing assertions after the user
  // chose Ignore.
  if (g_IgnoreAll.load(std::memory_order_relaxed)) return;

  char logPath[kPathSize];
  // With a log file configured the report ends here and no question is shown, so the program does
  // not wait for an answer.
  if (xvplat::ReadAssertLogSetting(logPath, sizeof logPath)) {
    xv::BoundedAppend(text, sizeof text, "\r\n");  // a cut line end is accepted
    xvplat::AppendToFile(logPath, text, std::strlen(text));
    return;
  }

  int32_t appended = xv::BoundedAppend(text, sizeof text, "\nAbort=Debug, Retry=Skip, Ignore=Skip all");
  if (appended != 0) {
    Util_TraceError(kDiagnosticsFile, kConcatFailedLine, REPORT_U, appended,
                    "failed to concat string while building assert message");
    return;
  }
  switch (xvplat::AskAssertChoice(text, kCaption)) {
    case xvplat::AssertChoice::Abort:
      OfferDebugBreak();
      break;
    case xvplat::AssertChoice::Ignore:
      g_IgnoreAll.store(true, std::memory_order_relaxed);
      break;
    case xvplat::AssertChoice::Retry:
      break;
  }
}

// An assertion while another one is being shown is dropped.
void ShowAssert(const char* message) {
  if (g_Busy.exchange(true, std::memory_order_acquire)) return;
  t_Showing = true;
  Report(message);
  t_Showing = false;
  g_Busy.store(false, std::memory_order_release);
}

// The attribute lets the compiler check arguments against the format; it has its own declaration
// because GCC rejects it in this position on a definition.
void AssertFormatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void AssertFormatted(const char* format, ...) {
  char message[kLineSize];
  va_list args;
  va_start(args, format);
  int32_t built = xv::BoundedPrintV(message, sizeof message, format, args);
  va_end(args);
  // A message that does not fit is replaced as a whole, not cut, so file and line are lost with
  // it.
  ShowAssert(built == 0 ? message : "Assert failed to build string");
}

}  // namespace

void Util_SetAssertModule(HINSTANCE module) { g_AssertModule.store(module, std::memory_order_relaxed); }

void Util_SetAssertDisplayFunction(AssertDisplayFunc function) {
  g_DisplayFunction.store(function, std::memory_order_relaxed);
}

void Util_TraceSetLevel(REPORT_LEVEL level, int32_t showFileLine) {
  g_Level.store(level, std::memory_order_relaxed);
  g_ShowFileLine.store(showFileLine, std::memory_order_relaxed);
}

REPORT_LEVEL Util_TraceGetLevel() { return static_cast<REPORT_LEVEL>(g_Level.load(std::memory_order_relaxed)); }

void Util_Assert(const char* file, int32_t line) { AssertFormatted("Assertion failed in %s, %i", file, line); }

void Util_AssertSz(const char* file, int32_t line, const char* message) {
  AssertFormatted("Assertion failed in %s, %i\n%s", file, line, message);
}

void Util_Trace(const char* file, int32_t line, REPORT_LEVEL level, const char* format, ...) {
  if (level == REPORT_NONE) {
    Util_AssertSz(kDiagnosticsFile, kReportNoneLine, "REPORT_NONE is not a valid tracing level");
  }
  // The set level is the highest that still goes out; anything above it returns before the cost of
  // formatting.
  if (g_Level.load(std::memory_order_relaxed) < static_cast<int32_t>(level)) return;

  // Read once, so that the line and its replacement have the same shape even if another thread
  // changes the setting meanwhile.
  bool withFileLine = ShowsFileLine();
  const char* prefix = PrefixOf(level);
  va_list args;
  va_start(args, format);
  EmitFormatted(
      format, args,
      [&](char* output, const char* text) {
        return withFileLine ? xv::BoundedPrint(output, kLineSize, "%s(%d) : %s : %s\r\n", file, line, prefix, text)
                            : xv::BoundedPrint(output, kLineSize, "%s: %s\r\n", prefix, text);
      },
      [&](char* output) {
        if (withFileLine) {
          xv::BoundedPrint(output, kLineSize, "%s(%d) : Trace: message too long, skipping\r\n", file, line);
        } else {
          xv::BoundedPrint(output, kLineSize, "Trace: message too long, skipping\r\n");
        }
      });
  va_end(args);
}

void Util_TraceError(const char* file, int32_t line, REPORT_LEVEL level, int32_t result, const char* format,
                     ...) {
  // REPORT_U passes at any set level, which is why Report uses it for its own failures.
  if (level != REPORT_U && g_Level.load(std::memory_order_relaxed) < static_cast<int32_t>(level)) return;

  bool withFileLine = ShowsFileLine();
  // Just negative results are printed as a number, in hexadecimal: -2147024774 appears as
  // 0x8007007a.
  bool failed = result < 0;
  unsigned code = static_cast<unsigned>(result);
  // The same four shapes serve the line and its "too long" replacement.
  auto build = [&](char* output, const char* text) {
    if (withFileLine) {
      return failed ? xv::BoundedPrint(output, kLineSize, "%s(%d) : TraceError 0x%x: %s\r\n", file, line, code, text)
                    : xv::BoundedPrint(output, kLineSize, "%s(%d) : TraceError: %s\r\n", file, line, text);
    }
    return failed ? xv::BoundedPrint(output, kLineSize, "TraceError 0x%x: %s\r\n", code, text)
                  : xv::BoundedPrint(output, kLineSize, "TraceError: %s\r\n", text);
  };
  va_list args;
  va_start(args, format);
  // The replacement goes through the same builder, so it keeps the file, line and result code and
  // loses just the caller's text.
  EmitFormatted(format, args, build, [&](char* output) { build(output, "message too long, skipping"); });
  va_end(args);
}

namespace xv {

// In a copy of the process only the copying thread exists: an assertion that another thread was
// showing will never finish there, and must not drop the child's own.
void TraceResetInChild() {
  if (!t_Showing) g_Busy.store(false, std::memory_order_relaxed);
}

}  // namespace xv
