// The error registry with each of its allocations failing in turn: registration still returns 0
// and, since growth falls back from reallocation to a fresh block, loses no facility, built-in or
// registered before.
#include <string>
#include <vector>

#include "fault_helpers.h"
#include "xvbase/errors.h"

namespace {

constexpr uint32_t kFirstFacility = 300;
constexpr int kFacilities = 40;  // enough for the array to grow several times
constexpr int kNoFailureMet = 100;

const XV_ECodeDescription kTable[] = {{7, "Seven"}};

std::string FacilityName(uint32_t facility) {
  char buffer[64];
  int32_t size = FormatError(XVMakeResult(SEV_ERROR, facility, 0), ERRLOOKUP_FACILITY, buffer, sizeof buffer);
  return size > 0 ? std::string(buffer) : std::string();
}

// Each step runs in a fresh child, in which the built-ins are still waiting for the first
// registration.
TEST(RegistryFaults, EveryAllocationFailureLeavesTheRegistryWhole) {
  std::vector<std::string> names;
  for (int i = 0; i < kFacilities; ++i) names.push_back("Facility " + std::to_string(i));
  faults::SweepAllocationFailures([&](int64_t n) {
    int result = faults::RunInChild([&] {
      xv::SetAllocationFailureCountdown(n);
      for (int i = 0; i < kFacilities; ++i) {
        if (RegisterFacilityErrorInfo(kFirstFacility + i, kTable, 1, names[i].c_str()) != 0) return 1;
      }
      bool injected = xv::InjectedAllocationFailures() > 0;
      xv::SetAllocationFailureCountdown(-1);
      if (FacilityName(FAC_FRAME_BUFFER) != "Frame buffer") return 2;
      if (FacilityName(FAC_IO) != "IO subsystem") return 3;
      for (int i = 0; i < kFacilities; ++i) {
        if (FacilityName(kFirstFacility + i) != names[i]) return 4;
      }
      char text[32];
      if (FormatError(XVMakeResult(SEV_ERROR, kFirstFacility, 7), ERRLOOKUP_MESSAGE, text, sizeof text) != 6) return 5;
      if (UnRegisterFacilityErrorInfo(kFirstFacility) != 0 || !FacilityName(kFirstFacility).empty()) return 6;
      return injected ? 0 : kNoFailureMet;
    });
    if (result == kNoFailureMet) return false;
    EXPECT_EQ(result, 0) << "check " << result << " failed in the child";
    return true;
  });
}

}  // namespace
