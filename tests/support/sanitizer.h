// Whether the tests were built with a sanitizer runtime (AddressSanitizer, ThreadSanitizer): its
// own allocator serves every malloc of the process, so the tests that depend on what the C
// library's allocator does across fork can tell when it is not there.
#ifndef XVBASE_TESTS_SUPPORT_SANITIZER_H
#define XVBASE_TESTS_SUPPORT_SANITIZER_H

// The sanitizers' names as CMake got them (XVBASE_SANITIZE), empty for plain builds.
#ifndef XVTEST_SANITIZER
#define XVTEST_SANITIZER ""
#endif

namespace xvtest {

inline bool UnderSanitizer() { return XVTEST_SANITIZER[0] != '\0'; }

}  // namespace xvtest

#endif  // XVBASE_TESTS_SUPPORT_SANITIZER_H
