// The library through a real process's life, each case a program of its own (process_life/) run
// in a child process with a time limit: forks while threads allocate and trim (no child may
// hang), exits while threads allocate and while thread-exit destructors and exit handlers use the
// allocator (exit status 0 every time), other programs started meanwhile, and a plug-in loaded,
// used and unloaded before the program's own fault handler takes a fault.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/emulator.h"
#include "tests/support/sanitizer.h"

namespace {

constexpr int kLimitSeconds = 60;

// How a program ended: its exit status, 128 + the signal that ended it, or -1 when it had to be
// killed at the time limit.
int RunProgram(const std::vector<std::string>& command) {
  pid_t child = fork();
  if (child == 0) {
    std::vector<char*> arguments;
    for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    execv(arguments[0], arguments.data());
    _exit(127);
  }
  if (child < 0) return -2;
  int status = 0;
  struct timespec pause = {0, 2 * 1000 * 1000};
  for (int waited = 0; waited < kLimitSeconds * 500; ++waited) {
    if (waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// Cases that depend on timing run several times; each run must end with status 0.
struct LifeCase {
  const char* command;
  int runs;
};

void PrintTo(const LifeCase& lifeCase, std::ostream* out) { *out << lifeCase.command << " x" << lifeCase.runs; }

class ProcessLife : public testing::TestWithParam<LifeCase> {};

TEST_P(ProcessLife, EveryRunEndsWithStatusZero) {
  const LifeCase& lifeCase = GetParam();
  std::vector<std::string> command = {XVBASE_LIFE_PROBE, lifeCase.command};
  // The C library's malloc takes its locks around fork; a sanitizer's allocator, which serves the
  // program's and the library's C-heap requests in such a build, does not, so a child can inherit
  // it locked by a parent thread and hang inside the runtime, whatever the library does.
  if (xvtest::UnderSanitizer() && command[1] == "fork") {
    GTEST_SKIP() << "the sanitizer runtime's allocator (" << XVTEST_SANITIZER << ") takes no lock around fork";
  }
  // qemu-user cannot start a thread in a child of a threaded process; the child's own thread
  // then does that work.
  if (xvtest::UnderEmulator() && command[1] == "fork") command.push_back("--children-without-threads");
  std::vector<int> statuses;
  for (int run = 0; run < lifeCase.runs; ++run) statuses.push_back(RunProgram(command));
  EXPECT_EQ(statuses, std::vector<int>(lifeCase.runs, 0)) << "-1: killed at the time limit; 128 + n: signal n";
}

INSTANTIATE_TEST_SUITE_P(Rows, ProcessLife,
                         testing::Values(LifeCase{"fork", 1},             // 200 forks, threads allocating, a trimmer
                                         LifeCase{"spawn", 1},            // posix_spawn, system, fork+exec
                                         LifeCase{"exit-threads", 20},    // pool and 100000-byte blocks
                                         LifeCase{"exit-random", 20},     // random sizes up to 200 KB
                                         LifeCase{"exit-late-users", 20}  // thread-local and exit handlers
                                         ),
                         [](const testing::TestParamInfo<LifeCase>& info) {
                           std::string name = info.param.command;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(ProcessLifePlugin, UnloadGivesTheFaultHandlerAndTheMemoryBack) {
  EXPECT_EQ(RunProgram({XVBASE_LIFE_PLUGIN_HOST, XVBASE_LIFE_PLUGIN}), 0);
}

}  // namespace
