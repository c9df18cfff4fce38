// Preloaded into xvtool by the tests to play someone who may rename entries of a shared folder
// at the worst moments, and to take away unnamed files. Set by the environment:
//   XVTOOL_TEST_SHARED   the shared folder
//   XVTOOL_TEST_VICTIM   the file or folder the planted links point to
//   XVTOOL_TEST_ATTACK   "close": when a regular file directly in the shared folder is closed,
//                        a link to the victim takes its name;
//                        "folder": a folder made by mkdtemp in the shared folder is moved
//                        aside at once and a link to the victim takes its name
//   XVTOOL_TEST_NO_TMPFILE  when set, open() with O_TMPFILE fails as on a file system without it
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool Attack(const char* kind) {
  const char* attack = std::getenv("XVTOOL_TEST_ATTACK");
  return attack != nullptr && std::strcmp(attack, kind) == 0 && std::getenv("XVTOOL_TEST_SHARED") != nullptr &&
         std::getenv("XVTOOL_TEST_VICTIM") != nullptr;
}

bool InSharedFolder(const std::string& path) {
  const std::string shared = std::getenv("XVTOOL_TEST_SHARED");
  const size_t slash = path.find_last_of('/');
  return slash != std::string::npos && path.substr(0, slash) == shared;
}

// Puts a link to the victim at `path`, in one rename as an attacker would.
void PlantLink(const std::string& path) {
  const std::string staged = path + ".planted";
  if (symlink(std::getenv("XVTOOL_TEST_VICTIM"), staged.c_str()) == 0) rename(staged.c_str(), path.c_str());
}

int OpenWith(const char* next, const char* path, int flags, va_list args) {
  const mode_t mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("XVTOOL_TEST_NO_TMPFILE") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return Next<int (*)(const char*, int, mode_t)>(next)(path, flags, mode);
}

}  // namespace

extern "C" int close(int descriptor) {
  if (Attack("close")) {
    char link[64], path[4096];
    struct stat info;
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0 && fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
      path[length] = '\0';
      if (InSharedFolder(path)) PlantLink(path);
    }
  }
  return Next<int (*)(int)>("close")(descriptor);
}

extern "C" char* mkdtemp(char* pattern) {
  char* made = Next<char* (*)(char*)>("mkdtemp")(pattern);
  if (made != nullptr && Attack("folder") && InSharedFolder(made)) {
    rename(made, (std::string(made) + ".moved").c_str());
    PlantLink(made);
  }
  return made;
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int descriptor = OpenWith("open", path, flags, args);
  va_end(args);
  return descriptor;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int descriptor = OpenWith("open64", path, flags, args);
  va_end(args);
  return descriptor;
}
