// xvtool as a subprocess: exit statuses, the one-line error reports and the files it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Lines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Each test runs in a folder of its own, which also serves as TMPDIR for the tool.
class XvtoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/xvtool-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Dir = pattern;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + m_Dir + "'").c_str()), 0); }

  std::string Path(const std::string& name) const { return m_Dir + "/" + name; }

  // Runs xvtool with `args` in the test's folder; standard error is never a terminal here.
  Outcome Run(const std::vector<std::string>& args) const {
    const std::string outPath = m_Dir + "/.stdout", errPath = m_Dir + "/.stderr";
    const pid_t child = fork();
    if (child == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(m_Dir.c_str()) != 0) _exit(127);
      setenv("TMPDIR", m_Dir.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(XVTOOL_PATH)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(XVTOOL_PATH, argv.data());
      _exit(127);
    }
    Outcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.out = ReadFile(outPath);
    outcome.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return outcome;
  }

  // The names in the test's folder, sorted, to show that a failure left nothing behind.
  std::string Listing() const {
    std::string names;
    FILE* pipe = popen(("ls -A '" + m_Dir + "'").c_str(), "r");
    char line[512];
    while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) names += line;
    if (pipe != nullptr) pclose(pipe);
    return names;
  }

  std::string m_Dir;
};

TEST_F(XvtoolTest, ErrorExplainsCodesGivenInHexOrDecimal) {
  Outcome r = Run({"error", "0xC20203E8", "3254911976", "-1040055320", "0x820D2710", "0x83F40002", "0x8007000E"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string memory = "0xC20203E8: Failure, IO subsystem (facility 2), code 1000: Insufficient memory\n";
  EXPECT_EQ(r.out, memory + memory + memory +
                       "0x820D2710: Error, Frame buffer (facility 13), code 10000: Too many rectangles requested\n"
                       "0x83F40002: Error, Operating system (facility 500), code 2: No such file or directory\n"
                       "0x8007000E: Error, unknown facility (facility 7), code 14: Falure [not one of the library's own codes]\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(XvtoolTest, HelpIsAvailableForTheToolAndEachCommand) {
  for (const char* command : {"", "cmp", "error"}) {
    std::vector<std::string> args;
    if (*command != '\0') args.push_back(command);
    args.push_back("--help");
    Outcome r = Run(args);
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_EQ(r.out.rfind("usage: xvtool ", 0), 0u) << command << ": " << r.out;
    EXPECT_EQ(r.err, "") << command;
  }
}

// A wrong command line: exit status 2, one line on standard error naming the problem, nothing
// on standard output and no file left behind.
TEST_F(XvtoolTest, BadCommandLinesGiveOneClearLine) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "usage: xvtool COMMAND"},
      {{"paint"}, "xvtool: unknown command 'paint'"},
      {{"error"}, "xvtool error: no code given"},
      {{"error", "12x"}, "xvtool error: code: '12x' is not a number"},
      {{"error", "0x"}, "xvtool error: code: '0x' is not a number"},
      {{"error", "0x100000000"}, "xvtool error: code: 0x100000000 is out of range"},
      {{"error", "--verbose"}, "xvtool error: unknown option '--verbose'"},
  };
  for (const Case& c : cases) {
    Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.expected;
    EXPECT_EQ(r.err.find(c.expected), 0u) << r.err;
    if (!c.args.empty()) {
      EXPECT_EQ(Lines(r.err), 1u) << r.err;
    }
    EXPECT_EQ(r.out, "") << c.expected;
    EXPECT_EQ(Listing(), "") << c.expected;
  }
}

}  // namespace
