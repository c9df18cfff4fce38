// Must not compile: the library's blocks are 8-byte aligned, so an allocator of a 32-byte
// aligned type is refused.
#include <vector>

#include "xvbase/std.h"

struct alignas(32) Wide {
  float lanes[8];
};

int main() {
  std::vector<Wide, xvbase::Allocator<Wide>> wides(4);
  return static_cast<int>(wides.size());
}
