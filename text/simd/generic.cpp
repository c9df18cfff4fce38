// The UTF-8 kernels of processors without vector kernels of their own: none, so the converters
// run their scalar loops.
#include "text/utf8_kernels.h"

namespace xv {
namespace {

const Utf8Kernels kScalar = {"scalar", nullptr, nullptr};

}  // namespace

const Utf8Kernels* Utf8KernelSets(int* count) {
  *count = 1;
  return &kScalar;
}

const Utf8Kernels& BestUtf8Kernels() { return kScalar; }

}  // namespace xv
