// Files with POSIX calls: stat for inputs; mkstemp in the target folder, fsync and rename for
// outputs.
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "xvbase/errors.h"

namespace xvtool {

namespace {

constexpr size_t kTempStemBytes = 200;  // of the final name, in the temporary one

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int32_t SystemCode() { return RC_FROM_SYSTEM(errno); }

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
  // The temporary name must stay within a name's 255 bytes however long the final name is.
  const std::string stem = BaseName(m_Path).substr(0, kTempStemBytes);
  std::string pattern = JoinPath(FolderOf(m_Path), "." + stem + ".xvtool-XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  m_Descriptor = mkstemp(name.data());
  if (m_Descriptor < 0) return SystemCode();
  m_TempName = name.data();
  return 0;
}

int32_t PendingFile::Commit(uint32_t mode) {
  const mode_t mask = umask(0);
  umask(mask);
  if (fsync(m_Descriptor) != 0 || fchmod(m_Descriptor, static_cast<mode_t>(mode) & ~mask & 07777) != 0) {
    return SystemCode();
  }
  if (rename(m_TempName.c_str(), m_Path.c_str()) != 0) return SystemCode();
  m_Committed = true;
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

}  // namespace xvtool
