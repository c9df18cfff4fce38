// The fuzz targets' assertion, which names the broken property and aborts (libFuzzer reports it
// as a crash with the input that caused it), and the entry of the model-checking targets.
#ifndef XVBASE_FUZZ_CHECK_H
#define XVBASE_FUZZ_CHECK_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : FuzzCheckFailed(#condition, __FILE__, __LINE__))

// The body of a model-checking target's entry point: a checker over the input, run when the
// object under test could be set up.
template <class Checker>
int RunModelChecker(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider input(bytes, size);
  Checker checker(input);
  if (checker.Open()) checker.Run();
  return 0;
}

#endif
