// The fuzz targets' assertion: names the broken property and aborts, which libFuzzer reports
// as a crash with the input that caused it.
#ifndef XVBASE_FUZZ_CHECK_H
#define XVBASE_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : FuzzCheckFailed(#condition, __FILE__, __LINE__))

#endif
