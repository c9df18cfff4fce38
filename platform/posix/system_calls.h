// The system functions that the POSIX back end calls for files, mappings, virtual memory and
// random numbers, called through one table so that tests can put stand-ins in their place: a
// failure at any call, on any run, without root or resource limits.
//
// Each entry has the signature and the behaviour of the C library function it is named after
// (errno on failure; posix_fallocate returns its error). The back end calls nothing of these
// directly. Only tests write the table, while no other thread uses the platform, and they put
// kCLibraryCalls back when done (tests/support/system_calls.h does both); the library never writes
// it. The table is hidden in the shared library like everything of the layer: only programs linked
// with the library's objects, as the tests are, reach it.
#ifndef XVBASE_PLATFORM_POSIX_SYSTEM_CALLS_H
#define XVBASE_PLATFORM_POSIX_SYSTEM_CALLS_H

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace xvplat {

struct SystemCalls {
  // Files and folders
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*flock)(int fd, int operation);
  int (*rename)(const char* from, const char* to);
  int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
  int (*link)(const char* from, const char* to);
  int (*unlink)(const char* path);
  // Transfers and sizes
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  ssize_t (*writev)(int fd, const struct iovec* vectors, int count);
  ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buffer, size_t size, off_t offset);
  ssize_t (*preadv)(int fd, const struct iovec* vectors, int count, off_t offset);
  ssize_t (*pwritev)(int fd, const struct iovec* vectors, int count, off_t offset);
  ssize_t (*copy_file_range)(int from, loff_t* fromOffset, int to, loff_t* toOffset, size_t size, unsigned int flags);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t size);
  int (*posix_fallocate)(int fd, off_t offset, off_t size);
  int (*fsync)(int fd);
  // Mappings and virtual memory
  void* (*mmap)(void* address, size_t length, int protection, int flags, int fd, off_t offset);
  int (*munmap)(void* address, size_t length);
  void* (*mremap)(void* address, size_t oldLength, size_t newLength, int flags);
  int (*msync)(void* address, size_t length, int flags);
  int (*madvise)(void* address, size_t length, int advice);
  // Random numbers
  ssize_t (*getrandom)(void* buffer, size_t size, unsigned int flags);
};

// The table the back end calls through; it starts as kCLibraryCalls.
extern SystemCalls g_SystemCalls;
// The C library's functions, for putting the table back and for stand-ins that pass calls on.
extern const SystemCalls kCLibraryCalls;

}  // namespace xvplat

#endif
