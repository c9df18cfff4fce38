// How the library lives through its process's life: forks, the process's exit and unloading. The
// rules the allocator (and every other subsystem with shared state) must keep for them are here.
//
// Fork. A child is a copy of the process at one instant, with only the forking thread. So:
//  1. Every lock of the library is taken before the copy, in this fixed order, and released in
//     the parent or put right in the child (ProcessLifeStartup installs the hooks): the error
//     registry's, the pool registry's, the heap classes' arena's (its shards' in order), the
//     large-block cache's; the back end's own state last. Code may take them only in that order
//     (the registry may allocate; a trim gives chunks and runs back under the pool registry's
//     lock). A thread may try another shard's lock while holding none.
//  2. Shared state outside the pools is changed only under one of those locks, or by single atomic
//     operations that leave it consistent at every step (a chunk's list of remote frees).
//  3. A pool with an owner is changed without a lock by its owner alone, so the copy may catch it
//     in the middle of any operation. The copy holds a prefix, in program order, of the owner's
//     stores (a store to a page already copied stops the thread until the copy is done), so each
//     owner operation orders its stores with CopyOrder() such that every prefix is consistent:
//     a slot goes onto a free stack or list only after it is zeroed (where the path zeroes at
//     free) and its index or link is written; a chunk or run is linked in only once its own
//     fields are set; it is unlinked before it is given back; counts of live slots may only
//     overcount. A prefix may lose a slot, a chunk or a run to the copy, never hand one out twice.
//     Doubly linked lists cannot be kept so; the heap classes' run lists of a pool left behind
//     are rebuilt in the child from the segments, where every run names its owner.
//  4. In the child every pool with an owner, except the forking thread's, is left behind: the
//     threads that owned them do not exist there.
//
// Exit. Threads may go on running while the process exits, and call the library from thread-exit
// destructors and late exit handlers. The clean-up at the process's exit therefore gives back no
// memory and deletes no lock: pools, chunks, cached blocks and the error registry stay with the
// process, which the system reclaims; steps that are safe with threads running (the named events)
// still run, and the fork hooks and the guarded copies' fault handler stay. Only an unload
// (dlclose), after which no thread may call the library, runs the full clean-up.
//
// Thread exit. A thread's pool is handed over (left behind) by its exit notice. After that the
// thread's pool pointer is the handed-over pool, which has no chunks: later exit destructors of
// the thread are served by the shared path (OnSharedPathPool: a pool left behind, used under the
// pool registry's lock without taking it), pool slots and heap-class slots alike, and their frees
// are remote frees. The thread takes no pool again, so no pool is kept by a thread that will not
// hand it over. A thread whose exit cannot be watched is served the same way.
#ifndef XVBASE_RUNTIME_PROCESS_LIFE_H
#define XVBASE_RUNTIME_PROCESS_LIFE_H

#include <atomic>

namespace xv {

// Keeps the compiler from moving stores across it (no instruction): see rule 3 above.
inline void CopyOrder() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// Installs the fork hooks; the last start-up step.
void ProcessLifeStartup();
// Asked once by the clean-up at detach: true when it is the process's exit rather than an unload.
bool ProcessIsExiting();
// The unload: the fork hooks go quiet and the guarded copies' fault handler is removed.
void ProcessLifeUnload();

// What each subsystem does around a fork, in the order of rule 1. Hold takes the lock,
// ReleaseAfterCopy leaves it in the parent, ResetInChild puts the state right in the child.
void ErrorRegistryHoldForCopy();
void ErrorRegistryReleaseAfterCopy();
void ErrorRegistryResetInChild();
void PoolRegistryHoldForCopy();
void PoolRegistryReleaseAfterCopy();
void PoolRegistryResetInChild();
void HeapArenaHoldForCopy();
void HeapArenaReleaseAfterCopy();
// After PoolRegistryResetInChild: it relinks the runs of the pools that reset left behind.
void HeapArenaResetInChild();
void LargeBlockCacheHoldForCopy();
void LargeBlockCacheReleaseAfterCopy();
void LargeBlockCacheResetInChild();
// The assertion in progress on a thread the child does not have is over.
void TraceResetInChild();

}  // namespace xv

#endif
