// The library's start-up sequence and its exit list, and the hooks each subsystem gives it.
#ifndef XVBASE_RUNTIME_STARTUP_H
#define XVBASE_RUNTIME_STARTUP_H

namespace xv {

// Runs the five start-up steps in their fixed order; each registers its clean-up.
void LibraryAttach();
// Runs the registered clean-up steps last-in first-out.
void LibraryDetach();

// Processor and system detection into the exported globals.
void InitCpuInfo();
void InitOsInfo();

// Subsystem steps called by the sequence.
void PoolStartup();
void PoolShutdown();
void ErrorRegistryStartup();
void ErrorRegistryCleanup();
void GlobalTablesLockStartup();
void GlobalTablesLockCleanup();

}  // namespace xv

#endif
