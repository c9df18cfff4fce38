// Whether the tests run under a user-mode emulator (qemu-user, for a cross build): there the
// emulator, not the kernel, runs the program, so the few tests that need the kernel's or the
// processor's own behaviour skip, and programs the tests start get their settings through it.
#ifndef XVBASE_TESTS_SUPPORT_EMULATOR_H
#define XVBASE_TESTS_SUPPORT_EMULATOR_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The emulator's name, empty for native runs; CMake defines it from the cross build's emulator.
#ifndef XVTEST_EMULATOR
#define XVTEST_EMULATOR ""
#endif

namespace xvtest {

inline bool UnderEmulator() { return XVTEST_EMULATOR[0] != '\0'; }

// Preloads `library` into the programs this process starts. Under the emulator the variable goes
// to the emulated program only: the emulator itself is a program of the build machine, whose
// loader would refuse a library of the target.
inline void PreloadIntoChildren(const char* library) {
  if (UnderEmulator()) {
    setenv("QEMU_SET_ENV", (std::string("LD_PRELOAD=") + library).c_str(), 1);
  } else {
    setenv("LD_PRELOAD", library, 1);
  }
}

}  // namespace xvtest

// Skips the current test under the emulator, saying why.
#define XVTEST_SKIP_UNDER_EMULATOR(reason) \
  if (xvtest::UnderEmulator()) GTEST_SKIP() << "under " XVTEST_EMULATOR ": " << (reason)

#endif
