// Stand-ins for the platform's system calls: a test puts functions of its own into the back end's
// table (platform/posix/system_calls.h) for one scope, to make any call fail, or watch it, on
// every run and without root. Stand-ins are plain functions; the state they need lives in the
// test. Only while no other thread uses the platform.
#ifndef XVBASE_TESTS_SUPPORT_SYSTEM_CALLS_H
#define XVBASE_TESTS_SUPPORT_SYSTEM_CALLS_H

#include <sys/mman.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix/system_calls.h"

namespace xvtest {

// Replaces entries through operator-> and puts the whole table back as it found it when the scope
// ends, so that scopes nest.
class SystemCallStandIns {
 public:
  SystemCallStandIns() : m_Saved(xvplat::g_SystemCalls) {}
  ~SystemCallStandIns() { xvplat::g_SystemCalls = m_Saved; }
  SystemCallStandIns(const SystemCallStandIns&) = delete;
  SystemCallStandIns& operator=(const SystemCallStandIns&) = delete;

  xvplat::SystemCalls* operator->() { return &xvplat::g_SystemCalls; }

 private:
  xvplat::SystemCalls m_Saved;
};

// A file-size limit for one scope, as a soft RLIMIT_FSIZE with SIGXFSZ ignored: no file grows
// past `limit` bytes. A write that crosses it moves the bytes below it and stops there; a write
// at or past it, and cutting or reserving a file beyond it, fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(off_t limit) {
    Limit() = limit;
    m_Calls->pwrite = LimitedPwrite;
    m_Calls->ftruncate = LimitedFtruncate;
    m_Calls->posix_fallocate = LimitedFallocate;
  }

 private:
  static off_t& Limit() {
    static off_t limit = 0;
    return limit;
  }
  static ssize_t LimitedPwrite(int fd, const void* buffer, size_t size, off_t offset) {
    if (offset >= Limit() && size > 0) {
      errno = EFBIG;
      return -1;
    }
    size_t room = static_cast<size_t>(Limit() - offset);
    return xvplat::kCLibraryCalls.pwrite(fd, buffer, size < room ? size : room, offset);
  }
  static int LimitedFtruncate(int fd, off_t size) {
    if (size > Limit()) {
      errno = EFBIG;
      return -1;
    }
    return xvplat::kCLibraryCalls.ftruncate(fd, size);
  }
  static int LimitedFallocate(int fd, off_t offset, off_t size) {
    if (offset + size > Limit()) return EFBIG;
    return xvplat::kCLibraryCalls.posix_fallocate(fd, offset, size);
  }

  SystemCallStandIns m_Calls;
};

// Views of files that cannot be mapped, for one scope, as when the address space is nearly full:
// views longer than `room` bytes, and views that reach past byte `reach` of their file. Shorter and
// nearer views, and memory of other kinds, still map; a refused view fails with ENOMEM.
class ViewRoom {
 public:
  explicit ViewRoom(size_t room, uint64_t reach = UINT64_MAX) {
    Room() = room;
    Reach() = reach;
    m_Calls->mmap = NarrowMmap;
  }

 private:
  static size_t& Room() {
    static size_t room = 0;
    return room;
  }
  static uint64_t& Reach() {
    static uint64_t reach = 0;
    return reach;
  }
  static void* NarrowMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (fd >= 0 && (length > Room() || static_cast<uint64_t>(offset) + length > Reach())) {
      errno = ENOMEM;
      return MAP_FAILED;
    }
    return xvplat::kCLibraryCalls.mmap(address, length, protection, flags, fd, offset);
  }

  SystemCallStandIns m_Calls;
};

}  // namespace xvtest

#endif
