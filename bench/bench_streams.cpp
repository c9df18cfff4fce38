// Streams family: sequential transfers in 64 KiB and 4 KiB calls through DReadWriteFile (256 MiB)
// and DMappedFile (reads of 64 MiB and 1 GiB, also with a second thread running; overwrites and
// appends of 64 MiB; 256 MiB in 4 KiB calls) beside pread/pwrite and read/write, from and into a
// page-aligned buffer and (some of them) one 16 bytes past a page; 16-byte writes
// through XVIO_WriteBuffer beside stdio fwrite; appends to DSizedMemoryBlock beside std::vector
// insert.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/memstream.h"
#include "xvbase/writebuffer.h"

namespace {

// Each file piece and the lower bound handed to Scaled use this unit, and the data file names
// carry sizes divided by it.
constexpr size_t kMiB = size_t(1) << 20;

// A file of `bytes` (scaled) of a byte pattern, written in 1 MiB pieces once per process and so
// in the page cache for every reader alike.
const std::string& DataFile(size_t bytes) {
  // The library may call a benchmark function several times while it settles the iteration count,
  // so finished files are remembered here by size. Cases of equal size share one file, and the
  // overwrite cases write into it, so no reader may count on the first pattern still being there.
  static std::map<size_t, std::string> files;
  auto found = files.find(bytes);
  if (found != files.end()) return found->second;
  // The size in MiB goes into the name, so a 64 MiB request gives stream-data-64.bin. Two sizes
  // within the same MiB would collide on one name though they have separate map keys; keep the
  // sizes whole MiB.
  std::string name = xvbench::ScratchPath(("stream-data-" + std::to_string(bytes / kMiB) + ".bin").c_str());
  int fd = open(name.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  std::vector<unsigned char> chunk(kMiB);
  // The multiplier is odd, so each run of 256 bytes holds every byte value once: 7, 138, 13 (269
  // less 256), and so on.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 7);
  for (size_t done = 0; done < bytes; done += chunk.size()) {
    if (pwrite(fd, chunk.data(), chunk.size(), off_t(done)) != ssize_t(chunk.size())) perror("pwrite");
  }
  close(fd);
  // The reference handed out stays valid for later callers, because a std::map does not move its
  // strings when more entries are added.
  return files.emplace(bytes, name).first->second;
}

enum class Direction { kRead, kWrite, kAppend };

// The transfer loops step by whole chunks until they reach the total, so the chunk must divide the
// scaled size. Otherwise the last call would run past the total while the reported byte count
// would not include the excess.
struct Shape {
  Direction direction;
  size_t chunk;
  size_t bytes;       // before scaling
  bool busyThread;    // a second thread of the process keeps a processor busy meanwhile
  // Last and defaulted, so the rows of the case table that leave it out get a page-aligned buffer.
  size_t offset = 0;  // the caller's buffer lies this far past a page boundary
};

size_t Total(const Shape& shape) { return xvbench::Scaled(shape.bytes, kMiB); }

// A thread of the process that keeps a processor busy while a benchmark runs, so that the kernel
// has to reach that processor whenever the address space changes (a TLB shootdown for every view
// that is unmapped).
class BusyThread {
 public:
  explicit BusyThread(bool start) {
    // Started in the body, when both members already exist, so the loop never reads an unmade
    // flag. The lambda holds this, so the object has to stay where it is; the atomic member
    // already rules out copying.
    if (start) m_Thread = std::thread([this] {
      // DoNotOptimize keeps the counting loop as real work. Relaxed loads are enough because the
      // flag publishes no other data.
      uint64_t spins = 0;
      while (!m_Stop.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++spins);
    });
  }
  ~BusyThread() {
    // The flag has to be set before the join, or the join would wait forever. Destroying a
    // std::thread that is still joinable would end the process, hence the join; with start false
    // there is no thread and it is skipped.
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

// One comparison catches both an error code and a short count, including the zero a read gives at
// the end of a file.
bool Transferred(int64_t result, size_t chunk) { return result == int64_t(chunk); }

uint32_t AccessFor(Direction direction) {
  return direction == Direction::kRead ? XVIO_ACCESS_READ : XVIO_ACCESS_READ | XVIO_ACCESS_WRITE;
}

// Makes each round of appends start from no file at all, outside the timing.
void RemoveBetweenRounds(benchmark::State& state, const std::string& path) {
  state.PauseTiming();
  // In the first round there may be nothing to remove, so the result is ignored. The previous
  // round has closed the file by now, so giving back its storage falls into this untimed stretch
  // too.
  unlink(path.c_str());
  state.ResumeTiming();
}

// The caller's buffer of one chunk, filled with a byte pattern.
std::unique_ptr<xvbench::PageBuffer> ChunkBuffer(const Shape& shape) {
  // The pointer itself is never null here; running out of memory shows in the PageBuffer's own
  // truth value, so callers test *buffer. The fill also touches the pages before timing starts,
  // which keeps first-touch page faults out of the first round.
  auto buffer = std::make_unique<xvbench::PageBuffer>(shape.chunk, shape.offset);
  if (*buffer) std::memset(buffer->data(), 0x5A, shape.chunk);
  return buffer;
}

// Works for any stream with Seek, Read and Write. Every direction other than kRead writes from the
// start of the file, so kAppend must be handled before coming here, as MappedFile does.
template <class Stream>
void ThroughStream(benchmark::State& state, Stream& stream, const Shape& shape) {
  std::unique_ptr<xvbench::PageBuffer> buffer = ChunkBuffer(shape);
  if (!*buffer) return state.SkipWithError("out of memory");
  const size_t total = Total(shape);
  if (shape.direction == Direction::kWrite) xvbench::SettleScratchFiles();
  // Lives until the function returns, so the early error returns stop and join the thread as well.
  BusyThread busy(shape.busyThread);
  for (auto _ : state) {
    // The previous round left the position at the total, so without this a second round would
    // begin there. It is timed, but is one call against 4096 for 256 MiB in 64 KiB chunks.
    if (stream.Seek(XVIO_SEEK_BEGIN, 0) != 0) return state.SkipWithError("Seek failed");
    for (size_t done = 0; done < total; done += shape.chunk) {
      int64_t result = shape.direction == Direction::kRead ? stream.Read(buffer->data(), uint32_t(shape.chunk))
                                                           : stream.Write(buffer->data(), uint32_t(shape.chunk));
      // SkipWithError only marks the run as failed; the return is what leaves the timing loop.
      if (!Transferred(result, shape.chunk)) return state.SkipWithError("stream transfer failed");
    }
    // Makes the compiler treat memory as observed, so the bytes moved in this round count as used.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void PlainFile(benchmark::State& state, Shape shape) {
  DReadWriteFile file;
  // DataFile is called ahead of the timing loop, so a first use that has to write the file costs
  // the measurement nothing.
  if (file.Create(DataFile(shape.bytes).c_str(), OPEN_EXISTING, AccessFor(shape.direction), FILE_SHARE_READ, 0) < 0) {
    return state.SkipWithError("DReadWriteFile::Create failed");
  }
  ThroughStream(state, file, shape);
}

void MappedFile(benchmark::State& state, Shape shape) {
  if (shape.direction == Direction::kAppend) {
    std::string path = xvbench::ScratchPath("append-ours.bin");
    std::unique_ptr<xvbench::PageBuffer> buffer = ChunkBuffer(shape);
    if (!*buffer) return state.SkipWithError("out of memory");
    const size_t total = Total(shape);
    for (auto _ : state) {
      RemoveBetweenRounds(state, path);
      // A new object each round: making it, Create, the writes and Close are all timed, matching
      // the open, write and close of the system call version.
      DMappedFile file;
      if (file.Create(path.c_str(), CREATE_ALWAYS, AccessFor(shape.direction), FILE_SHARE_READ, 0) != 0) {
        return state.SkipWithError("DMappedFile::Create failed");
      }
      for (size_t done = 0; done < total; done += shape.chunk) {
        if (!Transferred(file.Write(buffer->data(), uint32_t(shape.chunk)), shape.chunk)) {
          return state.SkipWithError("DMappedFile::Write failed");
        }
      }
      file.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    return;
  }
  DMappedFile file;
  if (file.Create(DataFile(shape.bytes).c_str(), OPEN_EXISTING, AccessFor(shape.direction), FILE_SHARE_READ, 0) < 0) {
    return state.SkipWithError("DMappedFile::Create failed");
  }
  ThroughStream(state, file, shape);
}

// pread/pwrite (positioned) or read/write (sequential) of the same chunks.
void SystemCalls(benchmark::State& state, Shape shape, bool positioned) {
  std::unique_ptr<xvbench::PageBuffer> buffer = ChunkBuffer(shape);
  if (!*buffer) return state.SkipWithError("out of memory");
  unsigned char* bytes = buffer->data();
  const size_t total = Total(shape);
  if (shape.direction == Direction::kAppend) {
    std::string path = xvbench::ScratchPath("append-theirs.bin");
    for (auto _ : state) {
      RemoveBetweenRounds(state, path);
      // A failed open is not tested here; it shows in the first write, which then returns -1.
      int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
      for (size_t done = 0; done < total; done += shape.chunk) {
        if (write(fd, bytes, shape.chunk) != ssize_t(shape.chunk)) return state.SkipWithError("write failed");
      }
      close(fd);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * total);
    return;
  }
  bool reading = shape.direction == Direction::kRead;
  int fd = open(DataFile(shape.bytes).c_str(), reading ? O_RDONLY : O_RDWR);
  if (!reading) xvbench::SettleScratchFiles();
  BusyThread busy(shape.busyThread);
  for (auto _ : state) {
    // Needed by read and write, which move the file offset. pread and pwrite ignore it, and for
    // them it is one extra cheap call per round.
    lseek(fd, 0, SEEK_SET);
    for (size_t done = 0; done < total; done += shape.chunk) {
      ssize_t moved;
      if (positioned) {
        moved = reading ? pread(fd, bytes, shape.chunk, off_t(done)) : pwrite(fd, bytes, shape.chunk, off_t(done));
      } else {
        moved = reading ? read(fd, bytes, shape.chunk) : write(fd, bytes, shape.chunk);
      }
      // A partial transfer counts as a failure and is not resumed, so each round makes exactly
      // total / chunk calls.
      if (moved != ssize_t(shape.chunk)) return state.SkipWithError("system call failed");
    }
    benchmark::ClobberMemory();
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void Positioned(benchmark::State& state, Shape shape) { SystemCalls(state, shape, true); }
void Sequential(benchmark::State& state, Shape shape) { SystemCalls(state, shape, false); }

// ---- small writes and appends -----------------------------------------------------------------

constexpr size_t kRecord = 16;

// Unscaled, 64 MiB in 16-byte records is 4,194,304 writes a round, so the cost per call dominates.
size_t SmallWriteBytes() { return xvbench::Scaled(size_t(64) << 20, size_t(1) << 20); }

void BufferedOurs(benchmark::State& state) {
  DReadWriteFile file;
  std::string name = xvbench::ScratchPath("small-writes-ours.bin");
  if (file.Create(name.c_str(), CREATE_ALWAYS, XVIO_ACCESS_READ | XVIO_ACCESS_WRITE, 0, 0) < 0) {
    return state.SkipWithError("DReadWriteFile::Create failed");
  }
  unsigned char record[kRecord] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const size_t total = SmallWriteBytes();
  xvbench::SettleScratchFiles();
  for (auto _ : state) {
    file.Seek(XVIO_SEEK_BEGIN, 0);
    // The buffer object is new each round while the file stays open. The first round extends the
    // file and later rounds overwrite the same bytes.
    XVIO_WriteBuffer* buffered = new XVIO_WriteBuffer(&file);
    if (buffered == nullptr) return state.SkipWithError("out of memory");
    for (size_t done = 0; done < total; done += kRecord) {
      if (buffered->Write(record, kRecord) != int64_t(kRecord)) {
        delete buffered;
        return state.SkipWithError("XVIO_WriteBuffer::Write failed");
      }
    }
    // Flushed by hand so that a failure is seen and the storing of buffered records is timed, as
    // fflush is in the stdio version.
    if (buffered->_Flush() < 0) state.SkipWithError("flush failed");
    delete buffered;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void BufferedStdio(benchmark::State& state) {
  std::string name = xvbench::ScratchPath("small-writes-stdio.bin");
  FILE* file = fopen(name.c_str(), "w+b");
  if (file == nullptr) return state.SkipWithError("fopen failed");
  unsigned char record[kRecord] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const size_t total = SmallWriteBytes();
  xvbench::SettleScratchFiles();
  for (auto _ : state) {
    // The flush at the end of the previous round left nothing pending, so this only rewinds. One
    // FILE and its default buffer serve all rounds.
    fseek(file, 0, SEEK_SET);
    for (size_t done = 0; done < total; done += kRecord) {
      if (fwrite(record, 1, kRecord, file) != kRecord) return state.SkipWithError("fwrite failed");
    }
    if (fflush(file) != 0) state.SkipWithError("fflush failed");
  }
  fclose(file);
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

// No clash with Direction::kAppend, which is reachable only through its scoped enum.
constexpr size_t kAppend = 64;

size_t AppendBytes() { return xvbench::Scaled(size_t(64) << 20, size_t(1) << 20); }

void AppendBlock(benchmark::State& state) {
  unsigned char piece[kAppend];
  for (size_t i = 0; i < kAppend; ++i) piece[i] = static_cast<unsigned char>(i);
  const size_t total = AppendBytes();
  for (auto _ : state) {
    // Made inside the loop, so each round grows a block from empty and the growth and release are
    // part of the time.
    DSizedMemoryBlock block;
    if (block.Create(0, -2) < 0) return state.SkipWithError("DSizedMemoryBlock::Create failed");
    for (size_t done = 0; done < total; done += kAppend) {
      if (block.Write(piece, kAppend) != int64_t(kAppend)) return state.SkipWithError("Write failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void AppendVector(benchmark::State& state) {
  unsigned char piece[kAppend];
  for (size_t i = 0; i < kAppend; ++i) piece[i] = static_cast<unsigned char>(i);
  const size_t total = AppendBytes();
  for (auto _ : state) {
    // No reserve, so the reallocations and copies of a growing vector are measured, as the block's
    // growth is.
    std::vector<unsigned char> block;
    for (size_t done = 0; done < total; done += kAppend) block.insert(block.end(), piece, piece + kAppend);
    // Lets the pointer escape, so that the ClobberMemory after it forces the inserted bytes to be
    // really stored.
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void RegisterStreams() {
  using benchmark::RegisterBenchmark;
  struct Case {
    const char* name;
    // Chooses MappedFile or PlainFile. An append row must set it, since PlainFile would treat the
    // append as an overwrite of the shared data file.
    bool mapped;
    Shape shape;
  };
  // The names give sizes before scaling and do not change with it.
  const Case cases[] = {
      {"read 256 MiB in 64 KiB calls, DReadWriteFile", false, {Direction::kRead, 64 << 10, 256 * kMiB, false}},
      {"read 256 MiB in 4 KiB calls, DReadWriteFile", false, {Direction::kRead, 4 << 10, 256 * kMiB, false}},
      {"write 256 MiB in 64 KiB calls, DReadWriteFile", false, {Direction::kWrite, 64 << 10, 256 * kMiB, false}},
      {"write 256 MiB in 4 KiB calls, DReadWriteFile", false, {Direction::kWrite, 4 << 10, 256 * kMiB, false}},
      {"read 64 MiB in 64 KiB calls, DMappedFile", true, {Direction::kRead, 64 << 10, 64 * kMiB, false}},
      {"read 1 GiB in 64 KiB calls, DMappedFile", true, {Direction::kRead, 64 << 10, 1024 * kMiB, false}},
      {"read 64 MiB in 64 KiB calls, second thread running, DMappedFile", true,
       {Direction::kRead, 64 << 10, 64 * kMiB, true}},
      {"read 1 GiB in 64 KiB calls, second thread running, DMappedFile", true,
       {Direction::kRead, 64 << 10, 1024 * kMiB, true}},
      {"read 256 MiB in 4 KiB calls, DMappedFile", true, {Direction::kRead, 4 << 10, 256 * kMiB, false}},
      {"overwrite 64 MiB in 64 KiB calls, DMappedFile", true, {Direction::kWrite, 64 << 10, 64 * kMiB, false}},
      {"overwrite 256 MiB in 4 KiB calls, DMappedFile", true, {Direction::kWrite, 4 << 10, 256 * kMiB, false}},
      {"append 64 MiB in 64 KiB calls, DMappedFile", true, {Direction::kAppend, 64 << 10, 64 * kMiB, false}},
  };
  // The same transfers through a caller's buffer 16 bytes past a page, where malloc puts its large
  // blocks: the kernel's and the processor's copies into such a buffer lose most of their speed
  // (the library's reads go through a buffer of its own then).
  const size_t misaligned = xvbench::PageBuffer::kMisaligned;
  // With 16 this is 4080: the first 16 bytes end one 4 KiB page and the rest begins on the next,
  // so a 64 KiB chunk touches 17 pages.
  const size_t kShortOfPage = 4096 - misaligned;
  const Case misalignedCases[] = {
      {"read 256 MiB in 64 KiB calls into a 16-mod-64 buffer, DReadWriteFile", false,
       {Direction::kRead, 64 << 10, 256 * kMiB, false, misaligned}},
      {"write 256 MiB in 64 KiB calls from a 16-mod-64 buffer, DReadWriteFile", false,
       {Direction::kWrite, 64 << 10, 256 * kMiB, false, misaligned}},
      {"read 64 MiB in 64 KiB calls into a 16-mod-64 buffer, DMappedFile", true,
       {Direction::kRead, 64 << 10, 64 * kMiB, false, misaligned}},
      {"overwrite 64 MiB in 64 KiB calls from a 16-mod-64 buffer, DMappedFile", true,
       {Direction::kWrite, 64 << 10, 64 * kMiB, false, misaligned}},
      {"overwrite 256 MiB in 4 KiB calls from a 16-mod-64 buffer, DMappedFile", true,
       {Direction::kWrite, 4 << 10, 256 * kMiB, false, misaligned}},
      // Writes stall where the buffer lies a few bytes short of a page instead.
      {"write 256 MiB in 64 KiB calls from a buffer 16 bytes short of a page, DReadWriteFile", false,
       {Direction::kWrite, 64 << 10, 256 * kMiB, false, kShortOfPage}},
      {"overwrite 64 MiB in 64 KiB calls from a buffer 16 bytes short of a page, DMappedFile", true,
       {Direction::kWrite, 64 << 10, 64 * kMiB, false, kShortOfPage}},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(misalignedCases), std::end(misalignedCases));
  for (const Case& c : all) {
    std::string base = std::string("streams/") + c.name;
    Shape shape = c.shape;
    // Rows of one case share the base name and differ in the last part, so they can be compared
    // directly. Real time counts the waits inside the kernel, which processor time would leave
    // out.
    RegisterBenchmark((base + "/xvbase").c_str(), c.mapped ? MappedFile : PlainFile, shape)->UseRealTime();
    switch (shape.direction) {
      case Direction::kRead:
        RegisterBenchmark((base + "/pread").c_str(), Positioned, shape)->UseRealTime();
        RegisterBenchmark((base + "/read(2)").c_str(), Sequential, shape)->UseRealTime();
        break;
      case Direction::kWrite:
        RegisterBenchmark((base + "/pwrite").c_str(), Positioned, shape)->UseRealTime();
        RegisterBenchmark((base + "/write(2)").c_str(), Sequential, shape)->UseRealTime();
        break;
      case Direction::kAppend:
        // Only one row, because a Positioned append would run the very same code.
        RegisterBenchmark((base + "/write(2)").c_str(), Sequential, shape)->UseRealTime();
        break;
    }
  }
  RegisterBenchmark("streams/16-byte writes of 64 MiB, XVIO_WriteBuffer over a file/xvbase", BufferedOurs)
      ->UseRealTime();
  RegisterBenchmark("streams/16-byte writes of 64 MiB, XVIO_WriteBuffer over a file/fwrite", BufferedStdio)
      ->UseRealTime();
  // These two work in memory alone and keep the library's default, processor time.
  RegisterBenchmark("streams/64-byte appends to 64 MiB, DSizedMemoryBlock/xvbase", AppendBlock);
  RegisterBenchmark("streams/64-byte appends to 64 MiB, DSizedMemoryBlock/std::vector insert", AppendVector);
}

// The initializer runs the registration before main; the comma gives the void call a value to
// store. Nothing else refers to this name, so the object file has to be linked directly, as a
// linker would leave it out of a static library. Data files are made only when a benchmark runs,
// so filtered-out cases cost nothing.
const bool g_Registered = (RegisterStreams(), true);

}  // namespace
