// The command-line frame shared by xvtool's commands: option parsing, number parsing, exit
// statuses and the one-line error reports that name a problem and, for a result code, its text.
#ifndef XVTOOL_CLI_H
#define XVTOOL_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "xvbase/errors.h"

namespace xvtool {

// Exit statuses: success; the operation failed (or, for cmp, the files differ); the command
// line was wrong or, for cmp, the comparison could not be made.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// One option a command accepts: "--name VALUE" and "--name=VALUE" when valueName is set, a bare
// "--name" flag otherwise. With a short name it is also "-x" (flags together as "-xy"; a value as
// "-x VALUE" or "-xVALUE").
struct OptionSpec {
  const char* name;       // without the leading dashes
  const char* valueName;  // null for a flag
  char shortName = 0;     // 0 for none
};

// The command line of one command after parsing: operands in order and the options given.
class Arguments {
 public:
  // Parses argv[first..argc). "--help" and "-h" set WantsHelp; "--" ends the options; "-" and
  // negative numbers are operands. An unknown option, a missing value or a value given to a
  // flag is reported (one line) and makes the result false. A short flag is recorded under its
  // long name.
  bool Parse(const char* command, int argc, char** argv, int first, const std::vector<OptionSpec>& specs);

  bool WantsHelp() const { return m_Help; }
  const std::vector<std::string>& Operands() const { return m_Operands; }
  // The value of the last occurrence of option `name`, or null when it was not given.
  const std::string* Value(const char* name) const;
  bool Has(const char* name) const { return Value(name) != nullptr; }

 private:
  bool m_Help = false;
  std::vector<std::string> m_Operands;
  std::vector<std::pair<std::string, std::string>> m_Options;
};

// Parses a command's line (argv[2..argc)) and answers --help with `help` on standard output.
// True when the command is to run; otherwise `status` is the exit status to return.
bool ParseCommandLine(const char* command, const char* help, int argc, char** argv,
                      const std::vector<OptionSpec>& specs, Arguments& args, int& status);

// Prints "xvtool COMMAND: MESSAGE" on standard error as one line (command may be null).
void Report(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Flushes standard output: the command's status when that works, else kExitFailure after
// reporting the write failure.
int FinishOutput(const char* command, int status);

// Numbers on the command line are decimal, a negative one after "-", with no spaces or signs
// besides: IsDecimal says whether `text` is such a number.
bool IsDecimal(const std::string& text);

// Reads a decimal number within [low, high]; reports "OPTION: 'TEXT' is not a number" or
// "OPTION: TEXT is out of range (LOW to HIGH)" and returns false otherwise. A negative number
// comes back as its two's complement.
bool ParseNumber(const char* command, const char* option, const std::string& text, int64_t low,
                 uint64_t high, uint64_t& value);

// The range check and conversion of ParseNumber for digits already checked, in `base` (10, or 16
// after "0x"), with the same message.
bool ParseDigits(const char* command, const char* option, const std::string& text, int base, int64_t low,
                 uint64_t high, uint64_t& value);

// Reads a decimal number that must be one of `choices`; reports "OPTION: 'TEXT' is not a number"
// or "OPTION: TEXT is not one of A, B, C" and returns false otherwise.
bool ParseChoice(const char* command, const char* option, const std::string& text, const std::vector<uint32_t>& choices,
                 uint32_t& value);

// Reads a byte count: a whole decimal number, optionally followed by K, M or G (or KiB, MiB,
// GiB: powers of 1024) or KB, MB, GB (powers of 1000), in any case, within [low, high]; reports
// "OPTION: 'TEXT' is not a size ..." or "OPTION: TEXT is out of range ..." and returns false
// otherwise.
bool ParseSize(const char* command, const char* option, const std::string& text, uint64_t low, uint64_t high,
               uint64_t& value);

// The library's severity, facility or message text of a code, without the line end system texts
// may carry; empty when the library has no such text.
std::string LookupText(int32_t code, ErrLookupType type);

// True when the code has the layout of the library's own codes (facility 500 included).
bool IsOwnCode(int32_t code);

// The library's message for a result code followed by the code, e.g.
// "No such file or directory (0x83F40002)".
std::string CodeText(int32_t code);

// The same for a failed 64-bit stream result: the code in its upper half and, when the lower
// half holds a second failure code and the first is not a system error, that one's text too.
std::string StreamFailureText(int64_t result);

// A byte count for people: "512 bytes", "1.5 KiB", "9.0 MiB", "2.3 GiB".
std::string FormatBytes(uint64_t bytes);

}  // namespace xvtool

#endif
