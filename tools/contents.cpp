// Reading to the end with read(2), file systems told apart by statfs, holes found by
// lseek(SEEK_DATA/SEEK_HOLE).
#include "tools/contents.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "tools/commands.h"
#include "xvbase/errors.h"
#include "xvbase/stream.h"

namespace xvtool {

namespace {

constexpr uint32_t kReadChunk = 64u << 10;
// The cap is checked before each append, so exactly 64 MiB passes and one byte more fails.
constexpr uint64_t kReadToEndLimit = 64u << 20;

// The kernel's file systems whose files make their contents when read.
constexpr unsigned long kNominalSizeFileSystems[] = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC, SECURITYFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
};

// Owns one read-only descriptor for a scope. A failed open leaves -1, which callers test through
// Get() while errno still holds the cause.
class Descriptor {
 public:
  explicit Descriptor(const std::string& path) : m_Value(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Descriptor() {
    if (m_Value >= 0) close(m_Value);
  }
  // A copy would close the same descriptor a second time.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_Value; }

 private:
  int m_Value;
};

}  // namespace

bool SizeIsNominal(const std::string& path, uint64_t size) {
  // This is decided before the file system is asked, so an ordinary empty file counts too.
  if (size == 0) return true;
  struct statfs info;
  // When statfs fails, the reported size stands.
  if (statfs(path.c_str(), &info) != 0) return false;
  for (unsigned long type : kNominalSizeFileSystems) {
    if (static_cast<unsigned long>(info.f_type) == type) return true;
  }
  return false;
}

int32_t ReadToEnd(const std::string& path, std::unique_ptr<DSizedMemoryBlock>& contents) {
  const Descriptor file(path);
  if (file.Get() < 0) return RC_FROM_SYSTEM(errno);
  // An earlier block is replaced only once the open has succeeded; a later failure can leave
  // partial contents here.
  contents.reset(new DSizedMemoryBlock);
  if (contents == nullptr || contents->Create(0, 0) < 0) return XVIO_E_OUT_OF_MEMORY;
  std::vector<char> chunk(kReadChunk);
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = read(file.Get(), chunk.data(), chunk.size());
    // A signal that interrupts the read before any byte arrives is no error, so the read is
    // repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return RC_FROM_SYSTEM(errno);
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    if (total > kReadToEndLimit) return kToolUnsizedTooLarge;
    const int64_t written = contents->Write(chunk.data(), static_cast<uint32_t>(got));
    if (written < 0) return XVIOCode(written);
  }
  return contents->Seek(XVIO_SEEK_BEGIN, 0) < 0 ? XVIO_E_FAILURE : 0;
}

int32_t DataExtents(const std::string& path, int64_t size, std::vector<Extent>& extents) {
  extents.clear();
  const Descriptor file(path);
  if (file.Get() < 0) return RC_FROM_SYSTEM(errno);
  // With size 12288 and data only in bytes 4096 to 8191, SEEK_DATA gives 4096 and SEEK_HOLE 8192,
  // so {4096, 4096} is stored and the search resumes at 8192.
  for (off_t at = 0; at < size;) {
    const off_t data = lseek(file.Get(), at, SEEK_DATA);
    // No data up to the end (ENXIO), or no way to tell: the rest is one run.
    if (data < 0 && errno == ENXIO) break;
    if (data < 0) {
      extents.push_back({at, size - at});
      break;
    }
    if (data >= size) break;
    off_t hole = lseek(file.Get(), data, SEEK_HOLE);
    // The end of a file counts as a hole, so a file longer than size can answer past it; clipping
    // keeps the run inside. If the call fails, the rest is taken as data.
    if (hole < 0 || hole > size) hole = size;
    extents.push_back({data, hole - data});
    at = hole;
  }
  return 0;
}

}  // namespace xvtool
