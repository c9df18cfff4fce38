// Option parsing, number parsing and error reports for xvtool.
#include "tools/cli.h"

#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "xvbase/errors.h"

namespace xvtool {

namespace {

// The result points into `specs`, so it stays usable only while that vector is unchanged; null
// leaves the report to Parse.
const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, const std::string& name) {
  for (const OptionSpec& spec : specs) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

const OptionSpec* FindShortSpec(const std::vector<OptionSpec>& specs, char letter) {
  for (const OptionSpec& spec : specs) {
    if (spec.shortName != 0 && spec.shortName == letter) return &spec;
  }
  return nullptr;
}

}  // namespace

bool Arguments::Parse(const char* command, int argc, char** argv, int first,
                      const std::vector<OptionSpec>& specs) {
  bool optionsEnded = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool negativeNumber = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
    if (optionsEnded || negativeNumber || arg == "-" || arg.empty() || arg[0] != '-') {
      m_Operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      m_Help = true;
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) {
      // Flags may share a dash ("-qv"); an option with a value takes the rest ("-oFILE") or the
      // next argument ("-o FILE").
      for (size_t letter = 1; letter < arg.size(); ++letter) {
        const OptionSpec* spec = FindShortSpec(specs, arg[letter]);
        if (spec == nullptr) {
          Report(command, "unknown option '-%c' (see 'xvtool %s --help')", arg[letter], command);
          return false;
        }
        if (spec->valueName == nullptr) {
          m_Options.emplace_back(spec->name, std::string());
          continue;
        }
        if (letter + 1 < arg.size()) {
          m_Options.emplace_back(spec->name, arg.substr(letter + 1));
        } else if (i + 1 < argc) {
          m_Options.emplace_back(spec->name, argv[++i]);
        } else {
          Report(command, "option '-%c' needs a value (%s)", arg[letter], spec->valueName);
          return false;
        }
        break;
      }
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionSpec* spec = FindSpec(specs, name);
    if (spec == nullptr) {
      Report(command, "unknown option '--%s' (see 'xvtool %s --help')", name.c_str(), command);
      return false;
    }
    if (spec->valueName == nullptr) {
      if (equals != std::string::npos) {
        Report(command, "option '--%s' takes no value", name.c_str());
        return false;
      }
      m_Options.emplace_back(name, std::string());
    } else if (equals != std::string::npos) {
      m_Options.emplace_back(name, arg.substr(equals + 1));
    } else if (i + 1 < argc) {
      m_Options.emplace_back(name, argv[++i]);
    } else {
      Report(command, "option '--%s' needs a value (%s)", name.c_str(), spec->valueName);
      return false;
    }
  }
  return true;
}

const std::string* Arguments::Value(const char* name) const {
  // Searching backwards lets a later option override an earlier one. A flag yields a pointer to an
  // empty string, which is why Has tests the pointer and not the text.
  for (auto it = m_Options.rbegin(); it != m_Options.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

bool ParseCommandLine(const char* command, const char* help, int argc, char** argv,
                      const std::vector<OptionSpec>& specs, Arguments& args, int& status) {
  // A wrong command line is settled before the help request is looked at, so bad options combined
  // with --help give the usage status.
  if (!args.Parse(command, argc, argv, 2, specs)) {
    status = kExitUsage;
    return false;
  }
  if (args.WantsHelp()) {
    std::fputs(help, stdout);
    status = kExitOk;
    return false;
  }
  return true;
}

void Report(const char* command, const char* format, ...) {
  std::string line = command != nullptr ? std::string("xvtool ") + command + ": " : std::string("xvtool: ");
  char text[1024];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 1023 characters; the line end is added afterwards, so a cut message
  // still ends its line.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  line += text;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

int FinishOutput(const char* command, int status) {
  // Buffered output may fail only when flushed, and ferror also catches an earlier failed write
  // that this flush would not show.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  Report(command, "cannot write to standard output: %s", CodeText(RC_FROM_SYSTEM(errno)).c_str());
  return kExitFailure;
}

bool IsDecimal(const std::string& text) {
  const size_t sign = text.size() > 1 && text[0] == '-' ? 1 : 0;
  return text.size() > sign && std::strspn(text.c_str() + sign, "0123456789") == text.size() - sign;
}

bool ParseNumber(const char* command, const char* option, const std::string& text, int64_t low,
                 uint64_t high, uint64_t& value) {
  if (!IsDecimal(text)) {
    Report(command, "%s: '%s' is not a number", option, text.c_str());
    return false;
  }
  return ParseDigits(command, option, text, 10, low, high, value);
}

bool ParseDigits(const char* command, const char* option, const std::string& text, int base, int64_t low,
                 uint64_t high, uint64_t& value) {
  const bool negative = text[0] == '-';
  const char* digits = text.c_str() + (negative ? 1 : 0) + (base == 16 ? 2 : 0);
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits, nullptr, base);
  const bool tooLarge = errno == ERANGE;
  const bool inRange = !tooLarge && (negative ? low < 0 && magnitude <= 0 - static_cast<uint64_t>(low)
                                              : magnitude <= high && (low <= 0 || magnitude >= static_cast<uint64_t>(low)));
  if (!inRange) {
    Report(command, "%s: %s is out of range (%lld to %llu)", option, text.c_str(), static_cast<long long>(low),
           static_cast<unsigned long long>(high));
    return false;
  }
  value = negative ? 0 - static_cast<uint64_t>(magnitude) : magnitude;
  return true;
}

bool ParseChoice(const char* command, const char* option, const std::string& text, const std::vector<uint32_t>& choices,
                 uint32_t& value) {
  if (!IsDecimal(text)) {
    Report(command, "%s: '%s' is not a number", option, text.c_str());
    return false;
  }
  for (uint32_t choice : choices) {
    if (text == std::to_string(choice)) {
      value = choice;
      return true;
    }
  }
  std::string list;
  for (uint32_t choice : choices) list += (list.empty() ? "" : ", ") + std::to_string(choice);
  Report(command, "%s: %s is not one of %s", option, text.c_str(), list.c_str());
  return false;
}

bool ParseSize(const char* command, const char* option, const std::string& text, uint64_t low, uint64_t high,
               uint64_t& value) {
  struct Suffix {
    const char* text;
    uint64_t factor;
  };
  static const Suffix kSuffixes[] = {
      {"", 1},
      {"k", 1ull << 10}, {"kib", 1ull << 10}, {"kb", 1000},
      {"m", 1ull << 20}, {"mib", 1ull << 20}, {"mb", 1000000},
      {"g", 1ull << 30}, {"gib", 1ull << 30}, {"gb", 1000000000},
  };
  const size_t digits = std::strspn(text.c_str(), "0123456789");
  const Suffix* suffix = nullptr;
  for (const Suffix& candidate : kSuffixes) {
    // The whole remainder must match, so "10kb" finds only "kb" (10000 bytes) and "10k" only "k"
    // (10240).
    if (strcasecmp(text.c_str() + digits, candidate.text) == 0) suffix = &candidate;
  }
  if (digits == 0 || suffix == nullptr) {
    Report(command, "%s: '%s' is not a size (a number, optionally followed by K, M, G, KiB, MiB, GiB, KB, MB or GB)",
           option, text.c_str());
    return false;
  }
  errno = 0;
  const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
  // Dividing the limit avoids a wrapped product: 17179869184g would be exactly 2^64, one more than
  // fits.
  const bool overflow = errno == ERANGE || number > UINT64_MAX / suffix->factor;
  if (overflow || number * suffix->factor < low || number * suffix->factor > high) {
    Report(command, "%s: %s is out of range (%llu to %llu bytes)", option, text.c_str(),
           static_cast<unsigned long long>(low), static_cast<unsigned long long>(high));
    return false;
  }
  value = number * suffix->factor;
  return true;
}

std::string LookupText(int32_t code, ErrLookupType type) {
  char text[512];
  const int32_t size = FormatError(code, type, text, sizeof text);
  // Sizes -1, 0 and 1 count as no text, and the buffer is then not read.
  if (size > -2 && size < 2) return std::string();
  std::string result(text);
  while (!result.empty() && std::strchr(" \t\r\n", result.back()) != nullptr) result.pop_back();
  return result;
}

bool IsOwnCode(int32_t code) {
  const uint32_t bits = static_cast<uint32_t>(code);
  // The code is rebuilt from its top two bits, nine facility bits and low sixteen; a difference
  // means other bits do not fit the layout. 0x83F40002 splits into 2, 500 and 2.
  return code == XVMakeResult(bits >> 30, (bits >> 16) & 0x1FF, bits & 0xFFFF);
}

std::string CodeText(int32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  const std::string message = LookupText(code, ERRLOOKUP_MESSAGE);
  return (message.empty() ? std::string("unknown result code") : message) + " (" + hex + ")";
}

std::string StreamFailureText(int64_t result) {
  const uint64_t bits = static_cast<uint64_t>(result);
  const uint32_t upper = static_cast<uint32_t>(bits >> 32);
  const uint32_t lower = static_cast<uint32_t>(bits);
  std::string text = CodeText(static_cast<int32_t>(upper));
  // A system error already names the cause; the library's code beside it only names the step.
  const bool systemCause = ((upper >> 16) & 0x1FF) == FAC_OS;
  const int32_t second = static_cast<int32_t>(lower);
  // The lower half is added only if it is negative, has the library's layout and differs from the
  // upper half, so other values are not shown as errors and no text appears twice.
  if (!systemCause && second < 0 && IsOwnCode(second) && lower != upper) text += ": " + CodeText(second);
  return text;
}

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
  }
  double value = bytes / 1024.0;
  size_t unit = 0;
  // The division above already made KiB, matching unit 0. 9437184 bytes become 9216, then 9.0 MiB;
  // the loop stops at the last unit, so larger counts stay in TiB.
  while (value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace xvtool
