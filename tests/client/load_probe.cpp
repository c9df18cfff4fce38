// Loads and unloads a shared library when told to on standard input, and reports each step on
// standard output: "load" answers "loaded", "unload" answers "unloaded", end of input exits.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <shared library>\n", argv[0]);
    return 2;
  }
  void* library = nullptr;
  char command[64];
  while (std::fgets(command, sizeof command, stdin) != nullptr) {
    if (std::strncmp(command, "load", 4) == 0 && library == nullptr) {
      library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
      }
      std::puts("loaded");
    } else if (std::strncmp(command, "unload", 6) == 0 && library != nullptr) {
      if (dlclose(library) != 0) return 1;
      library = nullptr;
      std::puts("unloaded");
    } else {
      std::puts("?");
    }
    std::fflush(stdout);
  }
  return 0;
}
