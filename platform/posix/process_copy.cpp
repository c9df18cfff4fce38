// The hooks around fork on POSIX: pthread_atfork, registered once at load. The C library forgets
// a library's fork handlers when it unloads that library; the stored hooks are cleared at unload
// as well, so that the handlers do nothing on a system that would keep them.
#include <pthread.h>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/process_copy.h"

namespace xvplat {
namespace {

struct CopyHooks {
  void (*before)();
  void (*afterInParent)();
  void (*afterInChild)();
};

// Written at load and unload only, when no other thread can be forking in the library.
CopyHooks g_Hooks = {nullptr, nullptr, nullptr};
bool g_Registered = false;

// The library's locks are taken before the back end's, and put right after them.
void BeforeFork() {
  if (g_Hooks.before == nullptr) return;
  g_Hooks.before();
  GuardInstallHoldForCopy();
  NamedEventsHoldForCopy();
}

void AfterForkInParent() {
  if (g_Hooks.afterInParent == nullptr) return;
  NamedEventsRelease();
  GuardInstallRelease();
  g_Hooks.afterInParent();
}

void AfterForkInChild() {
  if (g_Hooks.afterInChild == nullptr) return;
  NamedEventsHoldAgainInChild();
  GuardInstallResetInChild();
  g_Hooks.afterInChild();
}

}  // namespace

bool ProcessCopyHooksInstall(void (*before)(), void (*afterInParent)(), void (*afterInChild)()) {
  if (!g_Registered) {
    int error = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
    if (error != 0) return Fail(error);
    g_Registered = true;
  }
  g_Hooks = CopyHooks{before, afterInParent, afterInChild};
  return true;
}

void ProcessCopyHooksRemove() { g_Hooks = CopyHooks{nullptr, nullptr, nullptr}; }

}  // namespace xvplat
