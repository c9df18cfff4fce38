// Preloaded into xvtool by the tests to play someone who may rename entries of a shared folder
// at the worst moments, and to take away unnamed files. Set by the environment:
//   XVTOOL_TEST_SHARED   the shared folder
//   XVTOOL_TEST_VICTIM   the file or folder the planted links point to
//   XVTOOL_TEST_ATTACK   "close": when a regular file directly in the shared folder is closed,
//                        a link to the victim takes its name;
//                        "folder": a folder made by mkdtemp in the shared folder is moved
//                        aside at once and a link to the victim takes its name
//   XVTOOL_TEST_NO_TMPFILE  when set, open() with O_TMPFILE fails as on a file system without it
//   XVTOOL_TEST_RECORD   a file to which each fsync and fdatasync ("sync DEV:INO") and each call
//                        that gives a file a name, linkat or rename ("name DEV:INO"), is appended
//                        in the order they happen
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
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

// Appends "WHAT DEV:INO" for the file `info` describes to the record, when one is asked for.
void Record(const char* what, const struct stat& info) {
  const char* record = std::getenv("XVTOOL_TEST_RECORD");
  if (record == nullptr) return;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "%s %" PRIu64 ":%" PRIu64 "\n", what, static_cast<uint64_t>(info.st_dev),
                                   static_cast<uint64_t>(info.st_ino));
  const int file = Next<int (*)(const char*, int, mode_t)>("open")(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (file < 0) return;
  if (write(file, line, static_cast<size_t>(length)) != length) std::perror("record");
  Next<int (*)(int)>("close")(file);
}

void RecordDescriptor(const char* what, int descriptor) {
  struct stat info;
  if (fstat(descriptor, &info) == 0) Record(what, info);
}

void RecordName(int result, const char* path) {
  struct stat info;
  if (result == 0 && lstat(path, &info) == 0) Record("name", info);
}

}  // namespace

extern "C" int fsync(int descriptor) {
  RecordDescriptor("sync", descriptor);
  return Next<int (*)(int)>("fsync")(descriptor);
}

extern "C" int fdatasync(int descriptor) {
  RecordDescriptor("sync", descriptor);
  return Next<int (*)(int)>("fdatasync")(descriptor);
}

extern "C" int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  const int result = Next<int (*)(int, const char*, int, const char*, int)>("linkat")(fromFolder, from, toFolder, to, flags);
  if (toFolder == AT_FDCWD) RecordName(result, to);
  return result;
}

extern "C" int rename(const char* from, const char* to) {
  const int result = Next<int (*)(const char*, const char*)>("rename")(from, to);
  RecordName(result, to);
  return result;
}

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
