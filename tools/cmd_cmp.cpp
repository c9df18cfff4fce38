// xvtool cmp: whether two files hold the same bytes, through plain file streams.
#include <cstdio>

#include "cli.h"
#include "commands.h"
#include "files.h"
#include "xvbase.h"

namespace xvtool {

namespace {

const char kHelp[] =
    "usage: xvtool cmp A B\n"
    "\n"
    "Compares two files byte for byte and says nothing when they are equal.\n"
    "Exit status: 0 equal, 1 different, 2 trouble (a file cannot be read, a wrong command line).\n";

// Opens `path` for reading; reports the failure and returns false.
bool OpenForReading(DReadWriteFile& stream, const std::string& path) {
  const int64_t result = stream.Create(path.c_str(), OPEN_EXISTING, XVIO_ACCESS_READ, FILE_SHARE_READ, FILE_ATTRIBUTE_NORMAL);
  if (result >= 0) return true;
  Report("cmp", "cannot open '%s': %s", path.c_str(), StreamFailureText(result).c_str());
  return false;
}

}  // namespace

int RunCmp(int argc, char** argv) {
  Arguments args;
  int status = kExitOk;
  if (!ParseCommandLine("cmp", kHelp, argc, argv, {}, args, status)) return status;
  if (args.Operands().size() != 2) {
    Report("cmp", "expected two files, got %zu (see 'xvtool cmp --help')", args.Operands().size());
    return kExitUsage;
  }
  const std::string& a = args.Operands()[0];
  const std::string& b = args.Operands()[1];
  InputFile infoA, infoB;
  if (!CheckInputFile("cmp", a, infoA) || !CheckInputFile("cmp", b, infoB)) return kExitUsage;
  DReadWriteFile streamA, streamB;
  if (!OpenForReading(streamA, a) || !OpenForReading(streamB, b)) return kExitUsage;
  if (streamA.IsContentEqualWith(&streamB)) return kExitOk;
  if (streamA.GetDataSize() != streamB.GetDataSize()) {
    std::printf("%s %s differ: sizes %lld and %lld\n", a.c_str(), b.c_str(), static_cast<long long>(streamA.GetDataSize()),
                static_cast<long long>(streamB.GetDataSize()));
  } else {
    std::printf("%s %s differ\n", a.c_str(), b.c_str());
  }
  return FinishOutput("cmp", kExitFailure);
}

}  // namespace xvtool
