// What the processor back end gives the other back ends: the hint inside spin loops, which the
// POSIX lock spins with. platform/cpu/<processor>.cpp, chosen in CMake, defines it.
#ifndef XVBASE_PLATFORM_CPU_SPIN_WAIT_H
#define XVBASE_PLATFORM_CPU_SPIN_WAIT_H

namespace xvplat {

// Tells the processor that the thread is waiting for another. Cannot fail.
void CpuRelax();

}  // namespace xvplat

#endif
