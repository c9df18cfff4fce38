// File mappings on POSIX: shared mmap views of a file's range.
#include <sys/mman.h>

#include "platform/platform.h"
#include "platform/posix/file_internal.h"

namespace xvplat {

void* MapView(File* file, uint64_t offset, size_t length, bool writable, bool prefault) {
  int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  int flags = MAP_SHARED | (prefault ? MAP_POPULATE : 0);
  void* view = mmap(nullptr, length, protection, flags, FileDescriptor(file), static_cast<off_t>(offset));
  return view == MAP_FAILED ? nullptr : view;
}

void UnmapView(void* view, size_t length) {
  if (view != nullptr) munmap(view, length);
}

bool FlushView(void* view, size_t length) { return msync(view, length, MS_SYNC) == 0; }

}  // namespace xvplat
