// Error codes and pool memory that cross modules: the category is one object for the program and
// a module built with hidden symbols, and memory one module's allocator took the other gives back.
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "xvbase.h"
#include "xvbase/std.h"

std::error_code ModuleErrorCode(int32_t result);
std::vector<int, xvbase::Allocator<int>>* ModuleNumbers(int count);

namespace {

int g_Failures = 0;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "std interop: %s\n", what);
    ++g_Failures;
  }
}

}  // namespace

int main() {
  std::error_code there = ModuleErrorCode(XVIO_E_SEEK_POS);
  Check(&there.category() == &xvbase::result_category(), "the module sees another category object");
  Check(there == xvbase::make_error_code(XVIO_E_SEEK_POS), "codes from two modules differ");
  Check(there.message() == "Invalid seek pos", "the module's code has another message");
  Check(ModuleErrorCode(RC_FROM_SYSTEM(ENOENT)) == std::errc::no_such_file_or_directory,
        "a system code from the module does not compare with std::errc");
  Check(!ModuleErrorCode(0), "success from the module is an error");

  std::vector<int, xvbase::Allocator<int>>* numbers = ModuleNumbers(5000);
  numbers->resize(20000, 7);  // grown here, in the other module
  Check(numbers->at(4999) == 4999 && numbers->back() == 7, "the module's vector lost its contents");
  delete numbers;

  if (g_Failures != 0) return 1;
  std::puts("std interop: ok");
  return 0;
}
