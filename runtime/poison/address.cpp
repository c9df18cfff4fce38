// Pool poisoning through AddressSanitizer's manual poisoning interface, and the leak checker's
// root regions for the memory the allocator maps itself.
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include "runtime/pool_poison.h"

namespace xv {

// Forwards each request to the sanitizer runtime, whose shadow memory holds the marks, so no state
// is kept here.
void PoisonPoolBytes(const void* address, size_t size) { __asan_poison_memory_region(address, size); }

void UnpoisonPoolBytes(const void* address, size_t size) { __asan_unpoison_memory_region(address, size); }

void ScanForLeaks(const void* area, size_t size) { __lsan_register_root_region(area, size); }

void StopScanningForLeaks(const void* area, size_t size) { __lsan_unregister_root_region(area, size); }

// The runtime answers with an int, 1 when poisoned, hence the comparison.
bool IsPoolBytePoisoned(const void* address) { return __asan_address_is_poisoned(address) != 0; }

bool PoolPoisoningEnabled() { return true; }

}  // namespace xv
