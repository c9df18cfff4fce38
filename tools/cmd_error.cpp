// xvtool error: the severity, facility and message of result codes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "xvbase/comstream.h"
#include "xvbase/errors.h"
#include "xvbase/wintypes.h"

namespace xvtool {

namespace {

// Turns the result codes given as operands into one line of text per code. RunError parses the
// whole list before Describe prints, so a malformed operand ends the command with a usage status
// and no partial output. Describe takes its texts from LookupText and puts a placeholder where the
// facility or the message comes back empty.
const char kHelp[] =
    "usage: xvtool error CODE...\n"
    "\n"
    "Prints the severity, facility and message of each result code. A code is hexadecimal after\n"
    "'0x' (0xC20203E8), decimal otherwise (-1040055320 or 3254911976).\n";

// Reads a code as a 32-bit pattern: hexadecimal after "0x" (codes are written so), else decimal,
// unsigned or negative.
bool ParseCode(const std::string& text, int32_t& code) {
  uint64_t value = 0;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                   std::strspn(text.c_str() + 2, "0123456789abcdefABCDEF") == text.size() - 2;
  if (hex ? !ParseDigits("error", "code", text, 16, INT32_MIN, UINT32_MAX, value)
          : !ParseNumber("error", "code", text, INT32_MIN, UINT32_MAX, value)) {
    return false;
  }
  code = static_cast<int32_t>(static_cast<uint32_t>(value));
  return true;
}

// The platform's standard codes that the library's functions return beside its own (the string
// classes' and the COM stream's), with their standard texts: the library's tables hold none of
// them, since their layout is not the library's.
struct StandardCode {
  uint32_t code;
  const char* name;
  const char* text;
};

constexpr StandardCode kStandardCodes[] = {
    {static_cast<uint32_t>(S_OK), "S_OK", "Ok"},
    {static_cast<uint32_t>(S_FALSE), "S_FALSE", "Ok, and the answer is no"},
    {static_cast<uint32_t>(E_NOTIMPL), "E_NOTIMPL", "Not implemented"},
    {static_cast<uint32_t>(E_POINTER), "E_POINTER", "Invalid pointer"},
    {static_cast<uint32_t>(E_FAIL), "E_FAIL", "Unspecified error"},
    {static_cast<uint32_t>(E_OUTOFMEMORY), "E_OUTOFMEMORY", "Ran out of memory"},
    {static_cast<uint32_t>(E_INVALIDARG), "E_INVALIDARG", "One or more arguments are invalid"},
    {static_cast<uint32_t>(STG_E_INVALIDFUNCTION), "STG_E_INVALIDFUNCTION", "Unable to perform the requested operation"},
    {static_cast<uint32_t>(STG_E_INVALIDPOINTER), "STG_E_INVALIDPOINTER", "Invalid pointer error"},
    {static_cast<uint32_t>(STG_E_MEDIUMFULL), "STG_E_MEDIUMFULL", "There is insufficient disk space to complete the operation"},
};

const StandardCode* FindStandardCode(uint32_t bits) {
  for (const StandardCode& standard : kStandardCodes) {
    if (standard.code == bits) return &standard;
  }
  return nullptr;
}

void Describe(int32_t code) {
  const uint32_t bits = static_cast<uint32_t>(code);
  const uint32_t facility = (bits >> 16) & 0x1FF;
  std::string facilityName = LookupText(code, ERRLOOKUP_FACILITY);
  std::string message = LookupText(code, ERRLOOKUP_MESSAGE);
  std::string note;
  if (const StandardCode* standard = FindStandardCode(bits)) {
    facilityName = std::string("standard code ") + standard->name;
    message = standard->text;
    note = " [a standard code, not one of the library's own]";
  } else if (!IsOwnCode(code)) {
    note = " [not one of the library's own codes]";
  } else if (facilityName.empty()) {
    // The common table answers for any facility, a registered one or not.
    note = " [facility " + std::to_string(facility) + " is not registered: the message is the common one for the code]";
  }
  if (facilityName.empty()) facilityName = "unknown facility";
  if (message.empty()) message = "(no message)";
  std::printf("0x%08X: %s, %s (facility %u), code %u: %s%s\n", bits, LookupText(code, ERRLOOKUP_SEVERITY).c_str(),
              facilityName.c_str(), facility, bits & 0xFFFF, message.c_str(), note.c_str());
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
