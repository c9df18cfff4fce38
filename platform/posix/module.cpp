// Modules on POSIX: a module handle is the address its file is mapped at (the dynamic linker's
// map start); the executable's path comes from /proc/self/exe, libraries' from the linker's map.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/failure.h"

namespace xvplat {
namespace {

size_t CopyPath(const char* path, char* buffer, size_t size) {
  size_t length = std::strlen(path);
  if (length == 0 || length + 1 > size) return 0;
  std::memcpy(buffer, path, length + 1);
  return length;
}

size_t ExecutablePath(char* buffer, size_t size) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  return CopyPath(path, buffer, size);
}

// The linker's record of the module holding `address`, with its map start; null when none.
link_map* ModuleMap(const void* address, void** base) {
  Dl_info info;
  void* extra = nullptr;
  if (dladdr1(address, &info, &extra, RTLD_DL_LINKMAP) == 0 || extra == nullptr) return nullptr;
  *base = info.dli_fbase;
  return static_cast<link_map*>(extra);
}

// The executable heads the linker's list of loaded objects.
bool IsExecutable(const link_map* map) { return map->l_prev == nullptr; }

// A dlopen handle for a loaded module (null module: the executable) that the caller closes.
void* OpenLoaded(HINSTANCE module) {
  if (module == nullptr) return dlopen(nullptr, RTLD_NOW);
  void* base;
  link_map* map = ModuleMap(module, &base);
  if (map == nullptr) return nullptr;
  if (IsExecutable(map)) return dlopen(nullptr, RTLD_NOW);
  return dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
}

}  // namespace

size_t ModuleFileName(HINSTANCE module, char* buffer, size_t size) {
  if (module == nullptr) return ExecutablePath(buffer, size);
  void* base;
  link_map* map = ModuleMap(module, &base);
  if (map == nullptr) return 0;
  if (IsExecutable(map)) return ExecutablePath(buffer, size);
  char resolved[PATH_MAX];
  if (map->l_name == nullptr || realpath(map->l_name, resolved) == nullptr) return 0;
  return CopyPath(resolved, buffer, size);
}

HINSTANCE ModuleOfAddress(const void* address) {
  void* base = nullptr;
  if (ModuleMap(address, &base) == nullptr) return nullptr;
  return static_cast<HINSTANCE>(base);
}

HINSTANCE ModuleLoad(const char* path) {
  if (path == nullptr || path[0] == '\0') return FailNull(EINVAL);
  void* handle = dlopen(path, RTLD_NOW);
  if (handle == nullptr) {
    // The loader gives no error number: tell a missing file from one that cannot be loaded.
    return FailNull((std::strchr(path, '/') != nullptr && access(path, F_OK) != 0) ? ENOENT : ENOEXEC);
  }
  link_map* map = nullptr;
  void* base = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || ModuleMap(map->l_ld, &base) == nullptr) {
    dlclose(handle);
    return FailNull(ENOEXEC);
  }
  return static_cast<HINSTANCE>(base);
}

bool ModuleRelease(HINSTANCE module) {
  void* base;
  link_map* map = module == nullptr ? nullptr : ModuleMap(module, &base);
  if (map == nullptr || IsExecutable(map) || base != module) return Fail(EINVAL);
  void* handle = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return Fail(EINVAL);
  // One close for the look-up just made, one for the use being given back.
  dlclose(handle);
  dlclose(handle);
  return true;
}

void* ModuleSymbol(HINSTANCE module, const char* name) {
  void* handle = OpenLoaded(module);
  if (handle == nullptr) return FailNull(EINVAL);
  void* symbol = dlsym(handle, name);
  dlclose(handle);
  return symbol != nullptr ? symbol : FailNull(ENOENT);
}

}  // namespace xvplat
