// The commands of xvtool. Each takes the whole command line, the command's name at argv[1],
// prints its own help and error lines, and returns the process exit status.
#ifndef XVTOOL_COMMANDS_H
#define XVTOOL_COMMANDS_H

#include <cstdint>

#include "xvbase/errors.h"

namespace xvtool {

int RunRaster(int argc, char** argv);
int RunCopy(int argc, char** argv);
int RunCmp(int argc, char** argv);
int RunError(int argc, char** argv);

// The tool's own facility in the error registry, for the failures that are its own.
constexpr uint32_t kFacilityTool = 480;
constexpr uint32_t kErrPictureTooLarge = 1;
constexpr uint32_t kErrNotRegularFile = 2;
constexpr uint32_t kErrPngFailed = 3;
constexpr uint32_t kErrUnsizedTooLarge = 4;
constexpr int32_t kToolAborted = XVMakeResult(SEV_ERROR, kFacilityTool, ERR_ABORTED);
constexpr int32_t kToolPictureTooLarge = XVMakeResult(SEV_ERROR, kFacilityTool, kErrPictureTooLarge);
constexpr int32_t kToolNotRegularFile = XVMakeResult(SEV_ERROR, kFacilityTool, kErrNotRegularFile);
constexpr int32_t kToolPngFailed = XVMakeResult(SEV_ERROR, kFacilityTool, kErrPngFailed);
constexpr int32_t kToolUnsizedTooLarge = XVMakeResult(SEV_ERROR, kFacilityTool, kErrUnsizedTooLarge);

// Registers the tool's facility (which also brings in the library's built-in facilities).
void RegisterToolFacility();

}  // namespace xvtool

#endif
