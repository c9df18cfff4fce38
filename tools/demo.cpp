// A short tour of the library: the detected system, the allocator, the error texts and a trace line.
#include <cstdio>
#include <cstring>

#include "xvbase.h"

// Exercises the library in a fixed order and prints what comes back: the detected processor and
// system, four blocks that are filled, doubled and freed, and four result codes split into
// severity, facility and message. The demo facility is registered before its code is formatted,
// and standard output is flushed before the trace line so that the two streams keep their order.
// If the first allocation for a block fails, the program ends with status 1.
int main() {
  std::printf("processor: family %d, model %d, capabilities 0x%03X\n", cpu_family, cpu_model,
              static_cast<unsigned>(cpu_capabilities));
  std::printf("system: %s %u.%u.%u, features %d, allocation granularity %d\n", os_ver.szCSDVersion,
              os_ver.dwMajorVersion, os_ver.dwMinorVersion, os_ver.dwBuildNumber, os_featuresFlags,
              os_AllocationGranuality);

  const uint32_t sizes[] = {16, 1024, 4000, 100000};
  for (uint32_t size : sizes) {
    unsigned char* block = static_cast<unsigned char*>(MKallocI(size, MKA_AUTO));
    if (block == nullptr) return 1;
    const unsigned char pattern[] = {'x', 'v'};
    MKPatternFillMemory(block, size, pattern, sizeof pattern);
    block = static_cast<unsigned char*>(MKreallocI(block, size * 2, MKA_KEEP));
    // The precision in %.6s stops the read after six bytes, so the block needs no terminating
    // zero; even the smallest holds 16 bytes.
    std::printf("block of %u grown to %u: starts \"%.6s\"\n", size, size * 2, block);
    MKfree(block);
  }

  static const XV_ECodeDescription demoTable[] = {{1, "Demo code one"}};
  RegisterFacilityErrorInfo(400, demoTable, 1, "Demo facility");
  const int32_t codes[] = {XVMakeResult(SEV_FAILURE, FAC_IO, ERR_OUT_OF_MEMORY),
                           XVMakeResult(SEV_ERROR, FAC_FRAME_BUFFER, ERR_FB_RECT_INTERSECTS),
                           XVMakeResult(SEV_WARNING, 400, 1), RC_FROM_SYSTEM(2)};
  for (int32_t code : codes) {
    char severity[16], facility[64], message[256];
    FormatError(code, ERRLOOKUP_SEVERITY, severity, sizeof severity);
    FormatError(code, ERRLOOKUP_FACILITY, facility, sizeof facility);
    FormatError(code, ERRLOOKUP_MESSAGE, message, sizeof message);
    std::printf("0x%08X  %-8s %-18s %s\n", static_cast<unsigned>(code), severity, facility, message);
  }

  // Trace lines go to standard error unless a display function takes them.
  std::fflush(stdout);
  Util_Trace("demo.cpp", __LINE__, REPORT_S, "tour finished: %d codes formatted", 4);
  return 0;
}
