// Processor probes for arm64: there is no flags register and no CPUID, so the detection reports
// the floating-point unit (part of every arm64 processor Linux runs on) and no family or model.
// Spinning waits with the yield hint; clearing is the C library's, which zeroes whole cache lines,
// and so is copying (no string instruction to stall).
#include <cstring>

#include "platform/cpu/spin_wait.h"
#include "platform/platform.h"

namespace xvplat {

bool CpuFlagToggles(uint32_t) { return false; }

void Cpuid(uint32_t, CpuidRegisters* registers) { *registers = CpuidRegisters{0, 0, 0, 0}; }

uint32_t CpuDivisionFlags() { return 0; }

bool CpuFpuPresent() { return true; }

bool CpuHasFlagsRegister() { return false; }

void CpuRelax() { __asm__ volatile("yield" ::: "memory"); }

void ClearBytes(void* target, size_t size) { std::memset(target, 0, size); }

void CopyBytes(void* to, const void* from, size_t size) { std::memcpy(to, from, size); }

void CopyBytesUncached(void* to, const void* from, size_t size) { std::memcpy(to, from, size); }

bool CopyStalls(uintptr_t, uintptr_t) { return false; }

}  // namespace xvplat
