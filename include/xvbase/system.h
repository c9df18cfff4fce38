/// @file
/// Processor and operating-system facts detected once when the library loads.
#ifndef XVBASE_SYSTEM_H
#define XVBASE_SYSTEM_H

#include <cstdint>

#include "xvbase/export.h"
#include "xvbase/wintypes.h"

/// @name Bits of cpu_capabilities
/// @{
constexpr int32_t CPUCAP_CPUID = 0x001;     ///< the processor has the CPUID instruction
constexpr int32_t CPUCAP_FPU = 0x002;       ///< floating-point unit
constexpr int32_t CPUCAP_MMX = 0x004;       ///< MMX
constexpr int32_t CPUCAP_MMXEXT = 0x008;    ///< the integer SIMD extensions that SSE and extended 3DNow! imply
constexpr int32_t CPUCAP_SSE = 0x010;       ///< SSE
constexpr int32_t CPUCAP_SSE2 = 0x020;      ///< SSE2
constexpr int32_t CPUCAP_3DNOW = 0x040;     ///< 3DNow!
constexpr int32_t CPUCAP_3DNOWEXT = 0x080;  ///< extended 3DNow!
constexpr int32_t CPUCAP_CMOV = 0x100;      ///< conditional move
/// @}

extern "C" {
// Processors without CPUID or the x86 flags register (arm64) report no family and no model (0)
// and, of the capabilities, only CPUCAP_FPU where the floating-point unit is always there
// (every arm64 processor).
XVBASE_API extern int32_t cpu_family;        ///< base family field of CPUID leaf 1; 0 without CPUID
XVBASE_API extern int32_t cpu_model;         ///< base model field of CPUID leaf 1; 0 without CPUID
XVBASE_API extern int32_t cpu_capabilities;  ///< CPUCAP_* bits (arm64: CPUCAP_FPU only)
XVBASE_API extern int32_t os_featuresFlags;  ///< 3 on the NT-class platform, else 0
XVBASE_API extern OSVERSIONINFOA os_ver;     ///< the system's version record
XVBASE_API extern int32_t os_AllocationGranuality;  ///< granularity of mapping offsets (65536)
}

#endif
