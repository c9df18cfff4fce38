// The benchmarks' shared helpers: scale, scratch folder, privately loaded allocators.
#include "support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// Scales benchmark sizes, keeps temporary files in one folder, runs outside commands and loads
// mimalloc and jemalloc beside the C library's malloc. The scale, the folder and the two allocator
// tables are function-local statics, built at first use. Allocator functions that need an adapter
// are kept in file-level pointers, which are filled while the tables are built.
// ReserveStaticTlsForPrivateAllocators belongs at the start of a program, since it may run the
// whole program again.
extern char** environ;

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/scratch_folder.h"

namespace xvbench {

double Scale() {
  static const double scale = [] {
    const char* text = getenv("XVBASE_BENCH_SCALE");
    double value = text ? strtod(text, nullptr) : 1.0;
    // Text that is no number gives 0 from strtod and so falls back to 1, as negative values do.
    return value > 0 ? value : 1.0;
  }();
  return scale;
}

size_t Scaled(size_t bytes, size_t granule) {
  // At scale 0.5, 1000000 bytes in granules of 4096 give 500000 / 4096 = 122 granules, or 499712
  // bytes. The granule must not be 0.
  size_t scaled = static_cast<size_t>(static_cast<double>(bytes) * Scale()) / granule * granule;
  return scaled < granule ? granule : scaled;
}

const std::string& ScratchFolder() {
  // Made at the first use; its destructor removes it with the files in it when the process ends.
  static const xvtest::ScratchFolder folder("xvbase-bench-");
  return folder.Path();
}

std::string ScratchPath(const char* name) { return ScratchFolder() + "/" + name; }

PageBuffer::PageBuffer(size_t bytes, size_t offset) {
  m_Mapped = bytes + offset;
  void* pages = mmap(nullptr, m_Mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return;
  m_Pages = pages;
  // The mapping is `offset` bytes longer than asked, so `bytes` remain behind m_Data. After a
  // failed mmap m_Data stays null, which operator bool reports.
  m_Data = static_cast<unsigned char*>(pages) + offset;
}

PageBuffer::~PageBuffer() {
  if (m_Pages != nullptr) munmap(m_Pages, m_Mapped);
}

namespace {

int SettleEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // A nonzero result would end nftw's walk, so a file that cannot be opened is passed over with 0
  // too.
  if (type != FTW_F) return 0;
  int fd = open(path, O_RDONLY);
  if (fd >= 0) {
    fdatasync(fd);
    close(fd);
  }
  return 0;
}

}  // namespace

// FTW_PHYS keeps the walk from following symbolic links out of the folder.
void SettleScratchFiles() { nftw(ScratchFolder().c_str(), SettleEntry, 16, FTW_PHYS); }

namespace {

void* OpenPrivately(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  if (handle == nullptr) fprintf(stderr, "xvbase bench: %s\n", dlerror());
  return handle;
}

void* (*g_JemallocCalloc)(size_t, size_t) = nullptr;
int (*g_JemallocCtl)(const char*, void*, size_t*, void*, size_t) = nullptr;
void (*g_MimallocCollect)(bool) = nullptr;

void* JemallocZeroed(size_t size) { return g_JemallocCalloc(1, size); }

void JemallocTrim() {
  // A purge passes no value in or out, hence the null pointers.
  if (g_JemallocCtl != nullptr) g_JemallocCtl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
}

void MimallocTrim() {
  if (g_MimallocCollect != nullptr) g_MimallocCollect(true);
}

}  // namespace

void ReserveStaticTlsForPrivateAllocators(char** argv) {
  static const char kTunable[] = "glibc.rtld.optional_static_tls";
  const char* tunables = getenv("GLIBC_TUNABLES");
  // The restarted program finds the tunable here and returns, which ends the restarting after one
  // round.
  if (tunables != nullptr && strstr(tunables, kTunable) != nullptr) return;
  // Tunables are separated by colons, so existing settings are kept in front of the new one.
  std::string value = tunables && *tunables ? std::string(tunables) + ":" : std::string();
  value += std::string(kTunable) + "=65536";
  setenv("GLIBC_TUNABLES", value.c_str(), 1);
  // The loader reads tunables only at program start. execv returns only on failure, and the
  // program then carries on without the reserve.
  execv("/proc/self/exe", argv);
  perror("xvbase bench: restarting with room for jemalloc");
}

const PrivateAllocator& Mimalloc() {
  static const PrivateAllocator allocator = [] {
    PrivateAllocator result;
    if (void* handle = OpenPrivately("libmimalloc.so.2")) {
      result.zeroed = reinterpret_cast<void* (*)(size_t)>(dlsym(handle, "mi_zalloc"));
      result.release = reinterpret_cast<void (*)(void*)>(dlsym(handle, "mi_free"));
      result.resize = reinterpret_cast<void* (*)(void*, size_t)>(dlsym(handle, "mi_rezalloc"));
      g_MimallocCollect = reinterpret_cast<void (*)(bool)>(dlsym(handle, "mi_collect"));
      // Set even when mi_collect was not found, because MimallocTrim checks the pointer itself.
      result.trim = MimallocTrim;
    }
    return result;
  }();
  return allocator;
}

const PrivateAllocator& Jemalloc() {
  static const PrivateAllocator allocator = [] {
    PrivateAllocator result;
    if (void* handle = OpenPrivately("libjemalloc.so.2")) {
      g_JemallocCalloc = reinterpret_cast<void* (*)(size_t, size_t)>(dlsym(handle, "calloc"));
      // JemallocZeroed calls through the pointer unchecked, so without calloc `zeroed` stays null
      // and the allocator tests as false.
      if (g_JemallocCalloc) result.zeroed = JemallocZeroed;
      result.release = reinterpret_cast<void (*)(void*)>(dlsym(handle, "free"));
      result.resize = reinterpret_cast<void* (*)(void*, size_t)>(dlsym(handle, "realloc"));
      g_JemallocCtl = reinterpret_cast<int (*)(const char*, void*, size_t*, void*, size_t)>(dlsym(handle, "mallctl"));
      result.trim = JemallocTrim;
    }
    return result;
  }();
  return allocator;
}

bool RunCommand(const std::vector<std::string>& command) {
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
  // The child is waited for only if it was started. One killed by a signal fails WIFEXITED and
  // counts as a failure.
  return spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace xvbench
