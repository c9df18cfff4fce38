// xvtool error: the severity, facility and message of result codes.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "xvbase/errors.h"

namespace xvtool {

namespace {

const char kHelp[] =
    "usage: xvtool error CODE...\n"
    "\n"
    "Prints the severity, facility and message of each result code. A code is hexadecimal after\n"
    "'0x' (0xC20203E8), decimal otherwise (-1040055320 or 3254911976).\n";

// Reads a code as a 32-bit pattern: hexadecimal, unsigned decimal or negative decimal.
bool ParseCode(const std::string& text, int32_t& code) {
  uint64_t value = 0;
  if (!ParseNumber("error", "code", text, INT32_MIN, UINT32_MAX, value)) return false;
  code = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

void Describe(int32_t code) {
  const uint32_t bits = static_cast<uint32_t>(code);
  const uint32_t facility = (bits >> 16) & 0x1FF;
  std::string facilityName = LookupText(code, ERRLOOKUP_FACILITY);
  if (facilityName.empty()) facilityName = "unknown facility";
  std::string message = LookupText(code, ERRLOOKUP_MESSAGE);
  if (message.empty()) message = "(no message)";
  std::printf("0x%08X: %s, %s (facility %u), code %u: %s%s\n", bits, LookupText(code, ERRLOOKUP_SEVERITY).c_str(),
              facilityName.c_str(), facility, bits & 0xFFFF, message.c_str(),
              IsOwnCode(code) ? "" : " [not one of the library's own codes]");
}

}  // namespace

int RunError(int argc, char** argv) {
  Arguments args;
  int status = kExitOk;
  if (!ParseCommandLine("error", kHelp, argc, argv, {}, args, status)) return status;
  if (args.Operands().empty()) {
    Report("error", "no code given (see 'xvtool error --help')");
    return kExitUsage;
  }
  std::vector<int32_t> codes;
  for (const std::string& text : args.Operands()) {
    int32_t code = 0;
    if (!ParseCode(text, code)) return kExitUsage;
    codes.push_back(code);
  }
  for (int32_t code : codes) Describe(code);
  return FinishOutput("error", kExitOk);
}

}  // namespace xvtool
