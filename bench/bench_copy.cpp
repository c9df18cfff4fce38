// Copy family: `xvtool copy` of a 1 GiB file as whole processes, by its default way (mapped-file
// streams) beside cp and beside the tool's two other ways; the destination is removed between
// rounds, outside the timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.h"

extern char** environ;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// 1 GiB (scaled) of a byte pattern, written once per process, so in the page cache for each
// command alike.
const std::string& SourceFile() {
  static const std::string path = [] {
    std::string name = xvbench::ScratchPath("copy-source.bin");
    int fd = open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::vector<unsigned char> chunk(kMiB);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 151 + 3);
    for (size_t done = 0; done < xvbench::Scaled(1024 * kMiB, kMiB); done += chunk.size()) {
      if (write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) perror("write");
    }
    close(fd);
    return name;
  }();
  return path;
}

// Runs the command and waits for it; false when it cannot be started or does not exit with 0.
bool Run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CopyCommand(benchmark::State& state, std::vector<std::string> command) {
  const std::string destination = xvbench::ScratchPath("copy-destination.bin");
  command.insert(command.begin() + (command[0] == "cp" ? 1 : 2), {SourceFile(), destination});
  xvbench::SettleScratchFiles();
  for (auto _ : state) {
    state.PauseTiming();
    unlink(destination.c_str());
    state.ResumeTiming();
    if (!Run(command)) return state.SkipWithError("the copy failed");
  }
  unlink(destination.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xvbench::Scaled(1024 * kMiB, kMiB)));
}

void RegisterCopies() {
  using benchmark::RegisterBenchmark;
  const std::string tool = XVTOOL_PATH;
  const char* base = "copy/copy 1 GiB/";
  RegisterBenchmark((std::string(base) + "xvbase").c_str(), CopyCommand, std::vector<std::string>{tool, "copy"})
      ->UseRealTime();
  RegisterBenchmark((std::string(base) + "cp").c_str(), CopyCommand, std::vector<std::string>{"cp"})->UseRealTime();
  for (const char* via : {"file", "buffered"}) {
    RegisterBenchmark((std::string(base) + "--via " + via).c_str(), CopyCommand,
                      std::vector<std::string>{tool, "copy", "--via", via})
        ->UseRealTime();
  }
}

const bool g_Registered = (RegisterCopies(), true);

}  // namespace
