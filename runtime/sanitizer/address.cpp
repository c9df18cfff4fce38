// Sanitizer hooks for AddressSanitizer: pool poisoning through its manual poisoning interface.
// Remaps need nothing: the allocator never poisons the blocks it remaps.
#include <sanitizer/asan_interface.h>

#include "runtime/sanitizer_hooks.h"

namespace xv {

void PoisonPoolBytes(const void* address, size_t size) { __asan_poison_memory_region(address, size); }

void UnpoisonPoolBytes(const void* address, size_t size) { __asan_unpoison_memory_region(address, size); }

void RemapBegins() {}

void RemapEnds() {}

bool IsPoolBytePoisoned(const void* address) { return __asan_address_is_poisoned(address) != 0; }

bool PoolPoisoningEnabled() { return true; }

}  // namespace xv
