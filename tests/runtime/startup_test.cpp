// Start-up: the exported processor and system globals, the detection over recorded CPUID values,
// and the two named events that exist exactly while the library is loaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/platform.h"
#include "runtime/cpu_detect.h"
#include "tests/support/platform_probes.h"
#include "tests/support/scratch_folder.h"
#include "xvbase/system.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Checks what the library sets up on loading: the globals that describe system and processor, and
// two named events. Detection also runs over a scripted processor: a test fills g_Cpu, the fake
// probes answer from it, and Detect returns the result. As the fakes share that one global, each
// detection test resets it first. Where a load probe is built, a child process loads and unloads
// the library and is killed, while the parent looks for the events.
constexpr const char kFirstEvent[] = "{78DB18FF-89E7-4c55-8CCA-950C48A948BE}";
constexpr const char kSecondEvent[] = "{77DB18FF-89E7-4c55-8CCA-950C48A948BE}";

TEST(Startup, SystemGlobals) {
  EXPECT_EQ(os_featuresFlags, 3);
  EXPECT_EQ(os_AllocationGranuality, 65536);
  EXPECT_EQ(os_ver.dwOSVersionInfoSize, sizeof(OSVERSIONINFOA));
  EXPECT_EQ(os_ver.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_GT(os_ver.dwMajorVersion, 0u);
  // The granularity is a multiple of the page size, so mapping windows are always page-aligned.
  EXPECT_EQ(os_AllocationGranuality % static_cast<int32_t>(xvtest::PageSize()), 0);
}

#if defined(__x86_64__) || defined(__i386__)
// Recomputed from the processor itself, independently of the library's probes.
TEST(Startup, ProcessorGlobalsAgreeWithCpuid) {
  unsigned eax, ebx, ecx, edx;
  ASSERT_TRUE(__get_cpuid(1, &eax, &ebx, &ecx, &edx));
  int32_t expected = CPUCAP_CPUID;
  if (edx & (1u << 0)) expected |= CPUCAP_FPU;
  if (edx & (1u << 15)) expected |= CPUCAP_CMOV;
  if (edx & (1u << 23)) expected |= CPUCAP_MMX;
  if (edx & (1u << 25)) expected |= CPUCAP_SSE | CPUCAP_MMXEXT;
  if (edx & (1u << 26)) expected |= CPUCAP_SSE2;
  EXPECT_EQ(cpu_family, static_cast<int32_t>((eax >> 8) & 0xF));
  unsigned extended = __get_cpuid_max(0x80000000u, nullptr);
  if (extended > 0x80000000u) {
    __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx);
    if (edx & (1u << 31)) expected |= CPUCAP_3DNOW;
    if (edx & (1u << 30)) expected |= CPUCAP_3DNOWEXT | CPUCAP_MMXEXT;
  }
  EXPECT_EQ(cpu_capabilities, expected);
  // Every x86-64 processor has the floating-point unit, CMOV, MMX, SSE and SSE2.
  EXPECT_EQ(cpu_capabilities & 0x13F, 0x13F);
  EXPECT_EQ(cpu_capabilities & ~0x1FF, 0);
}
#elif defined(__aarch64__)
// arm64 has neither CPUID nor the x86 flags register: only the floating-point unit, which every
// arm64 processor has, is reported, and no x86 family or model.
TEST(Startup, ProcessorGlobalsOnArm64) {
  EXPECT_EQ(cpu_capabilities, CPUCAP_FPU);
  EXPECT_EQ(cpu_family, 0);
  EXPECT_EQ(cpu_model, 0);
}
#endif

// ---- Detection over recorded processor answers ----------------------------------------------

struct FakeCpu {
  bool flagsRegister = true;
  bool cpuid = true;
  bool alignmentCheck = true;
  bool fpu = false;
  // With 0x46 the model from leaf 1 stands; 0x02 makes the detection report model 14 instead.
  uint32_t divisionFlags = 0x46;
  std::map<uint32_t, xvplat::CpuidRegisters> leaves;
};
// The probes are plain functions without a context argument, so their answers have to come from a
// global.
FakeCpu g_Cpu;

// Mask 0x200000 is bit 21 of the flags register, which can be toggled only where CPUID exists. Any
// other mask gets the alignment-check answer.
bool FakeToggles(uint32_t mask) { return mask == 0x200000 ? g_Cpu.cpuid : g_Cpu.alignmentCheck; }

// A leaf that the test did not record answers with four zeros.
void FakeCpuid(uint32_t leaf, xvplat::CpuidRegisters* registers) {
  auto found = g_Cpu.leaves.find(leaf);
  *registers = found != g_Cpu.leaves.end() ? found->second : xvplat::CpuidRegisters{0, 0, 0, 0};
}

uint32_t FakeDivisionFlags() { return g_Cpu.divisionFlags; }

bool FakeFpu() { return g_Cpu.fpu; }

bool FakeFlagsRegister() { return g_Cpu.flagsRegister; }

const xv::CpuProbes kFakeProbes = {FakeToggles, FakeCpuid, FakeDivisionFlags, FakeFpu, FakeFlagsRegister};

xv::CpuInfo Detect(int32_t family = 0, int32_t model = 0) {
  // Capabilities start out as 0x7FFF, so bits that the detection fails to clear show up in the
  // result. Family and model start as the caller's values, which lets a test see when they are
  // left alone.
  xv::CpuInfo info = {family, model, 0x7FFF};
  xv::DetectCpu(kFakeProbes, &info);
  return info;
}

constexpr uint32_t kLeaf1Edx = (1u << 0) | (1u << 15) | (1u << 23) | (1u << 25) | (1u << 26);

TEST(CpuDetection, StandardLeafBitsMapToCapabilities) {
  g_Cpu = FakeCpu{};
  g_Cpu.leaves[0] = {1, 0, 0, 0};
  // In 0x6A5 the family is 6 (bits 8 to 11), the model 0xA (bits 4 to 7), and the lowest digit is
  // not reported.
  g_Cpu.leaves[1] = {0x000006A5, 0, 0, kLeaf1Edx | (1u << 24) | (1u << 28)};  // other bits are ignored
  g_Cpu.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
  g_Cpu.leaves[0x80000001u] = {0, 0, 0, (1u << 29)};
  xv::CpuInfo info = Detect();
  // 0x13F is CPUID 0x1, FPU 0x2, MMX 0x4, MMXEXT 0x8, SSE 0x10, SSE2 0x20 and CMOV 0x100. Bit 29
  // of the extended leaf adds nothing.
  EXPECT_EQ(info.capabilities, 0x13F);
  EXPECT_EQ(info.family, 6);
  EXPECT_EQ(info.model, 0xA);

  // Each leaf-1 bit on its own.
  const struct {
    int bit;
    int32_t capabilities;
  } singles[] = {{0, 0x3}, {15, 0x101}, {23, 0x5}, {25, 0x19}, {26, 0x21}};
  for (const auto& single : singles) {
    g_Cpu.leaves[1].edx = 1u << single.bit;
    EXPECT_EQ(Detect().capabilities, single.capabilities) << single.bit;
  }
  // The extended family and model fields are ignored.
  g_Cpu.leaves[1] = {0x0FF00F70, 0, 0, 0};
  info = Detect();
  EXPECT_EQ(info.family, 0xF);
  EXPECT_EQ(info.model, 0x7);
}

TEST(CpuDetection, ExtendedLeafAndItsLimit) {
  g_Cpu = FakeCpu{};
  g_Cpu.leaves[0] = {1, 0, 0, 0};
  g_Cpu.leaves[0x80000000u] = {0x80000008u, 0, 0, 0};
  g_Cpu.leaves[0x80000001u] = {0, 0, 0, 1u << 31};
  // 0x41 is CPUID plus 3DNOW (0x40). Bit 30 gives 0x89, which is CPUID, 3DNOWEXT (0x80) and MMXEXT
  // (0x8); both bits together give 0xC9.
  EXPECT_EQ(Detect().capabilities, 0x41);
  g_Cpu.leaves[0x80000001u].edx = 1u << 30;
  EXPECT_EQ(Detect().capabilities, 0x89);
  g_Cpu.leaves[0x80000001u].edx = 3u << 30;
  EXPECT_EQ(Detect().capabilities, 0xC9);
  // A highest extended leaf of exactly 0x80000000 means there is no 0x80000001.
  g_Cpu.leaves[0x80000000u].eax = 0x80000000u;
  EXPECT_EQ(Detect().capabilities, 0x1);
}

TEST(CpuDetection, NoStandardLeavesLeaveFamilyModelAndLeafOneBits) {
  g_Cpu = FakeCpu{};
  g_Cpu.leaves[1] = {0x000006A5, 0, 0, kLeaf1Edx};  // must not be read
  g_Cpu.leaves[0x80000000u] = {0x80000001u, 0, 0, 0};
  g_Cpu.leaves[0x80000001u] = {0, 0, 0, 3u << 30};
  // As signed numbers 0x80000000 and 0xFFFFFFFF are negative, so leaf 1 is skipped for them as it
  // is for 0. The extended leaves are still read, hence 0xC9.
  for (uint32_t highest : {0u, 0x80000000u, 0xFFFFFFFFu}) {  // compared signed: none above 0
    g_Cpu.leaves[0] = {highest, 0, 0, 0};
    xv::CpuInfo info = Detect(7, 9);
    EXPECT_EQ(info.family, 7) << highest;
    EXPECT_EQ(info.model, 9) << highest;
    EXPECT_EQ(info.capabilities, 0xC9) << highest;
  }
}

TEST(CpuDetection, DivisionFlagsAndTheNoCpuidPath) {
  g_Cpu = FakeCpu{};
  g_Cpu.leaves[0] = {1, 0, 0, 0};
  g_Cpu.leaves[1] = {0x00000650, 0, 0, 0};
  g_Cpu.divisionFlags = 0x02;
  EXPECT_EQ(Detect().model, 14);

  struct Case {
    bool flagsRegister;
    bool fpu;
    bool alignmentCheck;
    uint32_t divisionFlags;
    int32_t family, model, capabilities;
  };
  const Case cases[] = {
      {true, true, false, 0x46, 3, 5, 0x2},   // a 386: bit 18 stays
      {true, false, false, 0x02, 3, 5, 0x0},
      {true, true, true, 0x02, 2, 5, 0x2},    // flags left clear: family and model untouched
      {true, false, true, 0x46, 4, 15, 0x0},  // a 486 without CPUID
      {false, true, false, 0x00, 2, 5, 0x2},  // no x86 (arm64): no 386 from the missing flags
      {false, false, false, 0x00, 2, 5, 0x0},
  };
  for (const Case& c : cases) {
    g_Cpu = FakeCpu{};
    g_Cpu.flagsRegister = c.flagsRegister;
    g_Cpu.cpuid = false;
    g_Cpu.fpu = c.fpu;
    g_Cpu.alignmentCheck = c.alignmentCheck;
    g_Cpu.divisionFlags = c.divisionFlags;
    g_Cpu.leaves[0] = {1, 0, 0, 0};
    g_Cpu.leaves[1] = {0x00000650, 0, 0, kLeaf1Edx};
    xv::CpuInfo info = Detect(2, 5);
    EXPECT_EQ(info.family, c.family);
    EXPECT_EQ(info.model, c.model);
    EXPECT_EQ(info.capabilities, c.capabilities);
  }
}

// ---- Named events -----------------------------------------------------------------------------

TEST(Startup, NamedEventsExistWhileLoaded) {
  EXPECT_TRUE(xvtest::NamedEventExists(kFirstEvent));
  EXPECT_TRUE(xvtest::NamedEventExists(kSecondEvent));
  EXPECT_FALSE(xvtest::NamedEventExists("{00000000-0000-0000-0000-000000000000}"));
}

TEST(NamedEvent, ExistsWhileAnyHolderKeepsItOpen) {
  const std::string unique = "xvbase-test-event-" + std::to_string(getpid());
  const char* name = unique.c_str();
  ASSERT_FALSE(xvtest::NamedEventExists(name));
  void* first = xvplat::NamedEventCreate(name);
  void* second = xvplat::NamedEventCreate(name);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(xvtest::NamedEventExists(name));
  xvplat::NamedEventClose(first);
  EXPECT_TRUE(xvtest::NamedEventExists(name));
  xvplat::NamedEventClose(second);
  EXPECT_FALSE(xvtest::NamedEventExists(name));
  xvplat::NamedEventClose(nullptr);
  EXPECT_EQ(xvplat::NamedEventCreate("no/slashes"), nullptr);
}

// A forked copy of the process holds the event too, on its own: its close (at its exit) leaves
// the parent's name in place, and the name stays while the copy lives on after the parent's close.
TEST(NamedEvent, AForkedCopyHoldsItOnItsOwn) {
  const std::string unique = "xvbase-test-fork-event-" + std::to_string(getpid());
  const char* name = unique.c_str();
  void* event = xvplat::NamedEventCreate(name);
  ASSERT_NE(event, nullptr);
  pid_t child = fork();
  if (child == 0) {
    xvplat::NamedEventClose(event);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(xvtest::NamedEventExists(name)) << "the copy's close removed the parent's name";
  int toChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  child = fork();
  if (child == 0) {
    close(toChild[1]);
    char done;
    (void)!read(toChild[0], &done, 1);  // until the parent has closed its event
    bool held = xvtest::NamedEventExists(name);
    xvplat::NamedEventClose(event);  // the last holder now: the name goes
    _exit(held ? 0 : 1);
  }
  close(toChild[0]);
  xvplat::NamedEventClose(event);
  close(toChild[1]);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the name went with the parent's close";
  EXPECT_FALSE(xvtest::NamedEventExists(name));
}

#if defined(XVBASE_LOAD_PROBE) && defined(XVBASE_SHARED_LIBRARY)
// Runs the load probe in a private runtime folder, so that no other process using the library
// holds the same names, and drives it through load, unload and a kill while loaded.
class LoadProbe {
 public:
  explicit LoadProbe(const std::string& folder) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toChild[0], STDIN_FILENO);
      dup2(fromChild[1], STDOUT_FILENO);
      close(toChild[1]);
      close(fromChild[0]);
      setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
      execl(XVBASE_LOAD_PROBE, XVBASE_LOAD_PROBE, XVBASE_SHARED_LIBRARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    commands_ = fdopen(toChild[1], "w");
    replies_ = fdopen(fromChild[0], "r");
  }
  ~LoadProbe() {
    if (commands_ != nullptr) std::fclose(commands_);
    if (replies_ != nullptr) std::fclose(replies_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  std::string Ask(const char* command) {
    std::fprintf(commands_, "%s\n", command);
    std::fflush(commands_);
    char reply[64] = {0};
    if (std::fgets(reply, sizeof reply, replies_) == nullptr) return "(no reply)";
    reply[std::strcspn(reply, "\n")] = '\0';
    return reply;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Started() const { return pid_ > 0 && commands_ != nullptr && replies_ != nullptr; }

 private:
  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
  FILE* replies_ = nullptr;
};

// Looks the names up in `folder`, where only the probe can have made them.
class EventsIn {
 public:
  explicit EventsIn(const std::string& folder) {
    const char* current = std::getenv("XDG_RUNTIME_DIR");
    if (current != nullptr) saved_ = current, hadValue_ = true;
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~EventsIn() {
    if (hadValue_) {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  int Count() const {
    return int(xvtest::NamedEventExists(kFirstEvent)) + int(xvtest::NamedEventExists(kSecondEvent));
  }

 private:
  std::string saved_;
  bool hadValue_ = false;
};

TEST(Startup, NamedEventsComeAndGoWithTheLibrary) {
  xvtest::ScratchFolder folder("xvbase-events-");
  LoadProbe probe(folder.Path());
  ASSERT_TRUE(probe.Started());
  EventsIn events(folder.Path());
  // Zero before the first load shows that later counts come from the probe alone.
  EXPECT_EQ(events.Count(), 0);
  ASSERT_EQ(probe.Ask("load"), "loaded");
  EXPECT_EQ(events.Count(), 2);
  ASSERT_EQ(probe.Ask("unload"), "unloaded");
  EXPECT_EQ(events.Count(), 0);
  ASSERT_EQ(probe.Ask("load"), "loaded");
  EXPECT_EQ(events.Count(), 2);
  // A process that dies without unloading lets go of the names with it.
  probe.Kill();
  EXPECT_EQ(events.Count(), 0);
}
#endif

}  // namespace
