// The exported processor and system globals and the two routines that detect them at load.
#include "xvbase/system.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/startup.h"

int32_t cpu_family = 0;
int32_t cpu_model = 0;
int32_t cpu_capabilities = 0;
int32_t os_featuresFlags = 0;
OSVERSIONINFOA os_ver = {};
int32_t os_AllocationGranuality = 0x10000;

namespace xv {
namespace {

constexpr uint32_t kEflagsId = 0x200000;  // bit 21: CPUID can be executed
constexpr uint32_t kEflagsAc = 0x40000;   // bit 18: alignment check, missing before the 486
constexpr uint32_t kFlagsAllClear = 0x02;  // the flags byte with every arithmetic flag clear
constexpr uint32_t kExtendedBase = 0x80000000u;
constexpr int32_t kNtFeatures = 3;

bool Bit(uint32_t value, int bit) { return (value >> bit) & 1u; }

}  // namespace

void InitCpuInfo() {
  cpu_capabilities = 0;
  if (xvplat::CpuFlagToggles(kEflagsId)) {
    cpu_capabilities |= CPUCAP_CPUID;
    xvplat::CpuidRegisters regs;
    xvplat::Cpuid(0, &regs);
    if (static_cast<int32_t>(regs.eax) > 0) {
      xvplat::Cpuid(1, &regs);
      cpu_family = static_cast<int32_t>((regs.eax >> 8) & 0xF);
      cpu_model = static_cast<int32_t>((regs.eax >> 4) & 0xF);
      if (Bit(regs.edx, 0)) cpu_capabilities |= CPUCAP_FPU;
      if (Bit(regs.edx, 15)) cpu_capabilities |= CPUCAP_CMOV;
      if (Bit(regs.edx, 23)) cpu_capabilities |= CPUCAP_MMX;
      if (Bit(regs.edx, 25)) cpu_capabilities |= CPUCAP_SSE | CPUCAP_MMXEXT;
      if (Bit(regs.edx, 26)) cpu_capabilities |= CPUCAP_SSE2;
    }
    xvplat::Cpuid(kExtendedBase, &regs);
    if (regs.eax > kExtendedBase) {
      xvplat::Cpuid(kExtendedBase + 1, &regs);
      if (Bit(regs.edx, 31)) cpu_capabilities |= CPUCAP_3DNOW;
      if (Bit(regs.edx, 30)) cpu_capabilities |= CPUCAP_3DNOWEXT | CPUCAP_MMXEXT;
    }
    if (xvplat::CpuDivisionFlags() == kFlagsAllClear) cpu_model = 14;
    return;
  }
  if (xvplat::CpuFpuPresent()) cpu_capabilities |= CPUCAP_FPU;
  if (!xvplat::CpuFlagToggles(kEflagsAc)) {
    cpu_family = 3;
    return;
  }
  if (xvplat::CpuDivisionFlags() == kFlagsAllClear) return;
  cpu_family = 4;
  cpu_model = 15;
}

void InitOsInfo() {
  std::memset(&os_ver, 0, sizeof os_ver);
  os_ver.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  os_featuresFlags = 0;
  if (xvplat::QueryVersion(&os_ver) && os_ver.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    os_featuresFlags |= kNtFeatures;
  }
  os_AllocationGranuality = static_cast<int32_t>(xvplat::AllocationGranularity());
}

}  // namespace xv
