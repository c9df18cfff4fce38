// The start-up sequence: detection and allocator, error registry, the two named events, the
// shared lock of XVGlobalTablesBase; the exit list that undoes them in reverse; and the load and
// unload hooks that run both.
#include "runtime/startup.h"

#include "platform/platform.h"
#include "runtime/process_life.h"

namespace xv {
namespace {

constexpr int kMaxExitSteps = 8;
constexpr const char kFirstEventName[] = "{78DB18FF-89E7-4c55-8CCA-950C48A948BE}";
constexpr const char kSecondEventName[] = "{77DB18FF-89E7-4c55-8CCA-950C48A948BE}";

typedef void (*ExitStep)();

// A step that gives back memory or deletes a lock runs only when the library is unloaded: at the
// process's exit other threads may still be using them.
enum class StepRuns { kAlways, kAtUnloadOnly };

struct ExitListEntry {
  ExitStep step;
  StepRuns runs;
};

ExitListEntry g_ExitSteps[kMaxExitSteps];
int g_ExitStepCount = 0;

void* g_FirstEvent = nullptr;
void* g_SecondEvent = nullptr;

void AtDetach(ExitStep step, StepRuns runs) {
  if (g_ExitStepCount < kMaxExitSteps) g_ExitSteps[g_ExitStepCount++] = ExitListEntry{step, runs};
}

void CloseFirstEvent() {
  xvplat::NamedEventClose(g_FirstEvent);
  g_FirstEvent = nullptr;
}

void CloseSecondEvent() {
  xvplat::NamedEventClose(g_SecondEvent);
  g_SecondEvent = nullptr;
}

}  // namespace

void LibraryAttach() {
  InitCpuInfo();
  InitOsInfo();
  PoolStartup();
  AtDetach(PoolShutdown, StepRuns::kAtUnloadOnly);

  ErrorRegistryStartup();
  AtDetach(ErrorRegistryCleanup, StepRuns::kAtUnloadOnly);

  g_FirstEvent = xvplat::NamedEventCreate(kFirstEventName);
  AtDetach(CloseFirstEvent, StepRuns::kAlways);
  g_SecondEvent = xvplat::NamedEventCreate(kSecondEventName);
  AtDetach(CloseSecondEvent, StepRuns::kAlways);

  GlobalTablesLockStartup();
  AtDetach(GlobalTablesLockCleanup, StepRuns::kAtUnloadOnly);

  // Once everything the fork hooks hold exists.
  ProcessLifeStartup();
}

void LibraryDetach() {
  bool unloading = !ProcessIsExiting();
  if (unloading) ProcessLifeUnload();
  while (g_ExitStepCount > 0) {
    const ExitListEntry& entry = g_ExitSteps[--g_ExitStepCount];
    if (unloading || entry.runs == StepRuns::kAlways) entry.step();
  }
}

}  // namespace xv

// The sequence runs from one constructor before any C++ static initialiser of the library, and
// the clean-up from one destructor after them. The hooks are the compiler's, not a system
// service, which is why they live here and not in the platform layer.
__attribute__((constructor(101))) static void XVLibraryLoad() { xv::LibraryAttach(); }

__attribute__((destructor(101))) static void XVLibraryUnload() { xv::LibraryDetach(); }
