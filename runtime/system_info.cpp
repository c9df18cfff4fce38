// The exported processor and system globals and the two routines that detect them at load.
#include "xvbase/system.h"

#include <cstring>

#include "platform/platform.h"
#include "runtime/cpu_detect.h"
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

// Feature bits of CPUID leaf 1 (edx) and of extended leaf 0x80000001 (edx).
constexpr int kFpuBit = 0;
constexpr int kCmovBit = 15;
constexpr int kMmxBit = 23;
constexpr int kSseBit = 25;
constexpr int kSse2Bit = 26;
constexpr int k3DNowExtBit = 30;
constexpr int k3DNowBit = 31;

// What the detection reports for processors it recognises by behaviour rather than by CPUID.
constexpr int32_t kFamily386 = 3;
constexpr int32_t kFamily486 = 4;
constexpr int32_t kModelNoDivisionFlags = 14;  // CPUID present, division leaves every flag clear
constexpr int32_t kModel486WithFlags = 15;     // no CPUID, division sets some arithmetic flag

bool Bit(uint32_t value, int bit) { return (value >> bit) & 1u; }

}  // namespace

const CpuProbes& PlatformCpuProbes() {
  static const CpuProbes probes = {xvplat::CpuFlagToggles, xvplat::Cpuid, xvplat::CpuDivisionFlags,
                                   xvplat::CpuFpuPresent, xvplat::CpuHasFlagsRegister};
  return probes;
}

void DetectCpu(const CpuProbes& probes, CpuInfo* info) {
  info->capabilities = 0;
  if (probes.flagToggles(kEflagsId)) {
    info->capabilities |= CPUCAP_CPUID;
    xvplat::CpuidRegisters regs;
    probes.cpuid(0, &regs);
    if (static_cast<int32_t>(regs.eax) > 0) {
      probes.cpuid(1, &regs);
      info->family = static_cast<int32_t>((regs.eax >> 8) & 0xF);
      info->model = static_cast<int32_t>((regs.eax >> 4) & 0xF);
      if (Bit(regs.edx, kFpuBit)) info->capabilities |= CPUCAP_FPU;
      if (Bit(regs.edx, kCmovBit)) info->capabilities |= CPUCAP_CMOV;
      if (Bit(regs.edx, kMmxBit)) info->capabilities |= CPUCAP_MMX;
      if (Bit(regs.edx, kSseBit)) info->capabilities |= CPUCAP_SSE | CPUCAP_MMXEXT;
      if (Bit(regs.edx, kSse2Bit)) info->capabilities |= CPUCAP_SSE2;
    }
    probes.cpuid(kExtendedBase, &regs);
    if (regs.eax > kExtendedBase) {
      probes.cpuid(kExtendedBase + 1, &regs);
      if (Bit(regs.edx, k3DNowBit)) info->capabilities |= CPUCAP_3DNOW;
      if (Bit(regs.edx, k3DNowExtBit)) info->capabilities |= CPUCAP_3DNOWEXT | CPUCAP_MMXEXT;
    }
    if (probes.divisionFlags() == kFlagsAllClear) info->model = kModelNoDivisionFlags;
    return;
  }
  if (probes.fpuPresent()) info->capabilities |= CPUCAP_FPU;
  // Not an x86 at all: the flag tests below would take it for a 386.
  if (!probes.hasFlagsRegister()) return;
  if (!probes.flagToggles(kEflagsAc)) {
    info->family = kFamily386;
    return;
  }
  if (probes.divisionFlags() == kFlagsAllClear) return;
  info->family = kFamily486;
  info->model = kModel486WithFlags;
}

void InitCpuInfo() {
  CpuInfo info = {cpu_family, cpu_model, 0};
  DetectCpu(PlatformCpuProbes(), &info);
  cpu_family = info.family;
  cpu_model = info.model;
  cpu_capabilities = info.capabilities;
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
