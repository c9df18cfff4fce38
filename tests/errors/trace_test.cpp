// Trace lines and assertion reports: their exact texts, levels, the display function, the
// assertion log named by XVBASE_ASSERTS_LOG, and the three answers asked on a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "xvbase/trace.h"

namespace {

constexpr const char kLogVariable[] = "XVBASE_ASSERTS_LOG";

// Filled by the display functions below. Each entry is a copy, so expectations can run after the
// reporting call has returned. Tests that check several steps clear it in between, or count on
// entries adding up.
std::vector<std::string> g_Lines;
// What Capture returns to the library: 0 means the text has been dealt with and goes no further,
// while 1 lets it continue to standard error (traces) or to the log (assertions).
int32_t g_Answer = 0;

int32_t Capture(const char* text) {
  g_Lines.push_back(text);
  return g_Answer;
}

// Binary mode keeps "\r\n" intact for the exact comparisons. A file that cannot be opened reads as
// an empty string, so a missing log shows up as a mismatch and not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Display function, level, file-line flag and environment variable are process-wide, so they are
// reset on both sides of each test; otherwise one test's settings would leak into the next.
class TraceTest : public testing::Test {
 protected:
  void SetUp() override {
    g_Lines.clear();
    g_Answer = 0;
    Util_SetAssertDisplayFunction(Capture);
    Util_TraceSetLevel(REPORT_S, 1);
    // A value inherited from the caller's environment would make assertions write to a real log.
    unsetenv(kLogVariable);
  }
  void TearDown() override {
    Util_SetAssertDisplayFunction(nullptr);
    Util_TraceSetLevel(REPORT_S, 1);
    unsetenv(kLogVariable);
  }

  xvtest::ScratchFolder m_Scratch{"xvbase-trace-"};
};

TEST_F(TraceTest, DefaultLevelAndFileLineFormat) {
  Util_SetAssertDisplayFunction(nullptr);
  Util_TraceSetLevel(REPORT_S, 1);
  EXPECT_EQ(Util_TraceGetLevel(), REPORT_S);
  testing::internal::CaptureStderr();
  Util_Trace("main.src", 7, REPORT_S, "x=%d", 5);
  // REPORT_V lies above the REPORT_S threshold, so the expected output holds the first line only.
  Util_Trace("main.src", 7, REPORT_V, "x=%d", 6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "main.src(7) : Trace/s : x=5\r\n");
}

TEST_F(TraceTest, LevelsPrefixesAndTheFileLineFlag) {
  // Flag 0 removes the "file(line) : " prefix and also the space before the second colon:
  // "Trace/s: one" here, against "g.cpp(10) : Trace/v : v2" with flag 1.
  Util_TraceSetLevel(REPORT_U, 0);
  EXPECT_EQ(Util_TraceGetLevel(), REPORT_U);
  Util_Trace("f.cpp", 1, REPORT_S, "%s", "one");
  Util_Trace("f.cpp", 2, REPORT_V, "%s", "two");
  Util_Trace("f.cpp", 3, REPORT_D, "%s", "three");
  Util_Trace("f.cpp", 4, REPORT_U, "%s", "four");
  // Even with the threshold at REPORT_U, level 5 is above it and produces nothing.
  Util_Trace("f.cpp", 5, static_cast<REPORT_LEVEL>(5), "%s", "dropped");
  const std::vector<std::string> expected = {"Trace/s: one\r\n", "Trace/v: two\r\n", "Trace/d: three\r\n",
                                             "Trace/u: four\r\n"};
  EXPECT_EQ(g_Lines, expected);

  g_Lines.clear();
  Util_TraceSetLevel(REPORT_V, 1);
  Util_Trace("g.cpp", 10, REPORT_V, "v%d", 2);
  Util_Trace("g.cpp", 11, REPORT_D, "d%d", 3);
  EXPECT_EQ(g_Lines, std::vector<std::string>{"g.cpp(10) : Trace/v : v2\r\n"});
}

TEST_F(TraceTest, TraceErrorShapesAndLevelFourAlwaysShown) {
  struct Case {
    int32_t flag;
    // Only a negative result is printed, as eight hex digits. 0x80004005 is negative as an int32_t
    // and appears; 0 and 5 are not, and leave plain "TraceError:".
    int32_t result;
    const char* line;
  };
  const Case cases[] = {
      {1, static_cast<int32_t>(0x80004005u), "e.cpp(9) : TraceError 0x80004005: broke 1\r\n"},
      {1, 0, "e.cpp(9) : TraceError: broke 1\r\n"},
      {0, static_cast<int32_t>(0x80004005u), "TraceError 0x80004005: broke 1\r\n"},
      {0, 5, "TraceError: broke 1\r\n"},
  };
  for (const Case& c : cases) {
    g_Lines.clear();
    // With the threshold at REPORT_NONE even REPORT_S is hidden, yet the REPORT_U error still
    // comes through, so each case yields exactly one line.
    Util_TraceSetLevel(REPORT_NONE, c.flag);
    Util_TraceError("e.cpp", 9, REPORT_U, c.result, "broke %d", 1);
    Util_TraceError("e.cpp", 9, REPORT_S, c.result, "hidden");
    EXPECT_EQ(g_Lines, std::vector<std::string>{c.line});
  }
  g_Lines.clear();
  Util_TraceSetLevel(REPORT_V, 1);
  Util_TraceError("e.cpp", 3, REPORT_V, -1, "shown");
  Util_TraceError("e.cpp", 4, REPORT_D, -1, "hidden");
  EXPECT_EQ(g_Lines, std::vector<std::string>{"e.cpp(3) : TraceError 0xffffffff: shown\r\n"});
}

TEST_F(TraceTest, ReportNoneRaisesAnAssertionAndStillTraces) {
  // The assertion travels through the same display function and arrives first; the message itself
  // is then traced under the "u" letter.
  Util_Trace("n.cpp", 12, REPORT_NONE, "level %d", 0);
  const std::vector<std::string> expected = {
      "Assertion failed in dutil, 161\nREPORT_NONE is not a valid tracing level", "n.cpp(12) : Trace/u : level 0\r\n"};
  EXPECT_EQ(g_Lines, expected);

  g_Lines.clear();
  // A threshold of -1 filters out the trace line but not the assertion, which shows that the level
  // argument is checked before the filtering.
  Util_TraceSetLevel(static_cast<REPORT_LEVEL>(-1), 1);
  Util_Trace("n.cpp", 13, REPORT_NONE, "dropped");
  EXPECT_EQ(g_Lines.size(), 1u);  // the assertion only
}

TEST_F(TraceTest, TextsThatDoNotFitBecomeTheTooLongLine) {
  // "f(1) : Trace/s : " and "\r\n" leave 1004 of the 1023 characters for the text.
  const std::string fits(1004, 'a');
  Util_Trace("f", 1, REPORT_S, "%s", fits.c_str());
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_EQ(g_Lines[0], "f(1) : Trace/s : " + fits + "\r\n");
  // 1005 is one character over the limit: 17 for the prefix, 1005 for the text and 2 for the line
  // end make 1024. The replacement line keeps file and line but loses the level letter.
  for (size_t length : {1005, 1023, 1024, 5000}) {
    g_Lines.clear();
    Util_Trace("f", 1, REPORT_S, "%s", std::string(length, 'b').c_str());
    EXPECT_EQ(g_Lines, std::vector<std::string>{"f(1) : Trace: message too long, skipping\r\n"}) << length;
  }
  g_Lines.clear();
  Util_TraceSetLevel(REPORT_S, 0);
  Util_Trace("f", 1, REPORT_S, "%s", std::string(1024, 'c').c_str());
  // A too long error text still keeps its result code by the usual rule: -2 gives 0xfffffffe, and
  // 0 gives no code.
  Util_TraceError("f", 2, REPORT_U, -2, "%s", std::string(1024, 'd').c_str());
  Util_TraceError("f", 2, REPORT_U, 0, "%s", std::string(1024, 'd').c_str());
  Util_TraceSetLevel(REPORT_S, 1);
  Util_TraceError("f", 3, REPORT_U, -2, "%s", std::string(1024, 'e').c_str());
  Util_TraceError("f", 4, REPORT_U, 0, "%s", std::string(1024, 'e').c_str());
  const std::vector<std::string> expected = {
      "Trace: message too long, skipping\r\n",
      "TraceError 0xfffffffe: message too long, skipping\r\n",
      "TraceError: message too long, skipping\r\n",
      "f(3) : TraceError 0xfffffffe: message too long, skipping\r\n",
      "f(4) : TraceError: message too long, skipping\r\n",
  };
  EXPECT_EQ(g_Lines, expected);
}

TEST_F(TraceTest, DisplayFunctionDecidesWhetherStandardErrorGetsTheLine) {
  g_Answer = 1;
  testing::internal::CaptureStderr();
  Util_Trace("d.cpp", 1, REPORT_S, "kept");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "d.cpp(1) : Trace/s : kept\r\n");
  g_Answer = 0;
  testing::internal::CaptureStderr();
  Util_Trace("d.cpp", 2, REPORT_S, "taken");
  Util_TraceError("d.cpp", 3, REPORT_U, -1, "taken");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The list is not cleared here: one kept and two taken lines all reached the display function,
  // whatever it answered.
  EXPECT_EQ(g_Lines.size(), 3u);
}

TEST_F(TraceTest, AssertionsAppendToTheLogFileNamedAnewEachTime) {
  const std::string first = m_Scratch.File("first.log");
  const std::string second = m_Scratch.File("second.log");
  // Assertions are written to the log only when the display function returns nonzero.
  g_Answer = 1;
  setenv(kLogVariable, first.c_str(), 1);
  Util_Assert("a.cpp", 3);
  Util_AssertSz("b.cpp", 4, "why");
  EXPECT_EQ(ReadFile(first), "Assertion failed in a.cpp, 3\r\nAssertion failed in b.cpp, 4\nwhy\r\n");
  const std::vector<std::string> seen = {"Assertion failed in a.cpp, 3", "Assertion failed in b.cpp, 4\nwhy"};
  EXPECT_EQ(g_Lines, seen);

  // The variable is read again for each assertion, so the next one goes to the new file without
  // any reset call.
  setenv(kLogVariable, second.c_str(), 1);
  Util_Assert("c.cpp", 5);
  EXPECT_EQ(ReadFile(second), "Assertion failed in c.cpp, 5\r\n");

  // A display function that returns 0 keeps the assertion out of the log.
  g_Answer = 0;
  Util_Assert("d.cpp", 6);
  EXPECT_EQ(ReadFile(second), "Assertion failed in c.cpp, 5\r\n");

  // Without a display function the message goes to standard error as well as to the log.
  Util_SetAssertDisplayFunction(nullptr);
  testing::internal::CaptureStderr();
  Util_Assert("e.cpp", 7);
  // Standard error gets a bare "\n" after the message, whereas the log entry ends in "\r\n".
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Assertion failed in e.cpp, 7\n");
  EXPECT_EQ(ReadFile(second), "Assertion failed in c.cpp, 5\r\nAssertion failed in e.cpp, 7\r\n");

  // A log that cannot be opened is skipped silently.
  setenv(kLogVariable, "/nonexistent-folder/xvbase/asserts.log", 1);
  testing::internal::CaptureStderr();
  Util_Assert("f.cpp", 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Assertion failed in f.cpp, 8\n");
}

TEST_F(TraceTest, WithoutATerminalTheAnswerIsRetry) {
  const std::string log = m_Scratch.File("retry.log");
  g_Answer = 1;
  // Standard error is a file here, so the question is not asked and the answer is Retry: later
  // assertions are still reported in full.
  testing::internal::CaptureStderr();
  Util_Assert("r.cpp", 1);
  Util_Assert("r.cpp", 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Set only now, so the log holds the third assertion alone, while the display function has seen
  // all three.
  setenv(kLogVariable, log.c_str(), 1);
  Util_Assert("r.cpp", 3);
  EXPECT_EQ(ReadFile(log), "Assertion failed in r.cpp, 3\r\n");
  EXPECT_EQ(g_Lines.size(), 3u);
}

// Raises an assertion from inside the display function. If the library did not drop it, this would
// call itself without end.
int32_t AssertAgain(const char* text) {
  g_Lines.push_back(text);
  Util_Assert("inner.cpp", 99);
  return 0;
}

TEST_F(TraceTest, AnAssertionDuringAnotherIsDropped) {
  Util_SetAssertDisplayFunction(AssertAgain);
  Util_Assert("outer.cpp", 1);
  EXPECT_EQ(g_Lines, std::vector<std::string>{"Assertion failed in outer.cpp, 1"});
  Util_Assert("outer.cpp", 2);  // the busy flag was cleared
  EXPECT_EQ(g_Lines.size(), 2u);
}

// Another thread is showing an assertion (its display function waits) when the process forks:
// that thread does not exist in the child, so the child's own assertions are not dropped.
std::atomic<int> g_ShowingState{0};  // 1: the other thread is inside its display function; 2: let it go

// Blocks only for "slow.cpp" and records only other texts, so the waiting thread never touches
// g_Lines while the main thread uses it.
int32_t ShowSlowly(const char* text) {
  if (std::strstr(text, "slow.cpp") == nullptr) {
    g_Lines.push_back(text);
    return 0;
  }
  g_ShowingState = 1;
  while (g_ShowingState.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

TEST_F(TraceTest, AForkedChildIsNotBusyWithAnotherThreadsAssertion) {
  Util_SetAssertDisplayFunction(ShowSlowly);
  std::thread showing([] { Util_Assert("slow.cpp", 1); });
  while (g_ShowingState.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The fork must come after state 1 is seen: by then the other thread is inside its assertion,
  // and the child inherits that busy state without the thread that would clear it.
  pid_t child = fork();
  if (child == 0) {
    Util_Assert("child.cpp", 2);
    // The child's g_Lines is its own copy, empty at the fork, so one entry proves its assertion
    // was shown. _exit keeps the child from running the rest of the test program.
    _exit(g_Lines.size() == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  g_ShowingState = 2;
  // Joining first guarantees that the busy flag is free again; otherwise the parent's assertion
  // below could be dropped.
  showing.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's assertion was dropped";
  // In this process the flag is the showing thread's until it is done.
  Util_Assert("parent.cpp", 3);
  EXPECT_EQ(g_Lines, std::vector<std::string>{"Assertion failed in parent.cpp, 3"});
  // Back to the start value, so that a repeated run in the same process waits properly again.
  g_ShowingState = 0;
}

TEST_F(TraceTest, AssertionTextsThatDoNotFit) {
  g_Answer = 1;
  testing::internal::CaptureStderr();
  Util_AssertSz("big.cpp", 1, std::string(2000, 'x').c_str());
  // Fits the message buffer, but not with the question appended.
  const std::string nearlyFull(990, 'y');
  Util_AssertSz("big.cpp", 2, nearlyFull.c_str());
  testing::internal::GetCapturedStderr();
  const std::vector<std::string> expected = {
      "Assert failed to build string",
      "Assertion failed in big.cpp, 2\n" + nearlyFull,
      "dutil(86) : TraceError 0x8007007a: failed to concat string while building assert message\r\n",
  };
  EXPECT_EQ(g_Lines, expected);
}

// ---- The question on a terminal ------------------------------------------------------------

// Reads what the child writes to its terminal until `marker` shows up (or the child is gone).
bool ReadUntil(int master, const std::string& marker, std::string* seen) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Searches everything gathered so far, because a marker may be split between two reads. Text
  // already in `seen` counts too, so callers clear it before waiting for the same marker again.
  while (seen->find(marker) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd = {master, POLLIN, 0};
    // A timeout or an interrupted poll just goes round again, which rechecks the deadline at least
    // about every 100 ms.
    if (poll(&fd, 1, 100) <= 0) continue;
    char bytes[512];
    ssize_t got = read(master, bytes, sizeof bytes);
    // Once the child has closed its side, reading the master fails or returns nothing, so a dead
    // child ends the wait early.
    if (got <= 0) return false;
    seen->append(bytes, static_cast<size_t>(got));
  }
  return true;
}

// Bytes written to the master arrive as the child's keyboard input; the answer needs its "\n"
// because a terminal hands over input by whole lines.
void Answer(int master, const char* answer) {
  ssize_t written = write(master, answer, std::strlen(answer));
  (void)written;
}

// Returns the raw wait status, so callers can tell a normal exit from death by a signal.
int Finish(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// The end of the question: once it has been read, the child has printed the whole text and is
// ready for an answer.
constexpr const char kPrompt[] = "i=Ignore? ";

// Runs in the forked child and never returns. It sets up its own state, since the tests using it
// have no fixture.
void TerminalChild() {
  unsetenv(kLogVariable);
  Util_SetAssertDisplayFunction(nullptr);
  // The address of a function in this program stands for the module; the Abort run checks that a
  // path starting with "/" is reported for it.
  Util_SetAssertModule(reinterpret_cast<HINSTANCE>(&TerminalChild));
  Util_Assert("tty.cpp", 1);
  Util_Assert("tty.cpp", 2);
  Util_Assert("tty.cpp", 3);
  // Gives the parent a marker that comes after all three assertions.
  Util_Trace("tty.cpp", 4, REPORT_S, "finished");
  _exit(0);
}

TEST(AssertQuestion, RetryGoesOnIgnoreSkipsTheRestAbortBreaks) {
  int master = -1;
  // The child's standard input, output and error are all the new terminal, which is what makes the
  // library ask its question.
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) TerminalChild();
  std::string seen;
  ASSERT_TRUE(ReadUntil(master, kPrompt, &seen)) << seen;
  // The terminal shows each line end as "\r\n".
  EXPECT_NE(seen.find("Assertion failed in tty.cpp, 1\r\nAbort=Debug, Retry=Skip, Ignore=Skip all"), std::string::npos)
      << seen;
  EXPECT_NE(seen.find("Debug Assert Message"), std::string::npos);
  Answer(master, "r\n");
  seen.clear();
  ASSERT_TRUE(ReadUntil(master, kPrompt, &seen)) << seen;  // Retry: the next one asks again
  EXPECT_NE(seen.find("tty.cpp, 2"), std::string::npos);
  Answer(master, "i\n");
  seen.clear();
  ASSERT_TRUE(ReadUntil(master, "finished", &seen)) << seen;
  // Ignore: the third assertion still reaches standard error, but nothing is asked.
  EXPECT_NE(seen.find("Assertion failed in tty.cpp, 3"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(kPrompt), std::string::npos) << seen;
  int status = Finish(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Closed only after the child has been waited for, as closing the master earlier would hang up
  // its terminal.
  close(master);

  // Ignore lasts for the rest of a process, so Abort is tried in a fresh child, which starts with
  // asking still enabled.
  child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) TerminalChild();
  seen.clear();
  ASSERT_TRUE(ReadUntil(master, kPrompt, &seen)) << seen;
  Answer(master, "a\n");
  seen.clear();
  // The result is not checked here: if the marker never comes, the expectations on `seen` below
  // fail and print the text.
  ReadUntil(master, "(0x", &seen);
  status = Finish(child);
  // Abort raises a breakpoint trap, which kills the child because no debugger is attached to catch
  // it.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTRAP) << status;
  const std::string expected = "If you are not using pdb-stamping, place your PDB near the module and attach to process id: " +
                               std::to_string(child);
  EXPECT_NE(seen.find("Module is running from: /"), std::string::npos) << seen;
  EXPECT_NE(seen.find(expected), std::string::npos) << seen;
  close(master);
}

}  // namespace
