// Block tracking for builds whose memory checker needs no announcements (AddressSanitizer sees
// the pool through poisoning) or that have no checker: nothing is tracked.
#include "runtime/pool_poison.h"

namespace xv {

bool BlockTrackingEnabled() { return false; }

void TrackBlockHandedOut(const void*, size_t, const void*, const void*) {}

void TrackBlockResized(const void*, size_t, size_t, const void*) {}

void TrackBlockTakenBack(const void*) {}

void TrackAllocatorWorkBegins() {}

void TrackAllocatorWorkEnds() {}

}  // namespace xv
