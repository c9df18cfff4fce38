// xvtool as a subprocess: exit statuses, the one-line error reports and the files it writes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/bmp.h"
#include "tools/mandelbrot.h"
#include "tests/support/emulator.h"
#include "tests/support/scratch_folder.h"

namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// How each way of copying says it moved the bytes, in the summary.
const std::map<std::string, std::string> kCopyWays = {
    {"mapped", "between mapped-file streams by the kernel's copy (copy_file_range)"},
    {"file", "through plain file streams"},
    {"buffered", "through a write-behind buffer"},
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Deterministic bytes that do not repeat within a file.
std::string Bytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

uint32_t Mode(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

size_t Lines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Each test runs in a folder of its own, which also serves as TMPDIR for the tool.
class XvtoolTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return m_Dir + "/" + name; }

  // Runs xvtool with `args` in the test's folder; standard error is never a terminal here.
  // Standard output goes to `output` when one is named.
  Outcome Run(const std::vector<std::string>& args, const std::string& output = "") const {
    const std::string outPath = output.empty() ? m_Dir + "/.stdout" : output, errPath = m_Dir + "/.stderr";
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | (output.empty() ? O_TRUNC : 0), 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(m_Dir.c_str()) != 0) _exit(127);
      setenv("TMPDIR", m_Dir.c_str(), 1);
      SetEnvironment();
      if (!m_SmallFolder.empty()) MountSmallFolder();
      if (m_Unprivileged) BecomeUnprivileged();
      if (m_FileSizeLimit != 0) {
        // Writes past the limit then fail with EFBIG, as on a full disk, instead of killing.
        const struct rlimit limit = {m_FileSizeLimit, m_FileSizeLimit};
        if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
      }
      Exec(args);
    }
    Outcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.err = ReadFile(errPath);
    if (output.empty()) {
      outcome.out = ReadFile(outPath);
      unlink(outPath.c_str());
    }
    unlink(errPath.c_str());
    return outcome;
  }

  // In a child: becomes xvtool with `args`.
  [[noreturn]] static void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(XVTOOL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(XVTOOL_PATH, argv.data());
    _exit(127);
  }

  // In a child about to run xvtool: a 1 MiB file system at m_SmallFolder, in a mount namespace
  // of the child's own; exits with kNoNamespace where one cannot be made.
  void MountSmallFolder() const {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", Path(m_SmallFolder).c_str(), "tmpfs", m_SmallReadOnly ? MS_RDONLY : 0, "size=1m") != 0) {
      _exit(kNoNamespace);
    }
  }

  // In a child about to run xvtool as root: becomes kUnprivileged, for whom permissions count.
  static void BecomeUnprivileged() {
    if (geteuid() == 0 && (setgid(kUnprivileged) != 0 || setuid(kUnprivileged) != 0)) _exit(127);
  }

  // In a child about to run xvtool: the test's extra variables, and the shim when one is asked for.
  void SetEnvironment() const {
    for (const auto& [name, value] : m_Env) setenv(name.c_str(), value.c_str(), 1);
    if (!m_Env.empty()) {
      xvtest::PreloadIntoChildren(XVTOOL_SHIM_PATH);
      // The shim comes before a sanitizer's runtime in the list of loaded libraries.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    }
  }

  // Starts xvtool with `args` in the test's folder, output to /dev/null, with SIGINT ignored when
  // asked (as a shell starts a background job); returns its process id.
  // Standard error goes to `errors` when it is a descriptor, else nowhere.
  pid_t Start(const std::vector<std::string>& args, bool ignoreInterrupt = false, int errors = -1) const {
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 1) < 0 || dup2(errors >= 0 ? errors : null, 2) < 0 || chdir(m_Dir.c_str()) != 0) {
        _exit(127);
      }
      setenv("TMPDIR", m_Dir.c_str(), 1);
      SetEnvironment();
      signal(SIGINT, ignoreInterrupt ? SIG_IGN : SIG_DFL);
      Exec(args);
    }
    return child;
  }

  // Waits until a started raster renders: its scratch raster and its output are open files
  // without names. False when that does not happen within ten seconds.
  static bool WaitUntilRendering(pid_t child) {
    for (int i = 0; i < 2000; ++i) {
      bool scratch = false, output = false;
      const std::string fds = "/proc/" + std::to_string(child) + "/fd";
      if (DIR* dir = opendir(fds.c_str())) {
        while (dirent* entry = readdir(dir)) {
          char target[4096];
          const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
          if (n <= 0) continue;
          const std::string link(target, static_cast<size_t>(n));
          if (link.find("/raster (deleted)") != std::string::npos) scratch = true;
          if (link.find("/#") != std::string::npos && link.find(" (deleted)") != std::string::npos) output = true;
        }
        closedir(dir);
      }
      if (scratch && output) return true;
      usleep(5000);
    }
    return false;
  }

  // Runs xvtool with a terminal as standard output and error; returns what it showed there.
  std::string RunOnTerminal(const std::vector<std::string>& args, int& status, unsigned short columns = 80) const {
    int terminal = -1;
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = columns;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
      if (chdir(m_Dir.c_str()) != 0) _exit(127);
      Exec(args);
    }
    std::string shown;
    char chunk[4096];
    ssize_t n;
    while (child > 0 && (n = read(terminal, chunk, sizeof chunk)) > 0) shown.append(chunk, static_cast<size_t>(n));
    int raw = 0;
    status = child > 0 && waitpid(child, &raw, 0) == child && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (terminal >= 0) close(terminal);
    return shown;
  }

  // The names in the test's folder (or a folder in it), sorted, to show what a run left behind.
  std::string Listing(const std::string& folder = ".") const {
    std::string names;
    FILE* pipe = popen(("ls -A '" + m_Dir + "/" + folder + "'").c_str(), "r");
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) names += line;
    if (pipe != nullptr) pclose(pipe);
    return names;
  }

  xvtest::ScratchFolder m_Scratch{"xvtool-test-"};
  const std::string m_Dir = m_Scratch.Path();
  std::vector<std::pair<std::string, std::string>> m_Env;  // for the child; any entry preloads the shim
  rlim_t m_FileSizeLimit = 0;
  std::string m_SmallFolder;  // a folder that Run's program sees as a 1 MiB file system
  bool m_SmallReadOnly = false;  // that file system is mounted read-only
  bool m_Unprivileged = false;   // Run's program runs as kUnprivileged when the test runs as root
  static constexpr uid_t kUnprivileged = 65534;
  static constexpr int kNoNamespace = 77;  // the largest file Run's program may write; 0 for no limit
};

TEST_F(XvtoolTest, ErrorExplainsCodesGivenInHexOrDecimal) {
  Outcome r = Run({"error", "0xC20203E8", "3254911976", "-1040055320", "0x820D2710", "0x83F40002", "0x8007000E", "0x80004005",
                   "0xC2FF0000", "0x80010005"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string memory = "0xC20203E8: Failure, IO subsystem (facility 2), code 1000: Insufficient memory\n";
  EXPECT_EQ(r.out, memory + memory + memory +
                       "0x820D2710: Error, Frame buffer (facility 13), code 10000: Too many rectangles requested\n"
                       "0x83F40002: Error, Operating system (facility 500), code 2: No such file or directory\n"
                       "0x8007000E: Error, standard code E_OUTOFMEMORY (facility 7), code 14: Ran out of memory [a standard code, not one of the library's own]\n"
                       "0x80004005: Error, standard code E_FAIL (facility 0), code 16389: Unspecified error [a standard code, not one of the library's own]\n"
                       "0xC2FF0000: Failure, unknown facility (facility 255), code 0: Ok [facility 255 is not registered: the message is the common one for the code]\n"
                       "0x80010005: Error, Memory subsystem (facility 1), code 5: File corrupted [not one of the library's own codes]\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(XvtoolTest, HelpIsAvailableForTheToolAndEachCommand) {
  for (const char* command : {"", "raster", "copy", "cmp", "error"}) {
    std::vector<std::string> args;
    if (*command != '\0') args.push_back(command);
    args.push_back("--help");
    Outcome r = Run(args);
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.rfind("usage: xvtool ", 0), 0u) << command << ": " << r.out;
    EXPECT_EQ(r.err, "") << command;
  }
  // "help COMMAND" is the command's help; the tool's help names PNG and every command's options.
  const std::string general = Run({"--help"}).out;
  EXPECT_NE(general.find("PNG"), std::string::npos) << general;
  for (const char* command : {"raster", "copy", "cmp", "error"}) {
    const Outcome help = Run({"help", command});
    EXPECT_EQ(help.status, 0) << command;
    const std::string own = Run({command, "--help"}).out;
    EXPECT_EQ(help.out, own) << command;
    for (size_t at = own.find("--"); at != std::string::npos; at = own.find("--", at + 2)) {
      const std::string option = own.substr(at, own.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2) - at);
      if (option.size() > 2) {
        EXPECT_NE(general.find(option), std::string::npos) << command << " " << option;
      }
    }
  }
}

// Wrong command lines (status 2) and failures (status 1): one line on standard error naming the
// problem, nothing on standard output and nothing left behind.
TEST_F(XvtoolTest, BadInputGivesOneClearLineAndLeavesNothing) {
  WriteFile(Path("source.bin"), "some bytes");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const std::string before = Listing();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expected;  // the start of the line
  };
  const Case cases[] = {
      {{}, 2, "usage: xvtool COMMAND"},
      {{"paint"}, 2, "xvtool: unknown command 'paint'"},
      {{"error"}, 2, "xvtool error: no code given"},
      {{"error", "12x"}, 2, "xvtool error: code: '12x' is not a number"},
      {{"error", "0x"}, 2, "xvtool error: code: '0x' is not a number"},
      {{"error", "0x100000000"}, 2, "xvtool error: code: 0x100000000 is out of range"},
      {{"error", "-2147483649"}, 2, "xvtool error: code: -2147483649 is out of range (-2147483648 to 4294967295)"},
      {{"error", "--verbose"}, 2, "xvtool error: unknown option '--verbose'"},
      {{"cmp", "source.bin"}, 2, "xvtool cmp: expected two files, got 1"},
      {{"cmp", "source.bin", "missing.bin"}, 2, "xvtool cmp: cannot read 'missing.bin': No such file or directory (0x83F40002)"},
      {{"cmp", "folder", "source.bin"}, 2, "xvtool cmp: cannot read 'folder': Is a directory (0x83F40015)"},
      {{"cmp", "source.bin", "pipe"}, 2, "xvtool cmp: cannot read 'pipe': Not a regular file (0x83E00002)"},
      {{"copy", "source.bin"}, 2, "xvtool copy: expected SRC and DST, got 1 operand"},
      {{"copy", "source.bin", "x.bin", "--via", "pipe"}, 2, "xvtool copy: --via: 'pipe' is not one of mapped, file, buffered"},
      {{"copy", "source.bin", "x.bin", "--via"}, 2, "xvtool copy: option '--via' needs a value"},
      {{"copy", "source.bin", "x.bin", "--fast"}, 2, "xvtool copy: unknown option '--fast'"},
      {{"copy", "missing.bin", "x.bin"}, 1, "xvtool copy: cannot read 'missing.bin': No such file or directory (0x83F40002)"},
      {{"copy", "folder", "x.bin"}, 1, "xvtool copy: cannot read 'folder': Is a directory (0x83F40015)"},
      {{"copy", "pipe", "x.bin"}, 1, "xvtool copy: cannot read 'pipe': Not a regular file (0x83E00002)"},
      {{"copy", "/dev/zero", "x.bin", "--via", "file"}, 1, "xvtool copy: cannot read '/dev/zero': Not a regular file (0x83E00002)"},
      {{"copy", "source.bin", "nowhere/x.bin"}, 1, "xvtool copy: cannot write 'nowhere/x.bin': No such file or directory (0x83F40002)"},
      {{"copy", "source.bin", "source.bin/x.bin"}, 1, "xvtool copy: cannot write 'source.bin/x.bin': Not a directory (0x83F40014)"},
      {{"copy", "source.bin", "source.bin"}, 1, "xvtool copy: 'source.bin' and 'source.bin' are the same file"},
      {{"copy", "source.bin", "./"}, 1, "xvtool copy: 'source.bin' and './source.bin' are the same file"},
      {{"copy", "source.bin", "pipe"}, 1, "xvtool copy: cannot write 'pipe': Not a regular file (0x83E00002)"},
      {{"raster", "--width", "abc"}, 2, "xvtool raster: --width: 'abc' is not a number"},
      {{"raster", "--width", "0x10"}, 2, "xvtool raster: --width: '0x10' is not a number"},
      {{"raster", "--height", " 10"}, 2, "xvtool raster: --height: ' 10' is not a number"},
      {{"raster", "--threads", "+4"}, 2, "xvtool raster: --threads: '+4' is not a number"},
      {{"raster", "--bpp", "0"}, 2, "xvtool raster: --bpp: 0 is not one of 1, 8, 24, 32"},
      {{"raster", "--bpp", "7"}, 2, "xvtool raster: --bpp: 7 is not one of 1, 8, 24, 32"},
      {{"raster", "--bpp", "08"}, 2, "xvtool raster: --bpp: 08 is not one of 1, 8, 24, 32"},
      {{"raster", "--bpp", "x"}, 2, "xvtool raster: --bpp: 'x' is not a number"},
      {{"raster", "--view", " -0.75, 0, 3.5"}, 2, "xvtool raster: --view: ' -0.75, 0, 3.5' is not X,Y,W"},
      {{"raster", "--view", "0x1,0,1"}, 2, "xvtool raster: --view: '0x1,0,1' is not X,Y,W"},
      {{"raster", "--view", "nan,0,1"}, 2, "xvtool raster: --view: 'nan,0,1' is not X,Y,W"},
      {{"raster", "--view", "1,2,3,4"}, 2, "xvtool raster: --view: '1,2,3,4' is not X,Y,W"},
      {{"raster", "--out", ".png"}, 2, "xvtool raster: --out: '.png' is a name without an extension (give a name before it, as in 'picture.png', or --format)"},
      {{"raster", "-o"}, 2, "xvtool raster: option '-o' needs a value (FILE)"},
      {{"help", "paint"}, 2, "xvtool: unknown command 'paint'"},
      {{"raster", "--width", "0"}, 2, "xvtool raster: --width: 0 is out of range (1 to 2147483647)"},
      {{"raster", "--height", "-5"}, 2, "xvtool raster: --height: -5 is out of range (1 to 2147483647)"},
      {{"raster", "--budget=12q"}, 2, "xvtool raster: --budget: '12q' is not a size (a number, optionally followed by K, M, G, KiB, MiB, GiB, KB, MB or GB)"},
      {{"raster", "--budget=4G"}, 2, "xvtool raster: --budget: 4G is out of range (1 to 4294967295 bytes)"},
      {{"raster", "--memory", "M"}, 2, "xvtool raster: --memory: 'M' is not a size"},
      {{"raster", "--memory", "99999999999999G"}, 2, "xvtool raster: --memory: 99999999999999G is out of range"},
      {{"raster", "--threads", "0"}, 2, "xvtool raster: --threads: 0 is out of range (1 to 1024)"},
      {{"raster", "--out", "picture.jpg"}, 2, "xvtool raster: --out: 'picture.jpg' does not end in .bmp or .png (or give --format)"},
      {{"raster", "--out", "picture"}, 2, "xvtool raster: --out: 'picture' does not end in .bmp or .png"},
      {{"raster", "--format", "gif"}, 2, "xvtool raster: --format: 'gif' is not one of bmp, png"},
      {{"raster", "--out", "picture.PNG", "--format", "bmp"}, 2, "xvtool raster: --format: BMP does not match the name 'picture.PNG'"},
      {{"raster", "-qz"}, 2, "xvtool raster: unknown option '-z'"},
      {{"raster", "--bpp", "16"}, 2, "xvtool raster: --bpp: 16 is not one of 1, 8, 24, 32"},
      {{"raster", "--view", "-0.75,.5,1e-1", "--out", "nowhere.jpg"}, 2, "xvtool raster: --out: 'nowhere.jpg' does not end in .bmp or .png"},
      {{"raster", "--view", "1,2"}, 2, "xvtool raster: --view: '1,2' is not X,Y,W"},
      {{"raster", "--view", "0,0,-1"}, 2, "xvtool raster: --view: the width -1 in '0,0,-1' is not above 0"},
      {{"raster", "--width", "100000", "--height", "100000"}, 2, "xvtool raster: a 100000 x 100000 picture at 24 bits per pixel is too large for a BMP file"},
      {{"raster", "--width", "2147483647", "--height", "1", "--bpp", "8"}, 2, "xvtool raster: a 2147483647 x 1 picture at 8 bits per pixel has rows of 2.0 GiB, more than a frame buffer row holds (2 GiB)"},
      {{"raster", "--out", "folder"}, 2, "xvtool raster: --out: 'folder' is a folder"},
      {{"raster", "--out", ""}, 2, "xvtool raster: --out: the file name is empty"},
      {{"raster", "--scratch", ""}, 2, "xvtool raster: --scratch: the folder name is empty"},
      {{"raster", "--width", "64", "--height", "48", "--out", "pipe", "--format", "bmp"}, 1, "xvtool raster: cannot write 'pipe': Not a regular file"},
      {{"raster", "--colour"}, 2, "xvtool raster: unknown option '--colour'"},
      {{"raster", "extra"}, 2, "xvtool raster: unexpected operand 'extra'"},
      {{"raster", "--width", "64", "--height", "48", "--scratch", "nowhere"}, 1, "xvtool raster: cannot use the scratch folder 'nowhere': No such file or directory (0x83F40002)"},
      {{"raster", "--width", "64", "--height", "48", "--out", "nowhere/x.bmp"}, 1, "xvtool raster: cannot write 'nowhere/x.bmp': No such file or directory (0x83F40002)"},
      {{"raster", "--width", "64", "--height", "48", "--out", "source.bin/x.bmp"}, 1, "xvtool raster: cannot write 'source.bin/x.bmp': Not a directory (0x83F40014)"},
  };
  for (const Case& c : cases) {
    Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.expected;
    EXPECT_EQ(r.err.find(c.expected), 0u) << r.err;
    if (!c.args.empty()) {
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
    EXPECT_EQ(r.out, "") << c.expected;
    EXPECT_EQ(Listing(), before) << c.expected;
  }
}

TEST_F(XvtoolTest, CopyThroughEachStreamKindMakesAnEqualFile) {
  const std::string data = Bytes((5u << 20) + 12345, 7);  // several MiB, not a whole number of steps
  WriteFile(Path("source.bin"), data);
  ASSERT_EQ(chmod(Path("source.bin").c_str(), 0640), 0);
  for (const char* via : {"mapped", "file", "buffered"}) {
    const std::string copy = std::string("copy-") + via + ".bin";
    Outcome r = Run({"copy", "source.bin", copy, "--via", via, "-v"});
    ASSERT_EQ(r.status, 0) << via << ": " << r.err;
    EXPECT_EQ(r.err.find("xvtool copy: copied 5.0 MiB to '" + copy + "' " + kCopyWays.at(via) + " in "), 0u) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_TRUE(ReadFile(Path(copy)) == data) << via;
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(Mode(Path(copy)), 0640u & ~static_cast<uint32_t>(mask)) << via;
    r = Run({"cmp", "source.bin", copy});
    EXPECT_EQ(r.status, 0) << via << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "") << via;
  }
  // Nothing else is left behind: no temporary names.
  EXPECT_EQ(Listing(), "copy-buffered.bin\ncopy-file.bin\ncopy-mapped.bin\nsource.bin\n");
}

TEST_F(XvtoolTest, CopyReplacesTheDestinationAndCopiesIntoFolders) {
  WriteFile(Path("source.bin"), Bytes(70000, 3));
  WriteFile(Path("old.bin"), "what was there before");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  WriteFile(Path("empty.bin"), "");
  for (const char* via : {"mapped", "file", "buffered"}) {
    EXPECT_EQ(Run({"copy", "source.bin", "old.bin", "--via", via}).status, 0) << via;
    EXPECT_TRUE(ReadFile(Path("old.bin")) == ReadFile(Path("source.bin"))) << via;
    EXPECT_EQ(Run({"copy", "source.bin", "folder", "--via", via}).status, 0) << via;
    EXPECT_TRUE(ReadFile(Path("folder/source.bin")) == ReadFile(Path("source.bin"))) << via;
    WriteFile(Path("full.bin"), "not empty");
    Outcome r = Run({"copy", "empty.bin", "full.bin", "--via", via});
    EXPECT_EQ(r.status, 0) << via << ": " << r.err;
    EXPECT_TRUE(Exists(Path("full.bin"))) << via;
    EXPECT_EQ(ReadFile(Path("full.bin")), "") << via;
  }
  EXPECT_EQ(Listing(), "empty.bin\nfolder\nfull.bin\nold.bin\nsource.bin\n");
}

// A write that fails part way (here a file-size limit, as a full disk would) is one line with the
// system's text, and neither the destination nor a temporary file is left.
TEST_F(XvtoolTest, AFailedWriteLeavesNothingBehind) {
  WriteFile(Path("source.bin"), Bytes(3u << 20, 13));
  m_FileSizeLimit = 1u << 20;
  for (const char* via : {"mapped", "file", "buffered"}) {
    Outcome r = Run({"copy", "source.bin", "copy.bin", "--via", via});
    EXPECT_EQ(r.status, 1) << via;
    EXPECT_EQ(r.err, "xvtool copy: cannot copy 'source.bin' to 'copy.bin': File too large (0x83F4001B)\n") << via;
  }
  // The scratch raster (768 KiB) fits under the limit, the BMP file (its headers more) does not.
  m_FileSizeLimit = 768u << 10;
  for (const char* memory : {"0", "1073741824"}) {
    Outcome r = Run({"raster", "--width", "512", "--height", "512", "--memory", memory, "--out", "big.bmp"});
    EXPECT_EQ(r.status, 1) << memory;
    EXPECT_EQ(r.err, "xvtool raster: cannot write 'big.bmp': File too large (0x83F4001B)\n") << memory;
  }
  EXPECT_EQ(Listing(), "source.bin\n");
}

// cmp says where files part as cmp(1) does: the first differing byte and its line on standard
// output, or the end of the shorter file on standard error; -s says nothing. Differences sit
// after the 1 MiB steps of the reads too.
TEST_F(XvtoolTest, CmpTellsWhereFilesPart) {
  const std::string data = Bytes(3u << 20, 11);
  auto lineOf = [&data](size_t at) { return std::to_string(std::count(data.begin(), data.begin() + at, '\n') + 1); };
  WriteFile(Path("a.bin"), data);
  WriteFile(Path("same.bin"), data);
  std::string changed = data;
  changed.back() ^= 1;
  WriteFile(Path("last-byte.bin"), changed);
  changed = data;
  changed[(1u << 20) + 5] ^= 0x80;
  WriteFile(Path("second-step.bin"), changed);
  WriteFile(Path("longer.bin"), data + "x");
  WriteFile(Path("empty.bin"), "");
  WriteFile(Path("empty2.bin"), "");
  WriteFile(Path("lines.txt"), "ab\ncd\nef");
  WriteFile(Path("lines-changed.txt"), "ab\ncX\nef");
  WriteFile(Path("first-line.txt"), "ab\n");
  WriteFile(Path("unended.txt"), "ab\ncd");
  struct Case {
    const char* a;
    const char* b;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {"a.bin", "same.bin", 0, "", ""},
      {"a.bin", "a.bin", 0, "", ""},
      {"empty.bin", "empty2.bin", 0, "", ""},
      {"lines.txt", "lines-changed.txt", 1, "lines.txt lines-changed.txt differ: byte 5, line 2\n", ""},
      {"a.bin", "last-byte.bin", 1, "a.bin last-byte.bin differ: byte 3145728, line " + lineOf(data.size() - 1) + "\n", ""},
      {"second-step.bin", "a.bin", 1, "second-step.bin a.bin differ: byte 1048582, line " + lineOf((1u << 20) + 5) + "\n", ""},
      {"lines.txt", "first-line.txt", 1, "", "xvtool cmp: EOF on first-line.txt after byte 3, line 1\n"},
      {"unended.txt", "lines.txt", 1, "", "xvtool cmp: EOF on unended.txt after byte 5, in line 2\n"},
      {"a.bin", "longer.bin", 1, "", "xvtool cmp: EOF on a.bin after byte 3145728, in line " + lineOf(data.size()) + "\n"},
      {"empty.bin", "a.bin", 1, "", "xvtool cmp: EOF on empty.bin which is empty\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Run({"cmp", c.a, c.b});
    EXPECT_EQ(r.status, c.status) << c.a << " " << c.b << ": " << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    r = Run({"cmp", "-s", c.a, c.b});
    EXPECT_EQ(r.status, c.status) << "-s " << c.a << " " << c.b;
    EXPECT_EQ(r.out + r.err, "") << "-s " << c.a << " " << c.b;
  }
}

// A file whose size says 0 but which has bytes (the system's files under /proc) is copied whole
// through each stream kind; --version tells the version and the build.
TEST_F(XvtoolTest, CopyReadsAFileThatSaysItIsEmptyToItsEnd) {
  for (const char* via : {"mapped", "file", "buffered"}) {
    const Outcome r = Run({"copy", "/proc/self/maps", "maps.txt", "--via", via, "--verbose"});
    ASSERT_EQ(r.status, 0) << via << ": " << r.err;
    EXPECT_NE(r.err.find(" from memory (read to its end: its size said 0) in "), std::string::npos) << r.err;
    const std::string copy = ReadFile(Path("maps.txt"));
    // The copying process's own map: it names the tool and ends with a whole line.
    EXPECT_NE(copy.find("/xvtool\n"), std::string::npos) << via;
    EXPECT_EQ(copy.back(), '\n') << via;
  }
  const Outcome r = Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("xvtool 0.1.0 (xvbase 0.1.0)\nbuild: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("; zlib 1."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", libdeflate 1."), std::string::npos) << r.out;
}

// Checks a BMP file written by `xvtool raster`: the headers, and the rows `rows` (0 is the top;
// all rows when empty) against the renderer, including the zero padding of each row.
void ExpectPicture(const std::string& file, uint32_t width, uint32_t height, uint32_t bpp, const xvtool::View& view,
                   std::vector<uint32_t> rows) {
  xvtool::BmpLayout layout;
  ASSERT_TRUE(layout.Init(width, height, bpp));
  const xvtool::Mandelbrot picture(width, height, bpp, view);
  ASSERT_EQ(file.size(), layout.FileBytes());
  EXPECT_EQ(file.compare(0, 2, "BM"), 0);
  EXPECT_EQ(Le32(file, 2), layout.FileBytes());
  EXPECT_EQ(Le32(file, 10), layout.PixelOffset());
  EXPECT_EQ(Le32(file, 14), 40u);
  EXPECT_EQ(Le32(file, 18), width);
  EXPECT_EQ(Le32(file, 22), height);  // positive: bottom-up rows
  EXPECT_EQ(Le32(file, 26), 1u | bpp << 16);
  EXPECT_EQ(Le32(file, 30), 0u);  // no compression
  EXPECT_EQ(Le32(file, 46), layout.PaletteEntries());
  for (size_t i = 0; i < picture.Palette().size(); ++i) {
    const xvtool::BmpColor& c = picture.Palette()[i];
    EXPECT_EQ(Le32(file, 54 + 4 * i), static_cast<uint32_t>(c.blue | c.green << 8 | c.red << 16)) << i;
  }
  if (rows.empty()) {
    for (uint32_t y = 0; y < height; ++y) rows.push_back(y);
  }
  const size_t rowLength = (static_cast<size_t>(width) * bpp + 7) / 8;
  for (uint32_t y : rows) {
    std::string expected(layout.RowBytes(), '\0');
    picture.RenderRow(y, reinterpret_cast<uint8_t*>(&expected[0]));
    const std::string stored = file.substr(layout.PixelOffset() + static_cast<size_t>(height - 1 - y) * layout.RowBytes(), layout.RowBytes());
    EXPECT_TRUE(stored.compare(0, rowLength, expected, 0, rowLength) == 0) << "row " << y;
    EXPECT_EQ(stored.find_first_not_of('\0', rowLength), std::string::npos) << "padding of row " << y;
  }
}

// A symbolic link as the output stays a link and its target gets the contents; a long name and
// a folder named with a trailing slash work as they should.
TEST_F(XvtoolTest, OutputNamesAsUsersGiveThem) {
  WriteFile(Path("source.bin"), Bytes(70000, 9));
  WriteFile(Path("target.bin"), "old");
  ASSERT_EQ(symlink("target.bin", Path("link.bin").c_str()), 0);
  ASSERT_EQ(symlink("target.bmp", Path("link.bmp").c_str()), 0);
  WriteFile(Path("target.bmp"), "old");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  for (const char* via : {"mapped", "file", "buffered"}) {
    Outcome r = Run({"copy", "source.bin", "link.bin", "--via", via});
    ASSERT_EQ(r.status, 0) << via << ": " << r.err;
    struct stat info;
    ASSERT_EQ(lstat(Path("link.bin").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << via;
    EXPECT_TRUE(ReadFile(Path("target.bin")) == ReadFile(Path("source.bin"))) << via;
    ASSERT_EQ(unlink(Path("target.bin").c_str()), 0);
    WriteFile(Path("target.bin"), "old");
  }
  Outcome r = Run({"raster", "--width", "40", "--height", "30", "--bpp", "1", "-o", "link.bmp", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("xvtool raster: wrote " + Path("link.bmp") + " (40 x 30 at 1 bit, "), 0u) << r.err;
  ExpectPicture(ReadFile(Path("target.bmp")), 40, 30, 1, xvtool::kDefaultView, {0, 15, 29});
  // A name near the 255-byte limit still leaves room for the temporary name beside it.
  const std::string longName(250, 'n');
  r = Run({"copy", "source.bin", "folder/" + longName});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run({"raster", "--width", "8", "--height", "8", "--out", "folder/" + longName.substr(4) + ".bmp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists(Path("folder/" + longName)));
  EXPECT_TRUE(Exists(Path("folder/" + longName.substr(4) + ".bmp")));
  EXPECT_EQ(Lines(Listing("folder")), 2u) << Listing("folder");
  r = Run({"copy", "-v", "source.bin", "folder/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("xvtool copy: copied 68.4 KiB to 'folder/source.bin' between mapped-file streams by the kernel's copy (copy_file_range) in "), 0u) << r.err;
  EXPECT_EQ(Listing(), "folder\nlink.bin\nlink.bmp\nsource.bin\ntarget.bin\ntarget.bmp\n");
}

TEST_F(XvtoolTest, RasterDefaultJobWritesTheMandelbrotSet) {
  Outcome r = Run({"raster", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("xvtool raster: wrote " + Path("mandelbrot.bmp") + " (2048 x 1536 at 24 bits, BMP 9.0 MiB; rendered in "), 0u) << r.err;
  EXPECT_NE(r.err.find(", copied through memory) in "), std::string::npos) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string file = ReadFile(Path("mandelbrot.bmp"));
  ExpectPicture(file, 2048, 1536, 24, xvtool::kDefaultView, {0, 100, 767, 768, 1200, 1535});
  // The set itself is black, the far outside is not: a few pixels, stored bottom-up.
  auto pixel = [&file](uint32_t x, uint32_t y) { return file.substr(54 + (1535 - y) * 6144 + x * 3, 3); };
  EXPECT_EQ(pixel(1200, 768), std::string(3, '\0'));  // near the centre of the main cardioid
  EXPECT_NE(pixel(0, 0), std::string(3, '\0'));
  EXPECT_NE(pixel(2047, 1535), std::string(3, '\0'));
  // The scratch file went to TMPDIR (this folder) and is gone.
  EXPECT_EQ(Listing(), "mandelbrot.bmp\n");
}

// Every depth, through memory and straight from the scratch file, over an off-centre view (so
// that a picture upside down would show) with a budget of a few rows: the same pixels.
TEST_F(XvtoolTest, RasterWritesEveryDepthThroughEitherPath) {
  const xvtool::View view = {-0.7436, 0.1318, 0.03};
  for (const char* bpp : {"1", "8", "24", "32"}) {
    std::string files[2];
    for (int path = 0; path < 2; ++path) {
      const std::string out = std::string("d") + bpp + (path == 0 ? "-memory.bmp" : "-scratch.bmp");
      std::vector<std::string> args = {"raster", "--width", "67", "--height", "45", "--bpp", bpp,
                                       "--view", "-0.7436,0.1318,0.03", "--budget", "700", "--out", out, "-v"};
      if (path == 1) args.insert(args.end(), {"--memory", "0"});
      Outcome r = Run(args);
      ASSERT_EQ(r.status, 0) << bpp << ": " << r.err;
      EXPECT_NE(r.err.find(path == 0 ? ", copied through memory" : ", written straight from the scratch file"), std::string::npos) << r.err;
      files[path] = ReadFile(Path(out));
      ExpectPicture(files[path], 67, 45, static_cast<uint32_t>(std::atoi(bpp)), view, {});
    }
    EXPECT_TRUE(files[0] == files[1]) << bpp;
  }
}

TEST_F(XvtoolTest, RasterKeepsItsScratchFileInTheChosenFolder) {
  ASSERT_EQ(mkdir(Path("scratch").c_str(), 0755), 0);
  Outcome r = Run({"raster", "--width", "300", "--height", "200", "--budget", "4096", "--scratch", "scratch", "--out", "small.bmp", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 4096 bytes hold 4 rows of 900 bytes: 50 bands.
  EXPECT_NE(r.err.find("rendered in 50 bands of 4 rows within a 4.0 KiB lock budget"), std::string::npos) << r.err;
  ExpectPicture(ReadFile(Path("small.bmp")), 300, 200, 24, xvtool::kDefaultView, {0, 57, 199});
  EXPECT_EQ(Listing(), "scratch\nsmall.bmp\n");
  EXPECT_EQ(Listing("scratch"), "");
  // A budget below one row is raised to one row, and the summary says so.
  r = Run({"raster", "--width", "300", "--height", "2", "--budget", "1", "--scratch", "scratch", "--out", "small.bmp", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("rendered in 2 bands of 1 row within a 900 bytes lock budget (raised to one row)"), std::string::npos) << r.err;
}

// On a terminal the bar is drawn in place and cleared before the final line; elsewhere only the
// final line appears (the other tests).
TEST_F(XvtoolTest, ProgressBarAppearsOnlyOnATerminal) {
  WriteFile(Path("source.bin"), Bytes(20u << 20, 5));
  int status = -1;
  const std::string shown = RunOnTerminal({"copy", "source.bin", "copy.bin"}, status);
  ASSERT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("\rcopying    [........................................]   0%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\rcopying    [########################################] 100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[Kxvtool copy: copied 20.0 MiB to 'copy.bin' between mapped-file streams"), std::string::npos) << shown;
  const std::string raster = RunOnTerminal({"raster", "--width", "256", "--height", "192", "--budget", "4096", "--out", "p.png"}, status);
  ASSERT_EQ(status, 0) << raster;
  for (const char* stage : {"\rrendering  [", "\rcopying    [", "\rwriting    [", "\r\033[Kxvtool raster: wrote "}) {
    EXPECT_NE(raster.find(stage), std::string::npos) << stage << " in " << raster;
  }
  // One bar over all phases, each taking its share: it never goes back and ends full.
  int last = -1;
  for (size_t at = raster.find("] "); at != std::string::npos; at = raster.find("] ", at + 1)) {
    const int percent = std::atoi(raster.c_str() + at + 2);
    EXPECT_GE(percent, last) << raster;
    last = percent;
  }
  EXPECT_EQ(last, 100) << raster;
  // -q draws nothing and says nothing; a picture is not written to a terminal.
  EXPECT_EQ(RunOnTerminal({"raster", "--width", "64", "--height", "48", "-q", "--out", "q.bmp"}, status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunOnTerminal({"copy", "--quiet", "source.bin", "quiet.bin"}, status), "");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(ReadFile(Path("quiet.bin")) == ReadFile(Path("source.bin")));
  EXPECT_EQ(RunOnTerminal({"raster", "--width", "64", "--height", "48", "--out", "-"}, status),
            "xvtool raster: standard output is a terminal: not writing a picture there (give --out FILE or a pipe)\r\n");
  EXPECT_EQ(status, 1);
}

TEST_F(XvtoolTest, AFullStandardOutputIsAFailure) {
  WriteFile(Path("a.bin"), "a");
  WriteFile(Path("b.bin"), "b");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"error", "0"}, {"cmp", "a.bin", "b.bin"}}) {
    Outcome r = Run(args, "/dev/full");
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "xvtool " + args[0] + ": cannot write to standard output: No space left on device (0x83F4001C)\n");
  }
}

// Each signal that asks the tool to end stops the render at the next row, removes the scratch
// raster and the unfinished output, and ends the process by that signal (so a shell loop stops
// too, status 128 + N) without a word; SIGKILL cannot be caught, and still leaves nothing, as the
// files have no names. Whatever was at the output's name stays as it was. The render runs on
// several threads, which all see the signal's flag (a sanitizer's report would show on standard
// error).
TEST_F(XvtoolTest, ASignalEndsTheRasterAndLeavesNothing) {
  WriteFile(Path("picture.bmp"), "the previous picture");
  const std::string before = Listing();
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
    const int errors = memfd_create("xvtool-errors", MFD_CLOEXEC);
    ASSERT_GE(errors, 0);
    const pid_t child = Start({"raster", "--width", "20000", "--height", "15000", "--bpp", "8", "--threads", "4",
                               "--out", "picture.bmp"},
                              false, errors);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(WaitUntilRendering(child)) << strsignal(number);
    usleep(100000);
    ASSERT_EQ(kill(child, number), 0);
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == number) << strsignal(number) << ": " << raw;
    EXPECT_FALSE(WCOREDUMP(raw)) << strsignal(number);
    EXPECT_EQ(Listing(), before) << strsignal(number);
    EXPECT_EQ(ReadFile(Path("picture.bmp")), "the previous picture") << strsignal(number);
    std::string said(4096, '\0');
    const ssize_t length = pread(errors, &said[0], said.size(), 0);
    said.resize(length > 0 ? static_cast<size_t>(length) : 0);
    // An emulator tells of the signal that ended the program it ran, in a line of its own.
    const size_t emulated = xvtest::UnderEmulator() ? said.find("qemu: uncaught target signal") : std::string::npos;
    if (emulated != std::string::npos) said.erase(emulated, said.find('\n', emulated) - emulated + 1);
    EXPECT_EQ(said, "") << strsignal(number);
    close(errors);
  }
}

// A signal the tool was started with ignored (SIGINT of a background job) stays ignored.
TEST_F(XvtoolTest, AnIgnoredSignalStaysIgnored) {
  const pid_t child = Start({"raster", "--width", "20000", "--height", "15000", "--bpp", "8", "--out", "picture.bmp"}, true);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(WaitUntilRendering(child));
  ASSERT_EQ(kill(child, SIGINT), 0);
  usleep(300000);
  int raw = 0;
  EXPECT_EQ(waitpid(child, &raw, WNOHANG), 0) << "ended by an ignored SIGINT";
  ASSERT_EQ(kill(child, SIGTERM), 0);
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << raw;
  EXPECT_EQ(Listing(), "");
}

// A scratch folder that others may write to (mode 0777, no sticky bit) with a neighbour who
// puts a link to a file of theirs choosing wherever the tool closes a file it made there, or
// swaps the tool's private folder for a link to a folder: the victim is never written, cut or
// created in, and nothing of the tool's is left.
TEST_F(XvtoolTest, ASharedScratchFolderCannotBeTurnedAgainstTheTool) {
  ASSERT_EQ(mkdir(Path("shared").c_str(), 0777), 0);
  ASSERT_EQ(chmod(Path("shared").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(Path("victim").c_str(), 0755), 0);
  WriteFile(Path("victim/raster"), "precious");
  WriteFile(Path("victim.txt"), "precious");
  m_Env = {{"XVTOOL_TEST_SHARED", Path("shared")}, {"XVTOOL_TEST_ATTACK", "close"}, {"XVTOOL_TEST_VICTIM", Path("victim.txt")}};
  Outcome r = Run({"raster", "--width", "64", "--height", "48", "--scratch", Path("shared"), "--out", "picture.bmp"});
  EXPECT_EQ(r.status, 0) << r.err;
  ExpectPicture(ReadFile(Path("picture.bmp")), 64, 48, 24, xvtool::kDefaultView, {0, 47});
  EXPECT_EQ(Listing("shared"), "");
  m_Env = {{"XVTOOL_TEST_SHARED", Path("shared")}, {"XVTOOL_TEST_ATTACK", "folder"}, {"XVTOOL_TEST_VICTIM", Path("victim")}};
  r = Run({"raster", "--width", "64", "--height", "48", "--scratch", Path("shared"), "--out", "other.bmp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("xvtool raster: cannot use the scratch folder '" + Path("shared") + "': "), 0u) << r.err;
  EXPECT_FALSE(Exists(Path("other.bmp")));
  EXPECT_EQ(ReadFile(Path("victim.txt")), "precious");
  EXPECT_EQ(Listing("victim"), "raster\n");
  EXPECT_EQ(ReadFile(Path("victim/raster")), "precious");
}

// Replacing an output keeps its permission bits and (as root, which may give any owner) its
// owner and group; the new file replaces the name, so a second hard link keeps the old contents.
// The same holds where the file system cannot make unnamed files and a temporary name is used.
TEST_F(XvtoolTest, AReplacedOutputKeepsItsModeAndOwner) {
  WriteFile(Path("source.bin"), Bytes(70000, 21));
  for (bool unnamed : {true, false}) {
    m_Env.clear();
    if (!unnamed) m_Env = {{"XVTOOL_TEST_NO_TMPFILE", "1"}};
    for (const char* target : {"picture.bmp", "copy.bin"}) {
      WriteFile(Path(target), "old");
      ASSERT_EQ(chmod(Path(target).c_str(), 0604), 0);
      const bool root = geteuid() == 0;
      if (root) {
        ASSERT_EQ(chown(Path(target).c_str(), 12345, 23456), 0);
      }
      ASSERT_EQ(link(Path(target).c_str(), Path("other-name").c_str()), 0);
      Outcome r = std::string(target) == "copy.bin" ? Run({"copy", "source.bin", target})
                                                    : Run({"raster", "--width", "16", "--height", "8", "--out", target});
      ASSERT_EQ(r.status, 0) << target << ": " << r.err;
      struct stat info;
      ASSERT_EQ(stat(Path(target).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0604u) << target << (unnamed ? "" : " (temporary name)");
      if (root) {
        EXPECT_EQ(info.st_uid, 12345u) << target;
        EXPECT_EQ(info.st_gid, 23456u) << target;
      }
      EXPECT_EQ(info.st_nlink, 1u) << target;
      EXPECT_NE(ReadFile(Path(target)), "old") << target;
      EXPECT_EQ(ReadFile(Path("other-name")), "old") << target;
      ASSERT_EQ(unlink(Path("other-name").c_str()), 0);
    }
    // A new output gets the default mode less the umask (the copy: its source's).
    const uint32_t mask = static_cast<uint32_t>(umask(0));
    umask(static_cast<mode_t>(mask));
    ASSERT_EQ(chmod(Path("source.bin").c_str(), 0640), 0);
    EXPECT_EQ(Run({"raster", "--width", "16", "--height", "8", "--out", "new.bmp"}).status, 0);
    EXPECT_EQ(Run({"copy", "source.bin", "new.bin"}).status, 0);
    EXPECT_EQ(Mode(Path("new.bmp")), 0666u & ~mask);
    EXPECT_EQ(Mode(Path("new.bin")), 0640u & ~mask);
    EXPECT_EQ(Listing(), "copy.bin\nnew.bin\nnew.bmp\npicture.bmp\nsource.bin\n");
    ASSERT_EQ(unlink(Path("new.bmp").c_str()), 0);
    ASSERT_EQ(unlink(Path("new.bin").c_str()), 0);
  }
}

// Opens a PNG file and a BMP file with Pillow (an independent reader) and says "same" when the
// PNG has the mode expected of the depth (and is opaque) and both hold the same colours.
std::string CompareWithPillow(const std::string& png, const std::string& bmp, const char* bpp) {
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "png, bmp = Image.open(sys.argv[1]), Image.open(sys.argv[2])\n"
      "mode = {'1': '1', '8': 'P', '24': 'RGB', '32': 'RGBA'}[sys.argv[3]]\n"
      "if png.format != 'PNG' or png.mode != mode: print('format', png.format, png.mode); sys.exit()\n"
      "if png.size != bmp.size: print('size', png.size, bmp.size); sys.exit()\n"
      "if mode == 'RGBA' and png.getextrema()[3] != (255, 255): print('alpha', png.getextrema()[3]); sys.exit()\n"
      "a, b = png.convert('RGB').tobytes(), bmp.convert('RGB').tobytes()\n"
      "print('same' if a == b else 'differ at pixel %d' % (next(i for i in range(len(a)) if a[i] != b[i]) // 3))\n";
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + png + "' '" + bmp + "' " + bpp + " 2>&1";
  std::string said;
  FILE* pipe = popen(command.c_str(), "r");
  char line[512];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) said += line;
  if (pipe != nullptr) pclose(pipe);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return said;
}

// PNG at every depth, through memory and straight from the scratch file, and to standard output:
// an independent reader sees the same pixels as in the BMP of the same job.
TEST_F(XvtoolTest, PngHoldsTheSamePixelsAsTheBmp) {
  for (const char* bpp : {"1", "8", "24", "32"}) {
    const std::vector<std::string> job = {"raster", "--width", "203", "--height", "77", "--bpp", bpp,
                                          "--view", "-0.7436,0.1318,0.03", "--budget", "2K", "-v"};
    auto with = [&job](std::vector<std::string> more) {
      more.insert(more.begin(), job.begin(), job.end());
      return more;
    };
    Outcome r = Run(with({"--out", "picture.bmp"}));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run(with({"--out", "picture.PNG"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(" bit" + std::string(bpp[0] == '1' ? "" : "s") + ", PNG "), std::string::npos) << r.err;
    EXPECT_EQ(CompareWithPillow(Path("picture.PNG"), Path("picture.bmp"), bpp), "same") << bpp;
    r = Run(with({"--out", "scratch.png", "--memory", "0"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(Path("scratch.png")) == ReadFile(Path("picture.PNG"))) << bpp;
    // Standard output: BMP unless --format says otherwise, the same bytes as the files.
    for (const char* format : {"", "png"}) {
      std::vector<std::string> args = with({"--out", "-"});
      if (*format != '\0') args.insert(args.end(), {"--format", format});
      r = Run(args, Path("out.bin"));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("xvtool raster: wrote standard output ("), std::string::npos) << r.err;
      EXPECT_TRUE(ReadFile(Path("out.bin")) == ReadFile(Path(*format != '\0' ? "picture.PNG" : "picture.bmp"))) << bpp << format;
      ASSERT_EQ(unlink(Path("out.bin").c_str()), 0);
    }
  }
  EXPECT_EQ(Listing(), "picture.PNG\npicture.bmp\nscratch.png\n");
}

// The rows of a band are shared among threads, and so are the pieces a PNG is compressed in: the
// file is the same byte for byte whatever their number, at every depth, and an independent
// reader sees the BMP's pixels in the PNG. The sizes make PNGs of several pieces of whole rows
// (8 and 24 bits) and of rows longer than a piece, compressed in parts (1 and 32 bits); the BMP
// at 8 bits uses bands of 2 rows, so that many bands are in flight.
TEST_F(XvtoolTest, TheFileDoesNotDependOnTheNumberOfThreads) {
  struct Case {
    const char* bpp;
    std::vector<std::string> geometry;
  };
  const Case cases[] = {
      {"8", {"--width", "1500", "--height", "1500", "--budget", "3000"}},
      {"24", {"--width", "1000", "--height", "800"}},
      {"32", {"--width", "300000", "--height", "3"}},
      {"1", {"--width", "8400000", "--height", "2", "--view", "2.5,1.5,2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> job = {"raster", "--bpp", c.bpp, "-v"};
    job.insert(job.end(), c.geometry.begin(), c.geometry.end());
    // BMP files come from the rendered rows alone: one depth shows that those do not change.
    const std::vector<const char*> names = std::string(c.bpp) == "8" ? std::vector<const char*>{"t.bmp", "t.png"}
                                                                     : std::vector<const char*>{"t.png"};
    for (const char* name : names) {
      std::string first;
      for (const char* threads : {"1", "2", "7", "64"}) {
        std::vector<std::string> args = job;
        args.insert(args.end(), {"--threads", threads, "--out", name});
        const Outcome r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string(" on ") + threads + (threads[0] == '1' ? " thread," : " threads,")), std::string::npos) << r.err;
        const std::string file = ReadFile(Path(name));
        if (first.empty()) first = file;
        EXPECT_TRUE(file == first) << name << " at " << c.bpp << " bits on " << threads << " threads";
      }
    }
    std::vector<std::string> bmp = job;
    bmp.insert(bmp.end(), {"--out", "t.bmp"});
    ASSERT_EQ(Run(bmp).status, 0);
    EXPECT_EQ(CompareWithPillow(Path("t.png"), Path("t.bmp"), c.bpp), "same") << c.bpp;
    // Every chunk's length and checksum, and the compressed stream as one whole.
    EXPECT_EQ(std::system(("pngcheck -q '" + Path("t.png") + "'").c_str()), 0) << c.bpp;
  }
  const Outcome r = Run({"raster", "--width", "301", "--height", "211", "--bpp", "8", "--budget", "700", "--out", "t.bmp"});
  ASSERT_EQ(r.status, 0) << r.err;
  ExpectPicture(ReadFile(Path("t.bmp")), 301, 211, 8, xvtool::kDefaultView, {});
}

// The room for the scratch raster and the picture is checked before the first row is rendered:
// a clear line at once, nothing left behind.
TEST_F(XvtoolTest, ARasterThatCannotFitIsRefusedAtOnce) {
  ASSERT_EQ(mkdir(Path("small").c_str(), 0755), 0);
  m_SmallFolder = "small";
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{"--scratch", "small"}, "xvtool raster: not enough room: the scratch raster needs 9.0 MiB in 'small', which has 1.0 MiB free\n"},
      {{"--out", "small/picture.bmp"}, "xvtool raster: not enough room: the picture needs 9.0 MiB in 'small', which has 1.0 MiB free\n"},
      {{"--scratch", "small", "--out", "small/picture.bmp"},
       "xvtool raster: not enough room: the scratch raster and the picture need 18.0 MiB in 'small', which has 1.0 MiB free\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"raster"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = Run(args);
    if (r.status == kNoNamespace) GTEST_SKIP() << "no mount namespace for a small file system here";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.expected);
  }
  EXPECT_EQ(Listing(), "small\n");
}


// Blocks a file takes on disk, in bytes.
uint64_t BytesUsed(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : UINT64_MAX;
}

// A sparse file keeps its holes through every way of copying (the kernel's copy of the mapped
// way included), a hole at the end too, and the copy holds the same bytes.
TEST_F(XvtoolTest, CopyKeepsTheHolesOfASparseFile) {
  const std::string data = Bytes(300000, 17);
  {
    std::ofstream(Path("sparse.bin"), std::ios::binary);
  }
  ASSERT_EQ(truncate(Path("sparse.bin").c_str(), 64u << 20), 0);
  const int file = open(Path("sparse.bin").c_str(), O_WRONLY);
  ASSERT_GE(file, 0);
  for (off_t at : {off_t(0), off_t(24) << 20, (off_t(50) << 20) + 12345}) {
    ASSERT_EQ(pwrite(file, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
  }
  close(file);
  const uint64_t used = BytesUsed(Path("sparse.bin"));
  ASSERT_LT(used, 4u << 20) << "the test folder's file system keeps no holes";
  for (const char* via : {"mapped", "file", "buffered"}) {
    const std::string copy = std::string("sparse-") + via + ".bin";
    const Outcome r = Run({"copy", "sparse.bin", copy, "--via", via, "-v"});
    ASSERT_EQ(r.status, 0) << via << ": " << r.err;
    EXPECT_NE(r.err.find(" of holes in "), std::string::npos) << r.err;
    EXPECT_LE(BytesUsed(Path(copy)), used + (64u << 10)) << via;
    EXPECT_EQ(Run({"cmp", "sparse.bin", copy}).status, 0) << via;
  }
}

// A write-protected destination is the owner's "do not overwrite": refused with the system's
// text, and left as it was, for a copy and a picture alike.
TEST_F(XvtoolTest, AWriteProtectedOutputIsRefusedAndLeftAsItWas) {
  WriteFile(Path("source.bin"), Bytes(70000, 23));
  WriteFile(Path("kept.bin"), "keep me");
  WriteFile(Path("kept.bmp"), "keep me");
  ASSERT_EQ(chmod(Path("kept.bin").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Path("kept.bmp").c_str(), 0444), 0);
  m_Unprivileged = true;
  if (geteuid() == 0) {
    for (const char* name : {".", "source.bin", "kept.bin", "kept.bmp"}) {
      ASSERT_EQ(chown(Path(name).c_str(), kUnprivileged, kUnprivileged), 0) << name;
    }
  }
  const std::string before = Listing();
  for (const char* via : {"mapped", "file", "buffered"}) {
    const Outcome r = Run({"copy", "source.bin", "kept.bin", "--via", via});
    EXPECT_EQ(r.status, 1) << via;
    EXPECT_EQ(r.err, "xvtool copy: cannot write 'kept.bin': Permission denied (0x83F4000D)\n") << via;
  }
  const Outcome r = Run({"raster", "--width", "16", "--height", "8", "--out", "kept.bmp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "xvtool raster: cannot write 'kept.bmp': Permission denied (0x83F4000D)\n");
  EXPECT_EQ(ReadFile(Path("kept.bin")), "keep me");
  EXPECT_EQ(ReadFile(Path("kept.bmp")), "keep me");
  EXPECT_EQ(Mode(Path("kept.bin")), 0444u);
  EXPECT_EQ(Listing(), before);
}

// The system's files whose size says nothing of their contents are compared and copied whole:
// /proc's say 0, /sys's say 4096.
TEST_F(XvtoolTest, SystemFilesAreComparedAndCopiedWhole) {
  ASSERT_EQ(Run({"copy", "/proc/cpuinfo", "cpuinfo.txt"}).status, 0);
  EXPECT_EQ(Run({"cmp", "/proc/cpuinfo", "cpuinfo.txt"}).status, 0);
  EXPECT_EQ(Run({"cmp", "cpuinfo.txt", "/proc/cpuinfo"}).status, 0);
  WriteFile(Path("other.txt"), ReadFile(Path("cpuinfo.txt")) + "more\n");
  Outcome r = Run({"cmp", "/proc/cpuinfo", "other.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("xvtool cmp: EOF on /proc/cpuinfo after byte "), 0u) << r.err;
  const char* const sysFile = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (!Exists(sysFile)) return;
  r = Run({"copy", sysFile, "sys.txt", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("from memory (read to its end: its size said 4096)"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(Path("sys.txt")), ReadFile(sysFile));
  EXPECT_EQ(Run({"cmp", sysFile, "sys.txt"}).status, 0);
}

// The summary line appears on a terminal or with -v, never with -q, and not otherwise.
TEST_F(XvtoolTest, TheSummaryLineAppearsWhenAskedFor) {
  WriteFile(Path("source.bin"), Bytes(1000, 29));
  EXPECT_EQ(Run({"copy", "source.bin", "a.bin"}).err, "");
  EXPECT_EQ(Run({"raster", "--width", "16", "--height", "8", "--out", "a.bmp"}).err, "");
  EXPECT_EQ(Run({"copy", "-qv", "source.bin", "b.bin"}).err, "");
  EXPECT_EQ(Run({"copy", "-v", "source.bin", "c.bin"}).err.find("xvtool copy: copied 1000 bytes to 'c.bin' "), 0u);
  EXPECT_EQ(Run({"raster", "--width", "16", "--height", "8", "-vo", "b.bmp"}).err.find("xvtool raster: wrote "), 0u);
}

// In a narrow terminal every line of the bar fits the width (one column spare), so that clearing
// it leaves no wrapped part above the summary.
TEST_F(XvtoolTest, TheProgressBarFitsANarrowTerminal) {
  WriteFile(Path("source.bin"), Bytes(20u << 20, 5));
  for (unsigned short columns : {30, 12, 4}) {
    int status = -1;
    const std::string shown = RunOnTerminal({"copy", "source.bin", "copy.bin"}, status, columns);
    ASSERT_EQ(status, 0) << shown;
    size_t drawn = 0;
    for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r', at + 1)) {
      const size_t end = shown.find_first_of("\r\n\033", at + 1);
      const std::string line = shown.substr(at + 1, end - at - 1);
      EXPECT_LT(line.size(), columns) << "'" << line << "' in " << columns << " columns";
      drawn += line.find('%') != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(drawn, 0u) << shown;
    EXPECT_NE(shown.find(columns > 4 ? "100%\033[K" : "00%\033[K"), std::string::npos) << shown;
  }
}

// A stop during a single row of 200 million pixels (nearly a minute's work on one thread) ends
// the tool within a second: the stop is seen between spans of a row, not only between rows.
TEST_F(XvtoolTest, ASignalStopsAVeryWideRowAtOnce) {
  const pid_t child = Start({"raster", "--width", "200000000", "--height", "1", "--bpp", "1", "--threads", "1",
                             "--out", "wide.bmp"});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitUntilRendering(child));
  usleep(200000);
  ASSERT_EQ(kill(child, SIGTERM), 0);
  const auto signalled = std::chrono::steady_clock::now();
  int raw = 0;
  ASSERT_EQ(waitpid(child, &raw, 0), child);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGTERM) << raw;
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(Listing(), "");
}

// A picture for a read-only file system is refused with the system's text, not as a lack of room.
TEST_F(XvtoolTest, AReadOnlyFileSystemIsNamed) {
  ASSERT_EQ(mkdir(Path("readonly").c_str(), 0755), 0);
  m_SmallFolder = "readonly";
  m_SmallReadOnly = true;
  for (const char* name : {"readonly/p.bmp", "readonly/p.png"}) {
    const Outcome r = Run({"raster", "--width", "64", "--height", "48", "--out", name});
    if (r.status == kNoNamespace) GTEST_SKIP() << "no mount namespace for a read-only file system here";
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.err, "xvtool raster: cannot write '" + std::string(name) + "': Read-only file system (0x83F4001E)\n");
  }
  const Outcome r = Run({"raster", "--width", "64", "--height", "48", "--scratch", "readonly", "--out", "p.bmp"});
  EXPECT_EQ(r.err, "xvtool raster: cannot use the scratch folder 'readonly': Read-only file system (0x83F4001E)\n");
  EXPECT_EQ(Listing(), "readonly\n");
}


// The file's identity as the shim records it: "DEV:INO".
std::string Identity(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "";
  return std::to_string(static_cast<uint64_t>(info.st_dev)) + ":" + std::to_string(static_cast<uint64_t>(info.st_ino));
}

// An output is made durable before it gets any name (the final one, or the temporary one it is
// renamed from): a crash right after the naming can leave no empty or half-written file there.
// For new and replaced outputs, unnamed files and temporary names alike.
TEST_F(XvtoolTest, AnOutputIsOnDiskBeforeItHasAName) {
  WriteFile(Path("source.bin"), Bytes(70000, 31));
  const std::string record = Path(".record");
  for (bool unnamed : {true, false}) {
    for (bool replacing : {false, true}) {
      for (const char* target : {"copy.bin", "picture.png"}) {
        unlink(Path(target).c_str());
        if (replacing) WriteFile(Path(target), "old");
        unlink(record.c_str());
        m_Env = {{"XVTOOL_TEST_RECORD", record}};
        if (!unnamed) m_Env.push_back({"XVTOOL_TEST_NO_TMPFILE", "1"});
        const Outcome r = std::string(target) == "copy.bin" ? Run({"copy", "source.bin", target})
                                                            : Run({"raster", "--width", "64", "--height", "48", "--out", target});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string log = ReadFile(record);
        const std::string id = Identity(Path(target));
        const size_t named = log.find("name " + id + "\n");
        const size_t synced = log.find("sync " + id + "\n");
        const std::string how = std::string(target) + (unnamed ? ", unnamed" : ", temporary name") + (replacing ? ", replacing" : "");
        ASSERT_NE(named, std::string::npos) << how << ":\n" << log;
        EXPECT_LT(synced, named) << how << ":\n" << log;
      }
    }
  }
}


// K, M, G and KiB, MiB, GiB are powers of 1024, KB, MB, GB powers of 1000, in any case, for each
// option that takes a size: --budget shows in the summary, and --memory decides whether a
// picture just above a decimal size and below the binary one goes through memory.
TEST_F(XvtoolTest, SizeSuffixesArePowersOf1000Or1024AsTheySay) {
  struct Budget {
    const char* size;
    const char* shown;
  };
  const Budget budgets[] = {
      {"1000", "1000 bytes"}, {"1K", "1.0 KiB"},   {"1k", "1.0 KiB"},    {"1KiB", "1.0 KiB"}, {"1kIb", "1.0 KiB"},
      {"1KB", "1000 bytes"},  {"1kb", "1000 bytes"}, {"1M", "1.0 MiB"},  {"1MiB", "1.0 MiB"}, {"1MB", "976.6 KiB"},
      {"1mb", "976.6 KiB"},   {"1G", "1.0 GiB"},   {"1GiB", "1.0 GiB"},  {"1GB", "953.7 MiB"}, {"3GB", "2.8 GiB"},
  };
  for (const Budget& budget : budgets) {
    const Outcome r = Run({"raster", "--width", "16", "--height", "8", "--budget", budget.size, "-v", "--out", "b.bmp"});
    ASSERT_EQ(r.status, 0) << budget.size << ": " << r.err;
    EXPECT_NE(r.err.find(std::string(" within a ") + budget.shown + " lock budget on "), std::string::npos) << budget.size << ": " << r.err;
  }
  // Scratch raster and one band: 2016 bytes at 8 x 42, and 2011500 bytes at 500 x 1340.
  struct Memory {
    std::vector<std::string> picture;
    const char* size;
    bool fits;
  };
  const std::vector<std::string> small = {"--width", "8", "--height", "42"};
  const std::vector<std::string> large = {"--width", "500", "--height", "1340", "--budget", "1500"};
  const Memory limits[] = {
      {small, "2KB", false}, {small, "2kB", false}, {small, "2K", true},  {small, "2KiB", true}, {small, "2kib", true},
      {large, "2MB", false}, {large, "2M", true},   {large, "2MiB", true}, {large, "1GB", true}, {large, "2000000", false},
  };
  for (const Memory& limit : limits) {
    std::vector<std::string> args = {"raster", "--memory", limit.size, "-v", "--out", "m.bmp"};
    args.insert(args.end(), limit.picture.begin(), limit.picture.end());
    const Outcome r = Run(args);
    ASSERT_EQ(r.status, 0) << limit.size << ": " << r.err;
    EXPECT_NE(r.err.find(limit.fits ? ", copied through memory)" : ", written straight from the scratch file)"), std::string::npos)
        << limit.size << ": " << r.err;
  }
}


// The manual page and the bash completion name every option each command's help names.
TEST_F(XvtoolTest, TheManualPageAndTheCompletionKnowEveryOption) {
  const std::string manual = ReadFile(XVTOOL_SHARE_PATH "/xvtool.1");
  const std::string completion = XVTOOL_SHARE_PATH "/xvtool.bash-completion";
  ASSERT_FALSE(manual.empty());
  for (const char* command : {"raster", "copy", "cmp", "error"}) {
    const std::string script = "source '" + completion + "'; COMP_WORDS=(xvtool " + command +
                               " -); COMP_CWORD=2; _xvtool; echo \" ${COMPREPLY[*]} \"";
    std::string offered;
    const std::string file = Path(".completion.sh");
    WriteFile(file, script);
    FILE* pipe = popen(("bash " + file + " 2>&1").c_str(), "r");
    char line[4096];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) offered += line;
    if (pipe != nullptr) pclose(pipe);
    const std::string help = Run({command, "--help"}).out;
    for (size_t at = help.find("-"); at != std::string::npos; at = help.find("-", at + 1)) {
      if (at > 0 && std::string(" [|,").find(help[at - 1]) == std::string::npos) continue;
      const size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 1);
      const std::string option = help.substr(at, end - at);
      if (option.size() < 2 || option == "--") continue;
      std::string escaped;
      for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(manual.find(escaped), std::string::npos) << command << " " << option;
      EXPECT_NE(offered.find(" " + option + " "), std::string::npos) << command << " " << option << " in" << offered;
    }
  }
}

}  // namespace
