// A second module of a client program, built with hidden symbols: it makes error codes and
// container memory that the program then compares and frees.
#include <cstdint>
#include <system_error>
#include <vector>

#include "xvbase/std.h"

__attribute__((visibility("default"))) std::error_code ModuleErrorCode(int32_t result) {
  return xvbase::make_error_code(result);
}

__attribute__((visibility("default"))) std::vector<int, xvbase::Allocator<int>>* ModuleNumbers(int count) {
  auto* numbers = new std::vector<int, xvbase::Allocator<int>>();
  for (int i = 0; i < count; ++i) numbers->push_back(i);
  return numbers;
}
