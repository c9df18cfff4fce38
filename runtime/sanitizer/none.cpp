// Sanitizer hooks for builds without a sanitizer that needs them: nothing to tell.
#include "runtime/sanitizer_hooks.h"

namespace xv {

void PoisonPoolBytes(const void*, size_t) {}

void UnpoisonPoolBytes(const void*, size_t) {}

void RemapBegins() {}

void RemapEnds() {}

bool IsPoolBytePoisoned(const void*) { return false; }

bool PoolPoisoningEnabled() { return false; }

}  // namespace xv
