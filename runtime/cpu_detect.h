// Processor detection over a set of probes: the platform's at start-up, recorded register values
// in tests, so that every branch of the detection can be driven.
#ifndef XVBASE_RUNTIME_CPU_DETECT_H
#define XVBASE_RUNTIME_CPU_DETECT_H

#include <cstdint>

#include "platform/platform.h"

namespace xv {

struct CpuProbes {
  bool (*flagToggles)(uint32_t mask);
  void (*cpuid)(uint32_t leaf, xvplat::CpuidRegisters* registers);
  uint32_t (*divisionFlags)();
  bool (*fpuPresent)();
  bool (*hasFlagsRegister)();
};

struct CpuInfo {
  int32_t family;
  int32_t model;
  int32_t capabilities;
};

// The platform's own probes.
const CpuProbes& PlatformCpuProbes();

// Detects into `info`: capabilities start from 0, family and model keep the values passed in
// wherever the detection does not set them.
void DetectCpu(const CpuProbes& probes, CpuInfo* info);

}  // namespace xv

#endif
