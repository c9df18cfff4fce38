// Allocator memory family: each workload runs in a child process of its own for each allocator
// (xvbase, glibc, mimalloc, jemalloc), which reports its resident memory above its start at the peak
// and after every block is freed, its wall time and its munmap calls. The workloads are those of
// the speed family (allocator_workloads.h), plus chains whose idle predecessor threads stay alive
// and the every-placement run of 64 threads with a trimmer.
#include <benchmark/benchmark.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "allocator_peers.h"
#include "allocator_workloads.h"
#include "support.h"

// Runs the same executable in two roles. As parent it registers one benchmark per case and
// allocator, and Measure calls Spawn, which starts the program again with "--child" and reads one
// line of four numbers back through a pipe. As child, RunChild installs the munmap counter, notes
// its resident size, runs the workload and prints that line. A process per run keeps one
// allocator's retained memory out of another's figures. The two roles share only the workload and
// peer names on the command line and the output format, so these must change together.
extern char** environ;

namespace {

// ---- Counting munmap calls ------------------------------------------------------------------------
// A seccomp filter turns every munmap into a SIGSYS, whose handler counts it and makes the call
// itself from one known instruction, which the filter lets through.

std::atomic<uint64_t> g_Munmaps{0};

// The first two C arguments arrive in rdi and rsi, where the x86-64 system call expects them too,
// so the stub only has to load the call number. It returns the kernel's raw result, a negative
// error number on failure, and leaves errno alone.
extern "C" long xvbench_raw_munmap(void* address, size_t length);
// Marks the instruction after the syscall. That is the address seccomp reports as the instruction
// pointer, so the filter compares against this label and not the stub's start.
extern "C" char xvbench_raw_munmap_return[];
asm(".text\n"
    ".globl xvbench_raw_munmap\n"
    "xvbench_raw_munmap:\n"
    "  mov $11, %eax\n"
    "  syscall\n"
    ".globl xvbench_raw_munmap_return\n"
    "xvbench_raw_munmap_return:\n"
    "  ret\n");

// Runs on the thread that made the call, possibly in the middle of an allocator, so it uses only
// an atomic add and a raw system call and takes no lock.
void OnTrappedCall(int, siginfo_t* info, void* context) {
  ucontext_t* state = static_cast<ucontext_t*>(context);
  if (info->si_syscall != SYS_munmap) return;
  g_Munmaps.fetch_add(1, std::memory_order_relaxed);
  greg_t* registers = state->uc_mcontext.gregs;
  // The trapped call was never executed. Its arguments are still in the saved registers, and the
  // value stored in the saved RAX is what the interrupted code sees as the call's result once the
  // handler returns.
  registers[REG_RAX] = xvbench_raw_munmap(reinterpret_cast<void*>(registers[REG_RDI]), size_t(registers[REG_RSI]));
}

// Must run before the workload starts threads, because a filter covers the calling thread and
// those it creates later. The handler goes in before the filter, since an unhandled SIGSYS ends
// the process.
bool CountMunmaps() {
  struct sigaction action = {};
  action.sa_sigaction = OnTrappedCall;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
  uint64_t allowed = reinterpret_cast<uint64_t>(xvbench_raw_munmap_return);
  // Jump offsets count the instructions to skip. Any call but munmap reaches the first ALLOW; a
  // munmap skips it and has its instruction pointer checked. Filters load 32-bit words, so the
  // address is compared in halves, low half first on this little-endian platform: 0x555500401234
  // is tested as 0x00401234, then 0x5555. A mismatch in either half lands on the final TRAP.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_munmap, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(allowed), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(allowed >> 32), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog filter = {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
  // Without this flag the kernel refuses a filter from a process that lacks administrative rights.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// ---- The child: one workload with one allocator -----------------------------------------------

uint64_t StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  size_t length = std::strlen(field);
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, length, field) == 0) return std::strtoull(line.c_str() + length, nullptr, 10);
  }
  return 0;
}

uint64_t ResidentKib() { return StatusKib("VmRSS:"); }
uint64_t PeakKib() { return StatusKib("VmHWM:"); }

constexpr int kThreads = 14;
constexpr size_t kMixedSteps = 200000;
constexpr int kChurnGenerations = 10;
constexpr int kEveryPlacementThreads = 64;
constexpr size_t kEveryPlacementSteps = 20000;

// Each thread owns its set and starts 7919 plan entries after the previous one. With 200000 steps
// it goes round the 65536-entry plan three times and 3392 steps further.
template <class A>
void MixedThreads() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      xvbench::MixedSet<A> set(t);
      set.Run(kMixedSteps);
      set.FreeAll();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// 14 chains of `generations` threads each; idle predecessors stay alive until every chain is done.
template <class A>
void ChurnChains(int generations, bool idle) {
  xvbench::IdleGate gate;
  // Sized before the chains start and never resized, so each chain can append to its own element
  // without a lock.
  std::vector<std::vector<std::thread>> waiting(kThreads);
  std::vector<std::thread> chains;
  for (int c = 0; c < kThreads; ++c) {
    chains.emplace_back([c, generations, idle, &gate, &waiting] {
      xvbench::ChurnSet<A> set(c);
      for (int g = 0; g < generations; ++g) xvbench::ChurnGeneration<A>(set, idle ? &gate : nullptr, &waiting[c]);
      set.FreeAll();
    });
  }
  for (std::thread& chain : chains) chain.join();
  // Has to come before the joins below: the idle threads wait at the gate and would never finish.
  // They no longer use their chain's set, which is already gone by now.
  gate.Release();
  for (std::vector<std::thread>& threads : waiting) {
    for (std::thread& thread : threads) thread.join();
  }
}

template <class A>
bool RunWorkload(const std::string& workload) {
  if (workload == "mixed") {
    MixedThreads<A>();
  } else if (workload == "churn") {
    ChurnChains<A>(kChurnGenerations, false);
  } else if (workload.compare(0, 10, "churn-idle") == 0) {
    // The digits after the 10-character prefix give the generations, so "churn-idle20" makes 14 x
    // 20 = 280 threads that all stay alive until the gate opens.
    ChurnChains<A>(std::atoi(workload.c_str() + 10), true);
  } else if (workload == "document") {
    xvbench::Document<A>(7);
    xvbench::Document<A>(8);
  } else if (workload == "every-placement") {
    xvbench::EveryPlacement<A>(kEveryPlacementThreads, kEveryPlacementSteps);
  } else {
    return false;
  }
  return true;
}

// Prints "peak-KiB kept-KiB seconds munmaps", the memory counted above the child's start.
int RunChild(const std::string& workload, const char* peer) {
  bool counting = CountMunmaps();
  bool known = false;
  // Taken after the filter is installed and before any workload allocation, so both memory figures
  // leave out what the process needed to start.
  uint64_t start = ResidentKib();
  auto began = std::chrono::steady_clock::now();
  bool found = xvbench::peer::WithPeer(peer, [&](auto allocator) { known = RunWorkload<decltype(allocator)>(workload); });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Exit code 2 stands for an unknown or unavailable peer as well as an unknown workload; Spawn
  // treats any nonzero code as failure.
  if (!found || !known) return 2;
  uint64_t peak = PeakKib();
  uint64_t kept = ResidentKib();
  // Kept memory is clamped at 0, as the unsigned difference would wrap if the process ended below
  // its start. A count of -1 tells the parent that munmap calls could not be counted.
  std::printf("%llu %llu %.6f %lld\n", static_cast<unsigned long long>(peak - start),
              static_cast<unsigned long long>(kept > start ? kept - start : 0), seconds,
              counting ? static_cast<long long>(g_Munmaps.load()) : -1LL);
  return 0;
}

// ---- The parent: one benchmark per workload and allocator --------------------------------------

struct ChildResult {
  double peakMiB = 0;
  double keptMiB = 0;
  double seconds = 0;
  double munmaps = -1;
  bool ok = false;
};

ChildResult Spawn(const std::string& workload, const char* peer) {
  ChildResult result;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::string self = "/proc/self/exe";
  std::vector<char*> argv = {self.data(), const_cast<char*>("--child"), const_cast<char*>(workload.c_str()),
                             const_cast<char*>(peer), nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the read loop below would never see end of file.
  // Reading to the end before waitpid also means the child cannot block on a full pipe.
  close(pipeEnds[1]);
  std::string output;
  char buffer[256];
  for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) output.append(buffer, size_t(got));
  close(pipeEnds[0]);
  if (spawned != 0) return result;
  int status = 0;
  waitpid(child, &status, 0);
  unsigned long long peak = 0, kept = 0;
  long long munmaps = -1;
  double seconds = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(output.c_str(), "%llu %llu %lf %lld", &peak, &kept, &seconds, &munmaps) != 4) {
    return result;
  }
  result = ChildResult{peak / 1024.0, kept / 1024.0, seconds, double(munmaps), true};
  return result;
}

void Measure(benchmark::State& state, const std::string& workload, const char* peer) {
  ChildResult last;
  for (auto _ : state) {
    last = Spawn(workload, peer);
    if (!last.ok) {
      state.SkipWithError("the child process failed");
      return;
    }
    // Reports the time the child measured around its workload, so process start and pipe traffic
    // are left out; this needs UseManualTime at registration.
    state.SetIterationTime(last.seconds);
  }
  state.counters["peak_MiB"] = last.peakMiB;
  state.counters["kept_MiB"] = last.keptMiB;
  if (last.munmaps >= 0) state.counters["munmaps"] = last.munmaps;
}

struct Case {
  const char* label;
  const char* workload;
};

// The labels are only display text. Their thread and generation counts repeat kThreads,
// kChurnGenerations and kEveryPlacementThreads by hand, and the second column must be a name
// RunWorkload accepts.
const Case kCases[] = {
    {"mixed 8 B-8 KiB, 14 threads", "mixed"},
    {"churn 8-1024 B, 14 chains of 10 threads", "churn"},
    {"churn, 14 x 2 idle predecessors", "churn-idle2"},
    {"churn, 14 x 10 idle predecessors", "churn-idle10"},
    {"churn, 14 x 20 idle predecessors", "churn-idle20"},
    {"document mix, 1 thread", "document"},
    {"every placement, 64 threads + trimmer", "every-placement"},
};

template <class A>
void RegisterFor() {
  if (!A::Available()) return;
  for (const Case& c : kCases) {
    std::string name = std::string("allocator-memory/") + c.label + "/" + A::kName;
    std::string workload = c.workload;
    // The workload name is captured by value because the benchmark runs after this function has
    // returned. One iteration and three repetitions give three fresh child processes per case.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [workload](benchmark::State& state) { Measure(state, workload, A::kName); })
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  xvbench::ReserveStaticTlsForPrivateAllocators(argv);
  // Handled before the benchmark library sees the arguments, so a child registers nothing and its
  // standard output carries only the result line.
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return RunChild(argv[2], argv[3]);
  RegisterFor<xvbench::peer::Ours>();
  RegisterFor<xvbench::peer::Glibc>();
  RegisterFor<xvbench::peer::Mimalloc>();
  RegisterFor<xvbench::peer::Jemalloc>();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
