// File mappings on POSIX: a mapping object is the file with a mapped length (growing it reserves
// and lengthens the file); views are shared mmap views of that range.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/posix/failure.h"
#include "platform/posix/file_internal.h"
#include "platform/posix/system_calls.h"

namespace xvplat {

struct FileMapping {
  File* file;
  uint64_t length;
  bool writable;
};

namespace {

// Lengthens the file to `length`, with its blocks allocated where the file system can do that,
// so that a full disk shows here and not as a fault in a later store through a view. False with
// errno.
bool Lengthen(int fd, uint64_t from, uint64_t length) {
  int error;
  do {
    error = g_SystemCalls.posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(length - from));
  } while (error == EINTR);
  if (error == 0) return true;
  if (error != EOPNOTSUPP && error != EINVAL) {
    errno = error;
    return false;
  }
  while (g_SystemCalls.ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A shared view of [offset, offset + length) of the file. Null on failure.
void* MapView(File* file, uint64_t offset, size_t length, bool writable, bool prefault) {
  int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  int flags = MAP_SHARED | (prefault ? MAP_POPULATE : 0);
  void* view = g_SystemCalls.mmap(nullptr, length, protection, flags, FileDescriptor(file), static_cast<off_t>(offset));
  return view != MAP_FAILED ? view : FailNull();
}

}  // namespace

FileMapping* MappingCreate(File* file, uint64_t length, bool writable) {
  if (length == 0 || length > static_cast<uint64_t>(INT64_MAX)) return FailNull(EINVAL);
  uint64_t fileSize = 0;
  if (!FileEnd(FileDescriptor(file), &fileSize)) return FailNull();
  if (fileSize < length) {
    if (!writable) return FailNull(EINVAL);
    if (!Lengthen(FileDescriptor(file), fileSize, length)) return FailNull();
  }
  FileMapping* mapping = static_cast<FileMapping*>(std::calloc(1, sizeof(FileMapping)));
  if (mapping == nullptr) return FailNull(ENOMEM);
  mapping->file = file;
  mapping->length = length;
  mapping->writable = writable;
  return mapping;
}

void MappingClose(FileMapping* mapping) { std::free(mapping); }

void* MappingView(FileMapping* mapping, uint64_t offset, size_t length, bool prefault) {
  if (length == 0 || offset % AllocationGranularity() != 0 || offset > mapping->length ||
      length > mapping->length - offset) {
    return FailNull(EINVAL);
  }
  return MapView(mapping->file, offset, length, mapping->writable, prefault);
}

void* MappingWideView(FileMapping* mapping, uint64_t offset, size_t length) {
  if (length == 0 || offset % AllocationGranularity() != 0 || offset > static_cast<uint64_t>(INT64_MAX) - length) {
    return FailNull(EINVAL);
  }
  return MapView(mapping->file, offset, length, mapping->writable, false);
}

void UnmapView(void* view, size_t length) {
  if (view != nullptr) g_SystemCalls.munmap(view, length);
}

}  // namespace xvplat
