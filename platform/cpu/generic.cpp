// Processor probes for processors other than x86 and arm64: none of the x86 registers exist, so
// the detection reports nothing (the floating-point unit is not known to be there); clearing and
// copying are the C library's.
#include <cstring>

#include "platform/cpu/spin_wait.h"
#include "platform/platform.h"

namespace xvplat {

bool CpuFlagToggles(uint32_t) { return false; }

void Cpuid(uint32_t, CpuidRegisters* registers) { *registers = CpuidRegisters{0, 0, 0, 0}; }

uint32_t CpuDivisionFlags() { return 0; }

bool CpuFpuPresent() { return false; }

void CpuRelax() {}

bool CpuHasFlagsRegister() { return false; }

void ClearBytes(void* target, size_t size) { std::memset(target, 0, size); }

void CopyBytes(void* to, const void* from, size_t size) { std::memcpy(to, from, size); }

void CopyBytesUncached(void* to, const void* from, size_t size) { std::memcpy(to, from, size); }

bool CopyStalls(uintptr_t, uintptr_t) { return false; }

}  // namespace xvplat
