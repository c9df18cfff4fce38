// The start-up sequence: detection and allocator, error registry, the two named events, the
// shared lock of XVGlobalTablesBase; the exit list that undoes them in reverse; and the load and
// unload hooks that run both.
#include "runtime/startup.h"

#include "platform/platform.h"

namespace xv {
namespace {

constexpr int kMaxExitSteps = 8;
constexpr const char kFirstEventName[] = "{78DB18FF-89E7-4c55-8CCA-950C48A948BE}";
constexpr const char kSecondEventName[] = "{77DB18FF-89E7-4c55-8CCA-950C48A948BE}";

typedef void (*ExitStep)();
ExitStep g_ExitSteps[kMaxExitSteps];
int g_ExitStepCount = 0;

void* g_FirstEvent = nullptr;
void* g_SecondEvent = nullptr;

void AtDetach(ExitStep step) {
  if (g_ExitStepCount < kMaxExitSteps) g_ExitSteps[g_ExitStepCount++] = step;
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
  AtDetach(PoolShutdown);

  ErrorRegistryStartup();
  AtDetach(ErrorRegistryCleanup);

  g_FirstEvent = xvplat::NamedEventCreate(kFirstEventName);
  AtDetach(CloseFirstEvent);
  g_SecondEvent = xvplat::NamedEventCreate(kSecondEventName);
  AtDetach(CloseSecondEvent);

  GlobalTablesLockStartup();
  AtDetach(GlobalTablesLockCleanup);
}

void LibraryDetach() {
  while (g_ExitStepCount > 0) g_ExitSteps[--g_ExitStepCount]();
}

}  // namespace xv

// The sequence runs from one constructor before any C++ static initialiser of the library, and
// the clean-up from one destructor after them. The hooks are the compiler's, not a system
// service, which is why they live here and not in the platform layer.
__attribute__((constructor(101))) static void XVLibraryLoad() { xv::LibraryAttach(); }

__attribute__((destructor(101))) static void XVLibraryUnload() { xv::LibraryDetach(); }
