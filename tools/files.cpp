// Files with POSIX calls: stat for inputs; O_TMPFILE (or mkstemp), linkat and rename for outputs;
// mkdtemp and a held descriptor for private folders; statvfs for room.
#include "tools/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/cli.h"
#include "tools/commands.h"
#include "xvbase/errors.h"

namespace xvtool {

namespace {

constexpr size_t kTempStemBytes = 200;  // of the final name, in a temporary one
constexpr int kNameAttempts = 100;
constexpr uint64_t kWriteChunk = 1u << 30;  // write(2) moves at most about 2 GiB at once
const char kPrivateFolderPattern[] = ".xvtool-XXXXXX";

int32_t SystemCode() { return RC_FROM_SYSTEM(errno); }

std::string DescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

// Errors by which a file system says it cannot make unnamed files.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The start of a temporary name beside `path`, ".NAME.xvtool-", to be followed by six characters.
std::string TempStemBeside(const std::string& path) {
  // The temporary name stays within a name's 255 bytes however long the final name is.
  return JoinPath(FolderOf(path), "." + BaseName(path).substr(0, kTempStemBytes) + ".xvtool-");
}

// A temporary name beside `path` with six random characters.
std::string TempNameBeside(const std::string& path) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
  }
  std::string name = TempStemBeside(path);
  for (unsigned char byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

}  // namespace

PendingFile::~PendingFile() {
  if (m_Descriptor >= 0) close(m_Descriptor);
  if (!m_TempName.empty() && !m_Committed) unlink(m_TempName.c_str());
}

int32_t PendingFile::Create(const std::string& path) {
  m_Path = path;
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return kToolNotRegularFile;
  if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    char target[PATH_MAX];
    if (realpath(path.c_str(), target) == nullptr) return SystemCode();
    m_Path = target;
  }
  // A file its owner has made read-only is not replaced, as cp would not write into it; the
  // check is the system's own, so root and the file's access lists answer as they would.
  if (stat(m_Path.c_str(), &info) == 0 && faccessat(AT_FDCWD, m_Path.c_str(), W_OK, AT_EACCESS) != 0) return SystemCode();
  m_Descriptor = open(FolderOf(m_Path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (m_Descriptor >= 0) return 0;
  if (!NoUnnamedFiles(errno)) return SystemCode();
  const std::string pattern = TempStemBeside(m_Path) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  m_Descriptor = mkostemp(name.data(), O_CLOEXEC);
  if (m_Descriptor < 0) return SystemCode();
  m_TempName = name.data();
  return 0;
}

std::string PendingFile::StreamPath() const { return DescriptorPath(m_Descriptor); }

int32_t PendingFile::Commit(uint32_t newMode) {
  struct stat old;
  const bool replacing = stat(m_Path.c_str(), &old) == 0;
  mode_t mode;
  if (replacing) {
    mode = old.st_mode & 07777;
    // Root may give the file any owner, others only a group of their own; the rest stays ours.
    if (fchown(m_Descriptor, old.st_uid, old.st_gid) != 0) (void)fchown(m_Descriptor, static_cast<uid_t>(-1), old.st_gid);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = static_cast<mode_t>(newMode) & ~mask & 07777;
  }
  if (fsync(m_Descriptor) != 0 || fchmod(m_Descriptor, mode) != 0) return SystemCode();
  if (const int32_t code = GiveName()) return code;
  m_Committed = true;
  return 0;
}

int32_t PendingFile::GiveName() {
  if (!m_TempName.empty()) return rename(m_TempName.c_str(), m_Path.c_str()) == 0 ? 0 : SystemCode();
  const std::string self = DescriptorPath(m_Descriptor);
  // A link never replaces a name, so a new output gets its name at once; one that replaces a
  // file is linked under a free temporary name first and renamed over it in one step.
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_Path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != EEXIST) return SystemCode();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string temp = TempNameBeside(m_Path);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return SystemCode();
    }
    if (rename(temp.c_str(), m_Path.c_str()) == 0) return 0;
    const int32_t code = SystemCode();
    unlink(temp.c_str());
    return code;
  }
  return RC_FROM_SYSTEM(EEXIST);
}

PrivateFolder::~PrivateFolder() {
  if (!m_Name.empty()) rmdir(m_Name.c_str());
  if (m_Descriptor >= 0) close(m_Descriptor);
}

int32_t PrivateFolder::Create(const std::string& parent) {
  const std::string pattern = JoinPath(parent, kPrivateFolderPattern);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) return SystemCode();
  m_Name = name.data();
  // Someone who may rename entries of the parent could have put a folder or a link of theirs at
  // the name by now: only a folder that is ours and private is used.
  m_Descriptor = open(m_Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (m_Descriptor < 0) {
    const int32_t code = SystemCode();
    m_Name.clear();
    return code;
  }
  struct stat info;
  if (fstat(m_Descriptor, &info) != 0) return SystemCode();
  if (info.st_uid != geteuid() || (info.st_mode & 07777) != 0700) {
    m_Name.clear();
    return RC_FROM_SYSTEM(EEXIST);
  }
  return 0;
}

std::string PrivateFolder::PathOf(const char* name) const { return DescriptorPath(m_Descriptor) + "/" + name; }

void PrivateFolder::Remove(const char* name) {
  unlinkat(m_Descriptor, name, 0);
  if (!m_Name.empty()) rmdir(m_Name.c_str());
  m_Name.clear();
}

int32_t DescriptorWriter::Write(const void* bytes, uint64_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = write(m_Descriptor, next, count < kWriteChunk ? count : kWriteChunk);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return SystemCode();
    next += written;
    count -= static_cast<uint64_t>(written);
    m_Written += static_cast<uint64_t>(written);
  }
  return 0;
}

bool CheckInputFile(const char* command, const std::string& path, InputFile& info) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) {
    Report(command, "cannot read '%s': %s", path.c_str(), CodeText(SystemCode()).c_str());
    return false;
  }
  // The streams read files of a known size; a pipe, a socket or a device would look empty.
  if (!S_ISREG(status.st_mode)) {
    const int32_t code = S_ISDIR(status.st_mode) ? RC_FROM_SYSTEM(EISDIR) : kToolNotRegularFile;
    Report(command, "cannot read '%s': %s", path.c_str(), CodeText(code).c_str());
    return false;
  }
  info.size = static_cast<uint64_t>(status.st_size);
  info.mode = static_cast<uint32_t>(status.st_mode & 07777);
  return true;
}

bool IsSameFile(const std::string& a, const std::string& b) {
  struct stat infoA, infoB;
  return stat(a.c_str(), &infoA) == 0 && stat(b.c_str(), &infoB) == 0 && infoA.st_dev == infoB.st_dev &&
         infoA.st_ino == infoB.st_ino;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string BaseName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? path : "/";
  const size_t slash = path.find_last_of('/', end);
  return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char folder[PATH_MAX];
  if (getcwd(folder, sizeof folder) == nullptr) return path;
  return JoinPath(folder, path);
}

int32_t FreeRoom(const std::string& folder, uint64_t& bytes, uint64_t& fileSystem) {
  struct statvfs info;
  struct stat where;
  if (statvfs(folder.c_str(), &info) != 0 || stat(folder.c_str(), &where) != 0) return SystemCode();
  if ((info.f_flag & ST_RDONLY) != 0) return RC_FROM_SYSTEM(EROFS);
  // The room df shows: the blocks kept back for root are not counted, even for root.
  bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  fileSystem = where.st_dev;
  return 0;
}

}  // namespace xvtool
