// Streams family: sequential reads and writes of a 256 MiB file in 64 KiB and 4 KiB calls through
// DReadWriteFile and DMappedFile beside pread/pwrite and read/write; 16-byte writes through
// XVIO_WriteBuffer beside stdio fwrite; appends to DSizedMemoryBlock beside std::vector insert.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support.h"
#include "xvbase/filestream.h"
#include "xvbase/mappedfile.h"
#include "xvbase/memstream.h"
#include "xvbase/writebuffer.h"

namespace {

size_t FileBytes() { return xvbench::Scaled(size_t(256) << 20, size_t(1) << 20); }

// The file every sequential case reads and overwrites: FileBytes() of a byte pattern, created
// once per process (and so in the page cache for every reader alike).
const std::string& DataFile() {
  static const std::string path = [] {
    std::string name = xvbench::ScratchPath("stream-data.bin");
    int fd = open(name.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131 + 7);
    for (size_t done = 0; done < FileBytes(); done += chunk.size()) {
      if (pwrite(fd, chunk.data(), chunk.size(), off_t(done)) != ssize_t(chunk.size())) perror("pwrite");
    }
    close(fd);
    return name;
  }();
  return path;
}

enum class Direction { kRead, kWrite };

bool Transferred(int64_t result, size_t chunk) { return result == int64_t(chunk); }

template <class Stream>
void ThroughStream(benchmark::State& state, Stream& stream, Direction direction, size_t chunk) {
  std::vector<unsigned char> buffer(chunk, 0x5A);
  const size_t total = FileBytes();
  if (direction == Direction::kWrite) xvbench::SettleScratchFiles();
  for (auto _ : state) {
    if (stream.Seek(XVIO_SEEK_BEGIN, 0) != 0) return state.SkipWithError("Seek failed");
    for (size_t done = 0; done < total; done += chunk) {
      int64_t result = direction == Direction::kRead ? stream.Read(buffer.data(), uint32_t(chunk))
                                                     : stream.Write(buffer.data(), uint32_t(chunk));
      if (!Transferred(result, chunk)) return state.SkipWithError("stream transfer failed");
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

uint32_t AccessFor(Direction direction) {
  return direction == Direction::kRead ? XVIO_ACCESS_READ : XVIO_ACCESS_READ | XVIO_ACCESS_WRITE;
}

void PlainFile(benchmark::State& state, Direction direction, size_t chunk) {
  DReadWriteFile file;
  if (file.Create(DataFile().c_str(), OPEN_EXISTING, AccessFor(direction), FILE_SHARE_READ, 0) < 0) {
    return state.SkipWithError("DReadWriteFile::Create failed");
  }
  ThroughStream(state, file, direction, chunk);
}

void MappedFile(benchmark::State& state, Direction direction, size_t chunk) {
  DMappedFile file;
  if (file.Create(DataFile().c_str(), OPEN_EXISTING, AccessFor(direction), FILE_SHARE_READ, 0) < 0) {
    return state.SkipWithError("DMappedFile::Create failed");
  }
  ThroughStream(state, file, direction, chunk);
}

void Positioned(benchmark::State& state, Direction direction, size_t chunk) {
  int fd = open(DataFile().c_str(), direction == Direction::kRead ? O_RDONLY : O_RDWR);
  std::vector<unsigned char> buffer(chunk, 0x5A);
  const size_t total = FileBytes();
  if (direction == Direction::kWrite) xvbench::SettleScratchFiles();
  for (auto _ : state) {
    for (size_t done = 0; done < total; done += chunk) {
      ssize_t moved = direction == Direction::kRead ? pread(fd, buffer.data(), chunk, off_t(done))
                                                    : pwrite(fd, buffer.data(), chunk, off_t(done));
      if (moved != ssize_t(chunk)) return state.SkipWithError("pread/pwrite failed");
    }
    benchmark::ClobberMemory();
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void Sequential(benchmark::State& state, Direction direction, size_t chunk) {
  int fd = open(DataFile().c_str(), direction == Direction::kRead ? O_RDONLY : O_RDWR);
  std::vector<unsigned char> buffer(chunk, 0x5A);
  const size_t total = FileBytes();
  if (direction == Direction::kWrite) xvbench::SettleScratchFiles();
  for (auto _ : state) {
    lseek(fd, 0, SEEK_SET);
    for (size_t done = 0; done < total; done += chunk) {
      ssize_t moved = direction == Direction::kRead ? read(fd, buffer.data(), chunk) : write(fd, buffer.data(), chunk);
      if (moved != ssize_t(chunk)) return state.SkipWithError("read/write failed");
    }
    benchmark::ClobberMemory();
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

// ---- small writes and appends -----------------------------------------------------------------

constexpr size_t kRecord = 16;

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
    XVIO_WriteBuffer* buffered = new XVIO_WriteBuffer(&file);
    if (buffered == nullptr) return state.SkipWithError("out of memory");
    for (size_t done = 0; done < total; done += kRecord) {
      if (buffered->Write(record, kRecord) != int64_t(kRecord)) {
        delete buffered;
        return state.SkipWithError("XVIO_WriteBuffer::Write failed");
      }
    }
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
    fseek(file, 0, SEEK_SET);
    for (size_t done = 0; done < total; done += kRecord) {
      if (fwrite(record, 1, kRecord, file) != kRecord) return state.SkipWithError("fwrite failed");
    }
    if (fflush(file) != 0) state.SkipWithError("fflush failed");
  }
  fclose(file);
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

constexpr size_t kAppend = 64;

size_t AppendBytes() { return xvbench::Scaled(size_t(64) << 20, size_t(1) << 20); }

void AppendBlock(benchmark::State& state) {
  unsigned char piece[kAppend];
  for (size_t i = 0; i < kAppend; ++i) piece[i] = static_cast<unsigned char>(i);
  const size_t total = AppendBytes();
  for (auto _ : state) {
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
    std::vector<unsigned char> block;
    for (size_t done = 0; done < total; done += kAppend) block.insert(block.end(), piece, piece + kAppend);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void RegisterStreams() {
  using benchmark::RegisterBenchmark;
  struct Shape {
    Direction direction;
    size_t chunk;
    const char* name;
  };
  const Shape shapes[] = {
      {Direction::kRead, 64 << 10, "read 256 MiB in 64 KiB calls"},
      {Direction::kRead, 4 << 10, "read 256 MiB in 4 KiB calls"},
      {Direction::kWrite, 64 << 10, "write 256 MiB in 64 KiB calls"},
      {Direction::kWrite, 4 << 10, "write 256 MiB in 4 KiB calls"},
  };
  for (const Shape& shape : shapes) {
    bool reading = shape.direction == Direction::kRead;
    const char* positioned = reading ? "/pread" : "/pwrite";
    const char* sequential = reading ? "/read(2)" : "/write(2)";
    Direction direction = shape.direction;
    size_t chunk = shape.chunk;
    for (const char* kind : {", DReadWriteFile", ", DMappedFile"}) {
      std::string base = std::string("streams/") + shape.name + kind;
      auto ours = std::string(kind) == ", DMappedFile" ? MappedFile : PlainFile;
      RegisterBenchmark((base + "/xvbase").c_str(), ours, direction, chunk)->UseRealTime();
      RegisterBenchmark((base + positioned).c_str(), Positioned, direction, chunk)->UseRealTime();
      RegisterBenchmark((base + sequential).c_str(), Sequential, direction, chunk)->UseRealTime();
    }
  }
  RegisterBenchmark("streams/16-byte writes of 64 MiB, XVIO_WriteBuffer over a file/xvbase", BufferedOurs)
      ->UseRealTime();
  RegisterBenchmark("streams/16-byte writes of 64 MiB, XVIO_WriteBuffer over a file/fwrite", BufferedStdio)
      ->UseRealTime();
  RegisterBenchmark("streams/64-byte appends to 64 MiB, DSizedMemoryBlock/xvbase", AppendBlock);
  RegisterBenchmark("streams/64-byte appends to 64 MiB, DSizedMemoryBlock/std::vector insert", AppendVector);
}

const bool g_Registered = (RegisterStreams(), true);

}  // namespace
