// What the POSIX back end's own state does around a copy of the process: each part is held
// before the copy and released in the parent or put right in the child by the fork hooks.
#ifndef XVBASE_PLATFORM_POSIX_PROCESS_COPY_H
#define XVBASE_PLATFORM_POSIX_PROCESS_COPY_H

namespace xvplat {

// The guarded copies' handler installation (guarded_copy.cpp).
void GuardInstallHoldForCopy();
void GuardInstallRelease();
void GuardInstallResetInChild();

// The named events the process holds (event.cpp): the copy gets a lock of its own on each,
// taken before the fork.
void NamedEventsHoldForCopy();
void NamedEventsRelease();
void NamedEventsHoldAgainInChild();

}  // namespace xvplat

#endif
