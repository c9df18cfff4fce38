// Pool poisoning for builds without AddressSanitizer: nothing to mark.
#include "runtime/pool_poison.h"

namespace xv {

void PoisonPoolBytes(const void*, size_t) {}

void UnpoisonPoolBytes(const void*, size_t) {}

void ScanForLeaks(const void*, size_t) {}

void StopScanningForLeaks(const void*, size_t) {}

bool IsPoolBytePoisoned(const void*) { return false; }

bool PoolPoisoningEnabled() { return false; }

}  // namespace xv
