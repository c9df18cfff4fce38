// Pool poisoning through AddressSanitizer's manual poisoning interface, and the leak checker's
// interface for the blocks the allocator keeps.
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include "runtime/pool_poison.h"

namespace xv {

void PoisonPoolBytes(const void* address, size_t size) { __asan_poison_memory_region(address, size); }

void UnpoisonPoolBytes(const void* address, size_t size) { __asan_unpoison_memory_region(address, size); }

void KeepFromLeakReports(const void* heapBlock) { __lsan_ignore_object(heapBlock); }

bool IsPoolBytePoisoned(const void* address) { return __asan_address_is_poisoned(address) != 0; }

bool PoolPoisoningEnabled() { return true; }

}  // namespace xv
