// Files on POSIX: open(2) with the creation dispositions mapped onto O_CREAT/O_EXCL/O_TRUNC,
// positioned transfers with pread/pwrite loops, unique names by exclusive creation.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/file_internal.h"
#include "platform/posix/system_calls.h"

namespace xvplat {

namespace {

constexpr uint32_t kMaxTransfer = 1u << 30;  // one system call moves at most 1 GiB
constexpr int kUniqueAttempts = 100;

int OpenFlags(uint32_t access, uint32_t disposition, bool* ok) {
  int flags = O_CLOEXEC;
  bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  *ok = true;
  switch (disposition) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case OPEN_EXISTING: return flags;
    case OPEN_ALWAYS: return flags | O_CREAT;
    // Cutting a file needs the right to write it, as it does on Windows; Linux would cut it anyway.
    case TRUNCATE_EXISTING: *ok = write; return flags | O_TRUNC;
    default: *ok = false; return flags;
  }
}

// The path as it names the file now, so that a later change of the current folder does not
// make a delete-on-close remove another file. Null when memory runs out.
char* AbsolutePath(const char* path) {
  if (path[0] == '/') return strdup(path);
  char* folder = getcwd(nullptr, 0);
  if (folder == nullptr) return nullptr;
  size_t folderLength = std::strlen(folder), pathLength = std::strlen(path);
  char* absolute = static_cast<char*>(std::malloc(folderLength + 1 + pathLength + 1));
  if (absolute != nullptr) {
    std::memcpy(absolute, folder, folderLength);
    absolute[folderLength] = '/';
    std::memcpy(absolute + folderLength + 1, path, pathLength + 1);
  }
  std::free(folder);
  return absolute;
}

// The bytes of the first three characters of a UTF-8 prefix, so that no sequence is cut.
int PrefixBytes(const char* prefix) {
  int bytes = 0;
  for (int characters = 0; prefix[bytes] != '\0'; ++bytes) {
    bool starts = (static_cast<unsigned char>(prefix[bytes]) & 0xC0) != 0x80;
    if (starts && ++characters > 3) break;
  }
  return bytes;
}

// The record of an open descriptor, which it takes over (closing it on failure). A directory is
// refused. deletePath, when not null, is the name to remove at close. Null with errno.
File* Adopt(int fd, const char* deletePath) {
  struct stat info;
  bool measured = g_SystemCalls.fstat(fd, &info) == 0;
  if (!measured || S_ISDIR(info.st_mode)) {
    int error = measured ? EISDIR : errno;
    g_SystemCalls.close(fd);
    errno = error;
    return nullptr;
  }
  File* file = static_cast<File*>(std::calloc(1, sizeof(File)));
  if (file != nullptr && deletePath != nullptr) {
    file->deleteOnClose = AbsolutePath(deletePath);
    if (file->deleteOnClose == nullptr) {
      std::free(file);
      file = nullptr;
    }
  }
  if (file == nullptr) {
    g_SystemCalls.close(fd);
    errno = ENOMEM;
    return nullptr;
  }
  file->fd = fd;
  file->device = info.st_dev;
  file->inode = info.st_ino;
  return file;
}

// FileOpen and FileOpenNoFollow; `extraFlags` is added to the open(2) flags.
File* OpenWith(const char* path, uint32_t desiredAccess, uint32_t creationDisposition, uint32_t flagsAndAttributes,
               int extraFlags) {
  bool ok;
  int flags = OpenFlags(desiredAccess, creationDisposition, &ok);
  if (!ok || path == nullptr || path[0] == '\0') return FailNull(EINVAL);
  int fd = g_SystemCalls.open(path, flags | extraFlags, 0666);
  if (fd < 0) return FailNull();
  File* file = Adopt(fd, (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0 ? path : nullptr);
  return file != nullptr ? file : FailNull();
}

}  // namespace

File* FileOpen(const char* path, uint32_t desiredAccess, uint32_t, uint32_t creationDisposition,
               uint32_t flagsAndAttributes) {
  return OpenWith(path, desiredAccess, creationDisposition, flagsAndAttributes, 0);
}

File* FileOpenNoFollow(const char* path, uint32_t desiredAccess, uint32_t creationDisposition,
                       uint32_t flagsAndAttributes) {
  return OpenWith(path, desiredAccess, creationDisposition, flagsAndAttributes, O_NOFOLLOW);
}

void FileClose(File* file) {
  if (file == nullptr) return;
  if (file->deleteOnClose != nullptr) {
    // Whatever someone else has put at the name since (another file, a link) is not ours to remove.
    struct stat info;
    bool ours = g_SystemCalls.lstat(file->deleteOnClose, &info) == 0 && info.st_dev == file->device &&
                info.st_ino == file->inode;
    if (ours) g_SystemCalls.unlink(file->deleteOnClose);
    std::free(file->deleteOnClose);
  }
  g_SystemCalls.close(file->fd);
  std::free(file);
}

bool ReadFully(int fd, uint64_t offset, void* buffer, uint32_t size, uint32_t* done) {
  uint32_t total = 0;
  while (total < size) {
    uint32_t step = size - total < kMaxTransfer ? size - total : kMaxTransfer;
    ssize_t got = g_SystemCalls.pread(fd, static_cast<char*>(buffer) + total, step, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      *done = total;
      return false;
    }
    if (got == 0) break;
    total += static_cast<uint32_t>(got);
  }
  *done = total;
  return true;
}

bool WriteFully(int fd, uint64_t offset, const void* buffer, uint32_t size, uint32_t* done) {
  uint32_t total = 0;
  while (total < size) {
    uint32_t step = size - total < kMaxTransfer ? size - total : kMaxTransfer;
    ssize_t put =
        g_SystemCalls.pwrite(fd, static_cast<const char*>(buffer) + total, step, static_cast<off_t>(offset + total));
    if (put < 0) {
      if (errno == EINTR) continue;
      *done = total;
      return false;
    }
    if (put == 0) {
      *done = total;
      errno = ENOSPC;
      return false;
    }
    total += static_cast<uint32_t>(put);
  }
  *done = total;
  return true;
}

bool FileReadAt(File* file, uint64_t offset, void* buffer, uint32_t size, uint32_t* done) {
  return ReadFully(file->fd, offset, buffer, size, done) || Fail();
}

bool FileWriteAt(File* file, uint64_t offset, const void* buffer, uint32_t size, uint32_t* done) {
  return WriteFully(file->fd, offset, buffer, size, done) || Fail();
}

bool FileCopyRange(File* from, uint64_t fromOffset, File* to, uint64_t toOffset, uint32_t size, uint32_t* done) {
  uint32_t total = 0;
  while (total < size) {
    loff_t fromAt = static_cast<loff_t>(fromOffset + total), toAt = static_cast<loff_t>(toOffset + total);
    ssize_t copied = g_SystemCalls.copy_file_range(from->fd, &fromAt, to->fd, &toAt, size - total, 0);
    if (copied < 0) {
      int error = errno;
      if (error == EINTR) continue;
      // File systems and kernels that cannot copy these files (or these ranges of one file).
      if (total == 0 && (error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS)) error = EXDEV;
      *done = total;
      return Fail(error);
    }
    if (copied == 0) break;
    total += static_cast<uint32_t>(copied);
  }
  *done = total;
  return true;
}

bool FileGetSize(File* file, uint64_t* size) { return FileEnd(file->fd, size) || Fail(); }

bool FileSetSize(File* file, uint64_t size) {
  while (g_SystemCalls.ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return Fail();
  }
  return true;
}

bool FileFlush(File* file) { return g_SystemCalls.fsync(file->fd) == 0 || Fail(); }

bool FileMove(const char* from, const char* to, bool replaceExisting) {
  if (replaceExisting) return g_SystemCalls.rename(from, to) == 0 || Fail();
  if (g_SystemCalls.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail();
  // File systems without an exclusive rename: a hard link refuses an existing target atomically,
  // then the old name goes; if it cannot, the new name is taken back.
  if (g_SystemCalls.link(from, to) != 0) return Fail();
  if (g_SystemCalls.unlink(from) == 0) return true;
  int error = errno;
  g_SystemCalls.unlink(to);
  return Fail(error);
}

size_t TempFolder(char* buffer, size_t size) {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || folder[0] == '\0') folder = "/tmp";
  size_t length = std::strlen(folder);
  bool slash = folder[length - 1] == '/';
  size_t total = length + (slash ? 0 : 1);
  if (total + 1 > size) return 0;
  std::memcpy(buffer, folder, length);
  if (!slash) buffer[length] = '/';
  buffer[total] = '\0';
  return total;
}

int CreateUniqueDescriptor(const char* folder, const char* prefix, char* path, size_t size) {
  size_t folderLength = std::strlen(folder);
  const char* separator = folderLength > 0 && folder[folderLength - 1] == '/' ? "" : "/";
  for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
    uint32_t unique;
    if (g_SystemCalls.getrandom(&unique, sizeof unique, 0) != static_cast<ssize_t>(sizeof unique)) return -1;
    int written = std::snprintf(path, size, "%s%s%.*s%08X.tmp", folder, separator, PrefixBytes(prefix), prefix,
                                unique);
    if (written < 0 || static_cast<size_t>(written) >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = g_SystemCalls.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

File* CreateTempFile(const char* folder, const char* prefix, char* path, size_t size) {
  int fd = CreateUniqueDescriptor(folder, prefix, path, size);
  if (fd < 0) return FailNull();
  File* file = Adopt(fd, path);
  if (file == nullptr) {
    int error = errno;
    g_SystemCalls.unlink(path);
    return FailNull(error);
  }
  return file;
}

}  // namespace xvplat
