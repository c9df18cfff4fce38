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

// Picks a command by its first argument and runs it, after registering the tool's own error
// messages. General help and the version are answered here, while help on one command is passed to
// that command as if it had been given --help. Signals are watched only around a real run, and a
// caught one is acted on after the command has returned.
const char kHelp[] =
    "usage: xvtool COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  raster   render the Mandelbrot set through a file-backed frame buffer and write it as a\n"
    "           BMP or PNG file (PNG compressed on every thread)\n"
    "           [--width N] [--height N] [--bpp 1|8|24|32] [--budget BYTES] [--scratch DIR]\n"
    "           [--view X,Y,W] [--memory BYTES] [--threads N] [-o|--out FILE|-]\n"
    "           [--format bmp|png] [-q|--quiet] [-v|--verbose]\n"
    "  copy     copy a file through the library's streams, keeping its holes\n"
    "           SRC DST [--via mapped|file|buffered] [-q|--quiet] [-v|--verbose]\n"
    "  cmp      compare two files (exit status 0 equal, 1 different, 2 trouble)\n"
    "           [-s|--silent|--quiet] A B\n"
    "  error    explain result codes\n"
    "           CODE...\n"
    "\n"
    "'xvtool help COMMAND' or 'xvtool COMMAND --help' describes a command; 'xvtool --version'\n"
    "tells the version and the build. Exit status: 0 success, 1 failure, 2 a wrong command\n"
    "line; a signal that ends xvtool is its exit status (130 for SIGINT in a shell).\n";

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

// The entry count comes from the array's size, so a message added to the table is registered
// without another change.
void RegisterToolFacility() {
  RegisterFacilityErrorInfo(kFacilityTool, kToolMessages, sizeof kToolMessages / sizeof kToolMessages[0], "xvtool");
}

}  // namespace xvtool

int main(int argc, char** argv) {
  using namespace xvtool;
  RegisterToolFacility();
  // With no command the help goes to stderr with the usage status, so a script's captured output
  // stays empty; help that was asked for goes to stdout.
  if (argc < 2) {
    std::fputs(kHelp, stderr);
    return kExitUsage;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("xvtool %s (xvbase %s)\nbuild: %s; zlib %s, libdeflate %s\n", XVTOOL_VERSION, XVTOOL_VERSION,
                XVTOOL_BUILD, zlibVersion(), LIBDEFLATE_VERSION_STRING);
    return FinishOutput(nullptr, kExitOk);
  }
  const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0;
  // "help" alone, and "--help" or "-h" with anything after it, end here; only "help" followed by a
  // name goes on to the table.
  if (help && (argc < 3 || std::strcmp(argv[1], "help") != 0)) {
    std::fputs(kHelp, stdout);
    return FinishOutput(nullptr, kExitOk);
  }
  // "xvtool help COMMAND" is "xvtool COMMAND --help".
  const char* name = help ? argv[2] : argv[1];
  // A writable array, because argv's elements are char* and a string literal cannot be bound to
  // one.
  char helpOption[] = "--help";
  // "xvtool help copy" becomes {"xvtool", "copy", "--help", nullptr}, which is run with a count of
  // 3.
  char* helpArguments[] = {argv[0], argv[help ? 2 : 1], helpOption, nullptr};
  for (const Command& command : kCommands) {
    if (std::strcmp(name, command.name) != 0) continue;
    if (help) return command.run(3, helpArguments);
    WatchSignals();
    const int status = command.run(argc, argv);
    // The command has removed what it was writing; the process ends as the signal would end it.
    EndByCaughtSignal();
    return status;
  }
  // For "xvtool help foo" the name reported is "foo", not "help".
  Report(nullptr, "unknown command '%s' (see 'xvtool --help')", name);
  return kExitUsage;
}
