// The system-call table, filled with the C library's functions.
#include "platform/posix/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace xvplat {
namespace {

// open and mremap take optional arguments; the table passes them always.
int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

void* RemapArea(void* address, size_t oldLength, size_t newLength, int flags) {
  return ::mremap(address, oldLength, newLength, flags);
}

constexpr SystemCalls CLibraryCalls() {
  SystemCalls calls{};
  calls.open = OpenFile;
  calls.close = ::close;
  calls.fstat = ::fstat;
  calls.stat = ::stat;
  calls.lstat = ::lstat;
  calls.flock = ::flock;
  calls.rename = ::rename;
  calls.renameat2 = ::renameat2;
  calls.link = ::link;
  calls.unlink = ::unlink;
  calls.read = ::read;
  calls.write = ::write;
  calls.writev = ::writev;
  calls.pread = ::pread;
  calls.pwrite = ::pwrite;
  calls.preadv = ::preadv;
  calls.pwritev = ::pwritev;
  calls.copy_file_range = ::copy_file_range;
  calls.lseek = ::lseek;
  calls.ftruncate = ::ftruncate;
  calls.posix_fallocate = ::posix_fallocate;
  calls.fsync = ::fsync;
  calls.mmap = ::mmap;
  calls.munmap = ::munmap;
  calls.mremap = RemapArea;
  calls.msync = ::msync;
  calls.madvise = ::madvise;
  calls.getrandom = ::getrandom;
  return calls;
}

}  // namespace

// Constant-initialised, so that the table is whole before any constructor of the library runs.
constexpr SystemCalls kCLibraryCalls = CLibraryCalls();

SystemCalls g_SystemCalls = kCLibraryCalls;

}  // namespace xvplat
