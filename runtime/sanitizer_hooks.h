// What the allocator tells a sanitizer about memory it manages behind the sanitizer's back. CMake
// builds one implementation: runtime/sanitizer/address.cpp for AddressSanitizer builds,
// runtime/sanitizer/thread.cpp for ThreadSanitizer builds, runtime/sanitizer/none.cpp (no-ops)
// otherwise.
#ifndef XVBASE_RUNTIME_SANITIZER_HOOKS_H
#define XVBASE_RUNTIME_SANITIZER_HOOKS_H

#include <cstddef>

namespace xv {

// Pool bytes that no caller may touch (free slots, slot prefixes, the padding between slots) are
// poisoned, so that an access is reported like one to freed or overflowed heap memory.
// Poisoning works on 8-byte granules: a region that ends inside a granule leaves that granule's
// last bytes as they were, so callers poison up to an 8-aligned end (the next slot's data).
void PoisonPoolBytes(const void* address, size_t size);
void UnpoisonPoolBytes(const void* address, size_t size);

// Bracket a remap of virtual memory. The system may move the pages to addresses that another
// thread's block left by an earlier remap, which a thread sanitizer does not see; the bracket
// orders every remap after the earlier ones, as the kernel does.
void RemapBegins();
void RemapEnds();

// For tests: whether a byte is poisoned now (always false without poisoning), and whether this
// build poisons at all.
bool IsPoolBytePoisoned(const void* address);
bool PoolPoisoningEnabled();

}  // namespace xv

#endif
