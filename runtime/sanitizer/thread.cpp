// Sanitizer hooks for ThreadSanitizer. It does not see remaps: the pages of a block that a remap
// moved away keep the old owner's accesses in the shadow, and a later remap that places another
// thread's block there would look like a race with them. Releasing before every remap and
// acquiring after it orders the remaps as the kernel does.
#include <sanitizer/tsan_interface.h>

#include "runtime/sanitizer_hooks.h"

namespace xv {
namespace {
char g_RemapOrder;
}

void PoisonPoolBytes(const void*, size_t) {}

void UnpoisonPoolBytes(const void*, size_t) {}

void RemapBegins() { __tsan_release(&g_RemapOrder); }

void RemapEnds() { __tsan_acquire(&g_RemapOrder); }

bool IsPoolBytePoisoned(const void*) { return false; }

bool PoolPoisoningEnabled() { return false; }

}  // namespace xv
