// Copy family: `xvtool copy` of a 1 GiB file as whole processes, by its default way (mapped-file
// streams) beside cp and beside the tool's two other ways, and of a sparse 2 GiB file beside cp
// (which must use no more blocks than cp's copy); the destination is removed between rounds,
// outside the timing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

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

// Times `command` (cp, or the tool and its command) copying `source` to `destination`, which is
// removed before each round outside the timing; false when a copy failed (reported).
bool TimeCopies(benchmark::State& state, std::vector<std::string> command, const std::string& source,
                const std::string& destination) {
  command.insert(command.begin() + (command[0] == "cp" ? 1 : 2), {source, destination});
  xvbench::SettleScratchFiles();
  for (auto _ : state) {
    state.PauseTiming();
    unlink(destination.c_str());
    state.ResumeTiming();
    if (!xvbench::RunCommand(command)) {
      state.SkipWithError("the copy failed");
      return false;
    }
  }
  return true;
}

void CopyCommand(benchmark::State& state, std::vector<std::string> command) {
  const std::string destination = xvbench::ScratchPath("copy-destination.bin");
  if (!TimeCopies(state, std::move(command), SourceFile(), destination)) return;
  unlink(destination.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xvbench::Scaled(1024 * kMiB, kMiB)));
}

// 2 GiB with 1 MiB of data in each of four places, written once per process.
const std::string& SparseFile() {
  static const std::string path = [] {
    std::string name = xvbench::ScratchPath("copy-sparse.bin");
    int fd = open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    std::vector<unsigned char> chunk(kMiB, 0x5A);
    for (off_t at : {off_t(0), off_t(512) << 20, off_t(1300) << 20, (off_t(2048) << 20) - off_t(kMiB)}) {
      if (pwrite(fd, chunk.data(), chunk.size(), at) != ssize_t(chunk.size())) perror("pwrite");
    }
    close(fd);
    return name;
  }();
  return path;
}

int64_t BlocksOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? int64_t(info.st_blocks) : -1;
}

void SparseCopyCommand(benchmark::State& state, std::vector<std::string> command) {
  const std::string destination = xvbench::ScratchPath("copy-sparse-destination.bin");
  if (!TimeCopies(state, std::move(command), SparseFile(), destination)) return;
  // The copy takes the blocks of the data alone, as the source does.
  state.counters["blocks used"] = double(BlocksOf(destination));
  if (BlocksOf(destination) > BlocksOf(SparseFile())) state.SkipWithError("the copy filled the holes");
  unlink(destination.c_str());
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
  const char* sparse = "copy/copy a sparse 2 GiB file (4 MiB of data)/";
  RegisterBenchmark((std::string(sparse) + "xvbase").c_str(), SparseCopyCommand, std::vector<std::string>{tool, "copy"})
      ->UseRealTime();
  RegisterBenchmark((std::string(sparse) + "cp").c_str(), SparseCopyCommand, std::vector<std::string>{"cp"})->UseRealTime();
}

const bool g_Registered = (RegisterCopies(), true);

}  // namespace
