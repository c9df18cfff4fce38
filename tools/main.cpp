// xvtool: renders, copies, compares and explains with the xvbase library.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "tools/cli.h"
#include "tools/commands.h"
#include "tools/signals.h"
#include "xvbase/errors.h"

namespace xvtool {

namespace {

const char kHelp[] =
    "usage: xvtool COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  raster   render a picture through a file-backed frame buffer and write it as BMP\n"
    "  copy     copy a file through the library's streams\n"
    "  cmp      compare two files (exit status 0 equal, 1 different, 2 trouble)\n"
    "  error    explain result codes\n"
    "\n"
    "'xvtool COMMAND --help' describes a command; 'xvtool --version' tells the version and\n"
    "the build. Exit status: 0 success, 1 failure, 2 a wrong command line; a signal that\n"
    "ends xvtool is its exit status (130 for SIGINT in a shell).\n";

const XV_ECodeDescription kToolMessages[] = {
    {kErrPictureTooLarge, "The picture is too large for a BMP file"},
    {kErrNotRegularFile, "Not a regular file"},
    {kErrPngFailed, "The PNG encoder failed"},
    {kErrUnsizedTooLarge, "The file says its size is 0 but holds more than 64 MiB"},
};

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

const Command kCommands[] = {
    {"raster", RunRaster},
    {"copy", RunCopy},
    {"cmp", RunCmp},
    {"error", RunError},
};

}  // namespace

void RegisterToolFacility() {
  RegisterFacilityErrorInfo(kFacilityTool, kToolMessages, sizeof kToolMessages / sizeof kToolMessages[0], "xvtool");
}

}  // namespace xvtool

int main(int argc, char** argv) {
  using namespace xvtool;
  RegisterToolFacility();
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("xvtool %s (xvbase %s)\nbuild: %s; zlib %s, libdeflate %s\n", XVTOOL_VERSION, XVTOOL_VERSION,
                XVTOOL_BUILD, zlibVersion(), LIBDEFLATE_VERSION_STRING);
    return FinishOutput(nullptr, kExitOk);
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  for (const Command& command : kCommands) {
    if (std::strcmp(argv[1], command.name) != 0) continue;
    WatchSignals();
    const int status = command.run(argc, argv);
    // The command has removed what it was writing; the process ends as the signal would end it.
    EndByCaughtSignal();
    return status;
  }
  Report(nullptr, "unknown command '%s' (see 'xvtool --help')", argv[1]);
  return kExitUsage;
}
