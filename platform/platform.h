// The platform layer's contract: every operating-system service the library uses, named after
// what the library needs. One back end implements it (platform/posix/ now), chosen in CMake.
//
// Error convention, the same for every service: a call that can fail returns false (or null, or
// the value its contract names) and records the system error number of the failure (errno
// values) in the calling thread's last error at the moment it fails; read it with LastError().
// Nothing but a failing service and SetLastError writes the last error: a service that succeeds
// leaves it as it was, and so do the C library, the allocator's successful calls and errno,
// which is not the last error. So the number stays until the thread's next failure, and the
// caller may close, free or convert first; the library turns it into a result code with
// RC_FROM_SYSTEM (xv::LastSystemResult in errors/system_result.h). Code outside the layer that
// fails the way a system service does (the code-page conversion, the allocator when it runs out)
// records its number with SetLastError, as the services do. Services that cannot fail say so. No
// service throws.
#ifndef XVBASE_PLATFORM_PLATFORM_H
#define XVBASE_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "xvbase/wintypes.h"

namespace xvplat {

// ---- Last error ---------------------------------------------------------------------------

// The calling thread's last error: the system error number (errno values) of its latest failed
// service or SetLastError; 0 before either. Cannot fail.
int32_t LastError();
void SetLastError(int32_t error);

// The C library's text for a system error number, copied into buffer (terminated) when it fits.
// Returns the text's length without the zero, or 0 when there is no text or it does not fit.
size_t SystemErrorText(int32_t error, char* buffer, size_t size);

// ---- Locks ----------------------------------------------------------------------------------

// A recursive lock over a CRITICAL_SECTION record. LockEnter spins up to the record's spin count
// and then sleeps; no system call is made while the lock is free. LockTryEnter never waits and
// returns true when the lock is now held by the caller (also when it already was). Every entry
// is matched by one LockLeave on the same thread. A zeroed record behaves as a lock with spin
// count 0. None of these can fail.
void LockInit(CRITICAL_SECTION* lock, uint32_t spinCount);
void LockDelete(CRITICAL_SECTION* lock);
void LockEnter(CRITICAL_SECTION* lock);
bool LockTryEnter(CRITICAL_SECTION* lock);
void LockLeave(CRITICAL_SECTION* lock);

// ---- Thread exit ----------------------------------------------------------------------------

// One notice on each thread's way out, for per-thread state that must outlive no thread.
// ThreadExitNoticeInstall names the function to call, once, before any thread asks for it; it
// fails (false) only when the system has no room for it. ThreadExitNoticeRequest asks for the
// call on the calling thread's exit with a non-null value (a later request replaces the value);
// false when the system cannot record it. The call comes after the thread's own code has
// finished, on that thread, and may request again (it is then called again, a few times at the
// most). ThreadExitNoticeRemove stops the calls of threads that have not started exiting yet; it
// runs at unload, after which the function may be gone.
bool ThreadExitNoticeInstall(void (*onExit)(void* value));
bool ThreadExitNoticeRequest(void* value);
void ThreadExitNoticeRemove();

// A memory barrier in every thread of the process: when ProcessBarrier returns true, each other
// thread has, between the call's start and its return, passed a point before which all its
// memory accesses are visible to the caller and after which it sees all the caller's accesses
// made before the call. So a thread that stores a flag and then, with only a compiler barrier,
// loads another, and a caller that stores the other and then loads the flag after this call,
// cannot both miss each other's store. False when the system cannot do it (the caller must not
// rely on it then); it does not record an error.
bool ProcessBarrier();

// ---- Copies of the process ------------------------------------------------------------------

// Hooks around a copy of the process that goes on running the same program (fork): `before` runs
// in the copying thread just before the copy, `afterInParent` in that thread right after it, and
// `afterInChild` in the copy, whose only thread is the copying one. The library takes its locks
// in `before` and puts them right in the other two, so that a copy never inherits a lock held by
// a thread it does not have. Copies made to run another program at once (posix_spawn, and so
// system) run none of them. The back end keeps its own state right across a copy as well (the
// guarded copies' handler, the named events: the copy holds them too). Install once, at load;
// false when the system has no room for the hooks. ProcessCopyHooksRemove runs at unload: from
// then on the hooks do nothing, also where the system cannot forget them.
bool ProcessCopyHooksInstall(void (*before)(), void (*afterInParent)(), void (*afterInChild)());
void ProcessCopyHooksRemove();

// ---- Process exit ---------------------------------------------------------------------------

// Asked by the library's clean-up: true when it runs as part of the process's exit (exit, or main
// returning), false when it runs because the library is being unloaded (dlclose, also a dlclose
// made while the process exits, from an exit handler). Reads the calling thread's own stack, so
// it is meant for that one question at detach, not for frequent use. Cannot fail: a stack that
// cannot be read gives false.
bool CleanUpIsProcessExit();

// ---- Memory ---------------------------------------------------------------------------------

// General heap: zero-filled blocks; a resize keeps the first min(old, new) bytes, zero-fills
// growth and may move the block; null on failure with the old block intact.
void* HeapAllocZeroed(size_t size);
// A zero-filled heap block whose address is a multiple of `alignment` (a power of two, at most
// the page size), released with HeapRelease; it is never resized.
void* HeapAllocZeroedAligned(size_t size, size_t alignment);
void* HeapResizeZeroed(void* block, size_t oldSize, size_t newSize);
void HeapRelease(void* block);

// Local memory: the same contract as the heap, kept apart because callers name it apart.
void* LocalAllocZeroed(size_t size);
void* LocalResizeZeroed(void* block, size_t oldSize, size_t newSize);
void LocalRelease(void* block);

// Committed virtual memory, zero-filled; the system rounds sizes up to whole pages. Areas of
// kHugePageBytes and more are backed by huge pages where the system allows it (a page fault per
// 2 MiB instead of per 4 KiB, for blocks that are written whole).
// VirtualResize keeps the first min(old, new) bytes, zero-fills growth and may move the area;
// null on failure with the old area intact. VirtualRelease needs the size the area now has.
constexpr size_t kHugePageBytes = 2u * 1024 * 1024;
void* VirtualCommit(size_t size);
// Committed virtual memory, zero-filled, at a multiple of `alignment` (a power of two and a
// multiple of the page size), in small pages only: for areas that are used a piece at a time.
// Released with VirtualRelease. Areas as large as their alignment may come from a reservation
// made for several of them at once.
void* VirtualCommitAligned(size_t size, size_t alignment);
void* VirtualResize(void* area, size_t oldSize, size_t newSize);
void VirtualRelease(void* area, size_t size);
// Gives the memory behind whole pages of a committed area back to the system and keeps the area:
// its bytes read as zero afterwards and are backed again, zero-filled, as they are touched.
// Cannot fail (where the system refuses, the bytes are cleared instead).
void VirtualDiscard(void* area, size_t size);

// ---- System information ---------------------------------------------------------------------

// Fills the version record (platform id VER_PLATFORM_WIN32_NT, the kernel's release numbers);
// false leaves the record untouched.
bool QueryVersion(OSVERSIONINFOA* version);
// Granularity of mapping offsets and of mapped-file growth: 65536, a multiple of every page size.
uint32_t AllocationGranularity();
uint32_t ProcessId();
// Milliseconds on a clock that never goes back, from an arbitrary start, to a few milliseconds'
// resolution. Cannot fail.
uint64_t MonotonicMilliseconds();

// ---- Processor ------------------------------------------------------------------------------

struct CpuidRegisters {
  uint32_t eax, ebx, ecx, edx;
};
// True on x86, whose flags register the detection probes. Other processors have none (nor
// CPUID): the detection then reports only the floating-point unit, and no family or model.
bool CpuHasFlagsRegister();
// True when bit `mask` of the flags register can be toggled (and restores the register).
// Processors without such a register report false.
bool CpuFlagToggles(uint32_t mask);
void Cpuid(uint32_t leaf, CpuidRegisters* registers);
// The arithmetic-flags byte after clearing the flags and dividing 5 by 2 (8-bit unsigned).
uint32_t CpuDivisionFlags();
// True when the floating-point unit answers the status-word probe.
bool CpuFpuPresent();
// Sets `size` bytes at `target` to zero, as memset does. Areas that fit a core's own cache are
// cleared with the widest vector stores the processor offers, which some processors run faster
// than the string instruction the C library picks for such sizes. Cannot fail.
void ClearBytes(void* target, size_t size);
// Copies `size` bytes between areas that do not overlap, as memcpy does. The string instruction
// the C library copies a few KiB to about a MiB with runs at a tenth of its speed on some
// processors when the destination lies a few bytes past the source modulo the page (a buffer 16
// bytes into a page, read from a file's page-aligned data); such copies go in pieces too short
// for it. Cannot fail.
void CopyBytes(void* to, const void* from, size_t size);
// Copies as CopyBytes does, for a destination the caller will not read back soon (a band written
// back into a file's mapped pages): areas of a MiB or more are stored past the caches, which
// spares the read of every destination line a cached store costs and leaves the caller's data in
// the caches. Cannot fail.
void CopyBytesUncached(void* to, const void* from, size_t size);
// True when a copy to `to` from `from` (addresses, or file offsets standing for page-cache
// addresses) would meet that stall: the kernel's copies between a caller's buffer and a file's
// pages stall alike, and a transfer is faster through a buffer placed as the file's pages are.
bool CopyStalls(uintptr_t to, uintptr_t from);

// ---- Named events ---------------------------------------------------------------------------

// A named object that exists exactly while some process holds it open. Create opens the object
// of that name, making it when no process holds one. Close of a null handle does nothing. Names
// are shared by the processes of one user that see the same runtime folder (XDG_RUNTIME_DIR).
void* NamedEventCreate(const char* name);
void NamedEventClose(void* event);

// ---- Diagnostics ----------------------------------------------------------------------------

// Sends a text to the debugger output (standard error here; a text without a line end gets one).
// Cannot fail.
void DebugOutput(const char* text);
// Reads the assertion-log setting (the path of the log file) into buffer; false when not set.
bool ReadAssertLogSetting(char* buffer, size_t size);
// Appends bytes to the named file, creating it when needed. False on any failure.
bool AppendToFile(const char* path, const char* bytes, size_t length);

enum class AssertChoice { Abort, Retry, Ignore };
// Offers the three answers of an assertion report to the developer; without a terminal to ask
// on, the answer is Retry.
AssertChoice AskAssertChoice(const char* message, const char* caption);
// Shows an informational text to the developer and waits for acknowledgement where it can.
void ShowDeveloperMessage(const char* message, const char* caption);
// Stops in the debugger (raises the breakpoint signal).
void DebugBreak();

// ---- Files ----------------------------------------------------------------------------------

// An open file. Paths are UTF-8 bytes with '/' as separator.
struct File;

// Opens or creates a file the way CreateFile does: desiredAccess is GENERIC_READ and/or
// GENERIC_WRITE; creationDisposition one of CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING,
// OPEN_ALWAYS, TRUNCATE_EXISTING (which needs GENERIC_WRITE); flags may hold
// FILE_FLAG_DELETE_ON_CLOSE (the name is removed when this handle closes, as long as it still
// names this file). New files get mode 0666 filtered by the umask. Share modes are accepted but
// not enforced: nothing stops another process from opening the file. A directory cannot be
// opened. Null on failure.
File* FileOpen(const char* path, uint32_t desiredAccess, uint32_t shareMode, uint32_t creationDisposition,
               uint32_t flagsAndAttributes);
// FileOpen, except that a symbolic link as the name's last part is refused with ELOOP: neither the
// link nor its target is opened, created, cut or removed. Links among the folders before it are
// followed, as they are the caller's way to the folder.
File* FileOpenNoFollow(const char* path, uint32_t desiredAccess, uint32_t creationDisposition,
                       uint32_t flagsAndAttributes);
// Closes the file (null does nothing); a delete-on-close file's name is removed first.
void FileClose(File* file);
// Positioned transfers that run to completion: *done receives the bytes moved, which is less than
// size only at the end of the file (reads) or on failure.
bool FileReadAt(File* file, uint64_t offset, void* buffer, uint32_t size, uint32_t* done);
bool FileWriteAt(File* file, uint64_t offset, const void* buffer, uint32_t size, uint32_t* done);
// Copies `size` bytes at fromOffset of one file to toOffset of another (or of the same file,
// ranges apart) inside the system, without passing them through the caller's memory. *done
// receives the bytes copied, which is less than size only at the end of `from` or on failure.
// A failure with EXDEV means only that the system cannot copy between these files: copy through
// memory instead.
bool FileCopyRange(File* from, uint64_t fromOffset, File* to, uint64_t toOffset, uint32_t size, uint32_t* done);
// The file's length. Asks nothing else of the file, so its times stay as cheap to keep as for
// writes alone.
bool FileGetSize(File* file, uint64_t* size);
// Cuts or extends the file (extension reads as zeros).
bool FileSetSize(File* file, uint64_t size);
// Writes the file's data through to the device.
bool FileFlush(File* file);
// Renames a file; fails with EEXIST when `to` exists and replaceExisting is false.
bool FileMove(const char* from, const char* to, bool replaceExisting);

// The folder for temporary files (TMPDIR, else /tmp), with a trailing '/'. Returns its length, or
// 0 when it does not fit.
size_t TempFolder(char* buffer, size_t size);
// Creates a new empty file with a unique name "<folder>/<prefix><unique>.tmp" (prefix: its first
// three characters) exclusively, with mode 0600, stores its path and hands the file over open for
// reading and writing with delete-on-close. No other process can have made or replaced that file
// in between: the name is chosen by the exclusive create itself, and no one can put another file
// or a link at the name between creating and opening it. Null on failure, with no file left
// behind.
File* CreateTempFile(const char* folder, const char* prefix, char* path, size_t size);

// ---- File mappings --------------------------------------------------------------------------

// A file mapping object: an open file together with the length its views may cover. Creating a
// writable one lengthens a shorter file to `length`, reserving the space where the file system
// can, so that a full disk fails here and not in a later store through a view. A read-only one
// cannot reach past the end of the file. A length of 0 fails with EINVAL. The file must stay
// open while the mapping exists; closing the mapping leaves the file and existing views alone.
struct FileMapping;
FileMapping* MappingCreate(File* file, uint64_t length, bool writable);
void MappingClose(FileMapping* mapping);
// A view of [offset, offset + length) of the mapping's file, writable when the mapping is (which
// needs the file opened for writing). The offset is a multiple of AllocationGranularity() and the
// range lies within the mapping's length (EINVAL otherwise). prefault asks the system to read the
// pages in at once. Null on failure.
void* MappingView(FileMapping* mapping, uint64_t offset, size_t length, bool prefault);
// A view of [offset, offset + length) of the mapping's file that may reach past the mapping's
// length and the file's end, writable when the mapping is, so that one view can serve a file
// that grows. Touching a page that lies past the file's end raises a fault: use only the part
// that the file covers. The offset is a multiple of AllocationGranularity() (EINVAL otherwise).
// The view stays a view of the same file when the mapping object is replaced. Unmapped with
// UnmapView. Null on failure.
void* MappingWideView(FileMapping* mapping, uint64_t offset, size_t length);
// Unmaps a view of either kind, `length` being the length it was mapped with; null does nothing.
void UnmapView(void* view, size_t length);

// ---- Strided file transfers ------------------------------------------------------------------

// Moves `rows` rows of rowBytes bytes between the file and memory: row i lies at file offset
// offset + i * fileStride (fileStride >= rowBytes) and at buffer + i * pitch, with as few system
// calls as the system allows. The file bytes between rows are not read into the buffer. A write
// may fill those gaps with zeros (never past the last row's bytes), so use it only where the gaps
// hold zeros or nothing. A read that meets the end of the file leaves the rest of the rows as
// they were and succeeds. False on failure.
bool FileReadRows(File* file, uint64_t offset, uint32_t fileStride, unsigned char* buffer, int64_t pitch,
                  uint32_t rowBytes, uint32_t rows);
bool FileWriteRows(File* file, uint64_t offset, uint32_t fileStride, const unsigned char* buffer, int64_t pitch,
                   uint32_t rowBytes, uint32_t rows);

// ---- Guarded copies -------------------------------------------------------------------------

// Copies `size` bytes between non-overlapping buffers under a guard against access faults: a
// fault raised by the copy itself (a mapped file cut short under a view, an unmapped or
// read-only buffer) stops it, and the call returns false with EFAULT; part of the bytes may have
// been copied. The guard belongs to the calling thread and nests. The back end installs its fault
// handler once, at the first guarded copy of the process; faults outside guarded copies go on to
// the handling that was in place before (the application's handler, ignoring, or the default
// action). A handler that the application installs later must pass faults it does not own on to
// its predecessor, or the guard stops working.
bool GuardedCopy(void* to, const void* from, size_t size);
// GuardedCopy with CopyBytesUncached's stores, for a destination not read back soon.
bool GuardedCopyUncached(void* to, const void* from, size_t size);
// Removes the guard's fault handler at unload and puts back the handling it replaced, unless
// someone has replaced the guard's handler since (that one stays: it may chain to whatever it
// found). A later guarded copy installs the handler again. Cannot fail.
void GuardedCopyRemoveHandler();

// ---- Modules --------------------------------------------------------------------------------

// A module handle is the address at which the module's file is mapped; null names the executable,
// and so does the executable's own handle.

// The path of the file a module was loaded from (null: the executable), copied terminated into
// buffer. Returns the path's length, or 0 when unknown or when it does not fit.
size_t ModuleFileName(HINSTANCE module, char* buffer, size_t size);
// The handle of the module whose mapped file holds `address`; null when no module holds it.
HINSTANCE ModuleOfAddress(const void* address);
// Loads the shared library at `path` (a name without '/' is searched the system's way) with all
// its symbols bound, and returns its handle. Loading a loaded library again only counts a use.
// Null on failure.
HINSTANCE ModuleLoad(const char* path);
// Gives back one use of a library that ModuleLoad returned; false for other handles.
bool ModuleRelease(HINSTANCE module);
// The address of an exported symbol of a loaded module (null: the executable), or null.
void* ModuleSymbol(HINSTANCE module, const char* name);

}  // namespace xvplat

#endif
