// A program that knows the library only through a plug-in: it loads the plug-in (which brings the
// library with it), lets it read a mapped file and leave pool blocks behind, forks around its
// life, unloads it, and then checks that its own SIGSEGV handler is back in place and takes a
// fault, that forks still work, and that the unload gave the library's memory back. In the last
// cycle the program replaces the library's handler while the plug-in is loaded, and the unload
// must leave the replacement alone. Exit status 0 when everything held.
#include <dlfcn.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

sigjmp_buf g_Recover;
volatile sig_atomic_t g_OwnFaults = 0;

void OwnHandler(int, siginfo_t*, void*) {
  g_OwnFaults = g_OwnFaults + 1;
  siglongjmp(g_Recover, 1);
}

void ReplacementHandler(int, siginfo_t*, void*) { std::_Exit(31); }

bool HandlerIs(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction current;
  sigaction(signal, nullptr, &current);
  return (current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == handler;
}

void Install(int signal, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// A fault the program's handler must take: a write to a page without access.
bool OwnHandlerTakesAFault() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  int before = g_OwnFaults;
  if (sigsetjmp(g_Recover, 1) == 0) *static_cast<volatile char*>(page) = 1;
  munmap(page, 4096);
  return g_OwnFaults == before + 1;
}

long ResidentKiB() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

// Whether the library's file is still mapped into the process.
bool LibraryMapped() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return true;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) found = std::strstr(line, "libxvbase.so") != nullptr;
  std::fclose(maps);
  return found;
}

bool ChildSucceeds(pid_t child) {
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

typedef int (*PluginUse)(uint32_t blocks);

// Returns 0, or the step that failed.
int PluginCycle(const char* plugin, bool replaceWhileLoaded) {
  void* library = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  PluginUse use = reinterpret_cast<PluginUse>(dlsym(library, "life_plugin_use"));
  if (use == nullptr) return 2;
  long before = ResidentKiB();
  constexpr uint32_t kLeftBlocks = 64 * 1024;  // 64 MiB in 1024-byte pool blocks
  if (use(kLeftBlocks) != 0) return 3;
  // The mapped-file read installed the library's handler in front of the program's.
  if (HandlerIs(SIGSEGV, OwnHandler)) return 4;
  // While it is loaded, faults that are not the library's still reach the program's handler.
  if (!OwnHandlerTakesAFault()) return 5;
  if (replaceWhileLoaded) Install(SIGSEGV, ReplacementHandler);
  long loaded = ResidentKiB();
  pid_t child = fork();
  if (child == 0) std::_Exit(use(16) == 0 ? 0 : 1);
  if (!ChildSucceeds(child)) return 6;
  if (dlclose(library) != 0) return 7;
  if (LibraryMapped()) return 8;  // the library stayed loaded: nothing would be tested
  long unloaded = ResidentKiB();
  // A fork after the unload runs no handler of the unloaded library.
  child = fork();
  if (child == 0) std::_Exit(0);
  if (!ChildSucceeds(child)) return 9;
  if (replaceWhileLoaded) {
    if (!HandlerIs(SIGSEGV, ReplacementHandler)) return 10;  // the unload took the replacement away
    Install(SIGSEGV, OwnHandler);
  } else if (!HandlerIs(SIGSEGV, OwnHandler)) {
    return 11;  // the unload did not put the program's handler back
  }
  if (!OwnHandlerTakesAFault()) return 12;
  // The unload gave the pools back (the process's exit would leave them to the system).
  if (loaded - unloaded < (loaded - before) / 2) {
    std::fprintf(stderr, "resident KiB: %ld before, %ld loaded, %ld after the unload\n", before, loaded, unloaded);
    return 13;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <plug-in>\n", argv[0]);
    return 2;
  }
  Install(SIGSEGV, OwnHandler);
  constexpr int kCycles = 3;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    int step = PluginCycle(argv[1], cycle == kCycles - 1);
    if (step != 0) {
      std::fprintf(stderr, "plug-in cycle %d failed at step %d\n", cycle, step);
      return 1;
    }
  }
  std::printf("plug-in loaded, used and unloaded %d times\n", kCycles);
  return 0;
}
