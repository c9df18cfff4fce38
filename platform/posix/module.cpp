// Module file names on POSIX: a module handle is the address its file is mapped at; the
// executable's path comes from /proc/self/exe.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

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

}  // namespace

size_t ModuleFileName(HINSTANCE module, char* buffer, size_t size) {
  if (module == nullptr) return ExecutablePath(buffer, size);
  Dl_info info;
  if (dladdr(module, &info) == 0 || info.dli_fname == nullptr) return 0;
  char resolved[PATH_MAX];
  if (info.dli_fname[0] == '\0' || realpath(info.dli_fname, resolved) == nullptr) {
    return ExecutablePath(buffer, size);
  }
  return CopyPath(resolved, buffer, size);
}

}  // namespace xvplat
