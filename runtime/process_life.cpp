// The library through its process's life: the fork hooks that hold every lock across a copy of
// the process, and the answer to whether the clean-up at detach is the process's exit.
#include "runtime/process_life.h"

#include "platform/platform.h"

namespace xv {
namespace {

void BeforeCopy() {
  ErrorRegistryHoldForCopy();
  PoolRegistryHoldForCopy();
  HeapArenaHoldForCopy();
  LargeBlockCacheHoldForCopy();
}

void AfterCopyInParent() {
  LargeBlockCacheReleaseAfterCopy();
  HeapArenaReleaseAfterCopy();
  PoolRegistryReleaseAfterCopy();
  ErrorRegistryReleaseAfterCopy();
}

void AfterCopyInChild() {
  LargeBlockCacheResetInChild();
  PoolRegistryResetInChild();
  HeapArenaResetInChild();
  ErrorRegistryResetInChild();
  TraceResetInChild();
}

}  // namespace

// Cannot fail the load: without the hooks a fork may copy a held lock, as before.
void ProcessLifeStartup() { xvplat::ProcessCopyHooksInstall(BeforeCopy, AfterCopyInParent, AfterCopyInChild); }

bool ProcessIsExiting() { return xvplat::CleanUpIsProcessExit(); }

void ProcessLifeUnload() {
  xvplat::ProcessCopyHooksRemove();
  xvplat::GuardedCopyRemoveHandler();
}

}  // namespace xv
