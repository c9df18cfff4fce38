// Telling the process's exit from an unload on POSIX. The library's destructors run either from
// exit (through the C library's finalisation of every loaded object) or from dlclose; whichever
// of the two functions is nearer on the calling thread's stack is the reason. Both are the C
// library's exported functions (or a sanitizer's wrappers of the same name), found by name.
#include <dlfcn.h>
#include <unwind.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace xvplat {
namespace {

// Frames between the destructor and exit or dlclose are the C library's and the loader's: a
// handful. The bound only stops a walk that would go on for no use.
constexpr int kMaxFrames = 64;

enum class Caller { kUnknown, kExit, kUnload };

struct StackSearch {
  Caller caller;
  int frames;
};

_Unwind_Reason_Code LookAtFrame(struct _Unwind_Context* context, void* argument) {
  StackSearch* search = static_cast<StackSearch*>(argument);
  if (++search->frames > kMaxFrames) return _URC_END_OF_STACK;
  uintptr_t address = _Unwind_GetIP(context);
  Dl_info info;
  // The return address may be the first byte after the call: look at the byte before it.
  if (address == 0 || dladdr(reinterpret_cast<void*>(address - 1), &info) == 0 || info.dli_sname == nullptr) {
    return _URC_NO_REASON;
  }
  if (std::strcmp(info.dli_sname, "exit") == 0) search->caller = Caller::kExit;
  if (std::strcmp(info.dli_sname, "dlclose") == 0) search->caller = Caller::kUnload;
  return search->caller == Caller::kUnknown ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

bool CleanUpIsProcessExit() {
  StackSearch search = {Caller::kUnknown, 0};
  _Unwind_Backtrace(LookAtFrame, &search);
  return search.caller == Caller::kExit;
}

}  // namespace xvplat
