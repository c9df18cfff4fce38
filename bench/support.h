// Helpers shared by the benchmark executables: the size scale, a scratch folder, commands run as
// whole processes, and allocators
// loaded privately so that they never replace the C library's malloc for the whole process.
#ifndef XVBASE_BENCH_SUPPORT_H
#define XVBASE_BENCH_SUPPORT_H

#include <cstddef>
#include <string>
#include <vector>

namespace xvbench {

// XVBASE_BENCH_SCALE (default 1) multiplies the large data sizes, for quick runs.
double Scale();
// `bytes` times the scale, rounded down to a multiple of `granule` and at least one granule.
size_t Scaled(size_t bytes, size_t granule);

// A folder under $TMPDIR (or /tmp), created on first use and removed with its files at exit.
const std::string& ScratchFolder();
// A path in the scratch folder; the file itself is not created.
std::string ScratchPath(const char* name);

// Writes the dirty pages of every file in the scratch folder to disk and waits for it. Write
// benchmarks call it before they start timing, so that none inherits the writeback of pages an
// earlier benchmark left dirty.
void SettleScratchFiles();

// Runs a command (argv[0] looked up in PATH) with standard output to /dev/null and waits for it;
// false when it cannot be started or does not exit with status 0.
bool RunCommand(const std::vector<std::string>& command);

// A zero-filled buffer of fresh pages, as large blocks from malloc are, whose data starts `offset`
// bytes past a page boundary: 0 for the page-aligned buffers careful image and I/O code uses, 16
// for where malloc puts its large blocks. The pages go back when the buffer is destroyed.
class PageBuffer {
 public:
  static constexpr size_t kMisaligned = 16;  // the "16-mod-64 buffer" rows

  PageBuffer(size_t bytes, size_t offset = 0);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  unsigned char* data() const { return m_Data; }
  explicit operator bool() const { return m_Data != nullptr; }

 private:
  void* m_Pages = nullptr;
  size_t m_Mapped = 0;
  unsigned char* m_Data = nullptr;
};

// An allocator taken from a shared library opened with its own symbol scope, so that the library
// binds its internal calls to itself while the process keeps the C library's malloc.
struct PrivateAllocator {
  void* (*zeroed)(size_t size) = nullptr;
  void (*release)(void* block) = nullptr;
  // Resizes keeping the contents (mimalloc's zero-fills growth, as ours does); null on failure.
  void* (*resize)(void* block, size_t size) = nullptr;
  // Gives the memory the allocator holds without live blocks back to the system.
  void (*trim)() = nullptr;
  explicit operator bool() const { return zeroed != nullptr && release != nullptr; }
};

// jemalloc keeps its thread data in the static TLS block, which a library opened after start-up
// only gets when the loader reserved room for it. When the process was started without that
// room, this restarts the program with it reserved; otherwise it returns.
void ReserveStaticTlsForPrivateAllocators(char** argv);

// mimalloc's mi_zalloc / mi_free (mi_rezalloc, mi_collect), or an empty value when the library
// cannot be loaded.
const PrivateAllocator& Mimalloc();
// jemalloc's calloc(1, size) / free (realloc, a purge of every arena), or an empty value when the
// library cannot be loaded.
const PrivateAllocator& Jemalloc();

}  // namespace xvbench

#endif
