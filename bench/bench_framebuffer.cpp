// Frame-buffer family: Copy of a 256 MiB raster between memory and a scratch file, and band locks
// of the file-backed raster in both access modes, beside pwrite/pread of the same bytes (through
// one reused band buffer for the locks) and memcpy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "xvbase/callback.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace {

constexpr uint32_t kWidth = 8192;
constexpr uint32_t kBpp = 32;
constexpr uint32_t kAlign = 4;
constexpr uint32_t kRowBytes = kWidth * kBpp / 8;
constexpr uint32_t kLockBudget = 4u << 20;  // bytes one lock of the file-backed raster may hold
constexpr uint32_t kBandRows = kLockBudget / kRowBytes;

uint32_t Height() { return uint32_t(xvbench::Scaled(size_t(256) << 20, size_t(kRowBytes) * kBandRows) / kRowBytes); }
size_t RasterBytes() { return size_t(Height()) * kRowBytes; }

std::u16string WidePath(const std::string& path) { return std::u16string(path.begin(), path.end()); }

const unsigned short* Wide(const std::u16string& text) { return reinterpret_cast<const unsigned short*>(text.c_str()); }

// The memory raster every case starts from, filled with a pattern once per process.
DMemFrameBuffer& MemoryRaster() {
  static DMemFrameBuffer* raster = [] {
    DMemFrameBuffer* made = new DMemFrameBuffer;
    if (made == nullptr || made->InitStore(kWidth, Height(), kBpp, kAlign) < 0) return made;
    RECT all = {0, 0, int32_t(kWidth), int32_t(Height())};
    DBitsData data = {};
    if (made->LockRect(&all, FBLOCK_WRITE, &data) == 0) {
      for (uint32_t row = 0; row < data.height; ++row) {
        std::memset(data.bits + size_t(row) * data.pitch, int(row & 0xFF), kRowBytes);
      }
      made->UnlockRect(&data);
    }
    return made;
  }();
  return *raster;
}

// A file-backed raster holding the memory raster's pixels, made in read/write or mapping mode.
DMappedFrameBuffer* FileRaster(const char* name, int32_t useReadWrite = 1) {
  DMappedFrameBuffer* raster = new DMappedFrameBuffer;
  if (raster == nullptr) return nullptr;
  std::u16string path = WidePath(xvbench::ScratchPath(name));
  DCallback progress;
  if (raster->Init(Wide(path), kLockBudget) < 0 || raster->SetUseReadWrite(useReadWrite) < 0 ||
      raster->Copy(&MemoryRaster(), progress, 0) < 0) {
    delete raster;
    return nullptr;
  }
  return raster;
}

// The raster's bytes as one block: the store of the memory raster is contiguous rows.
const unsigned char* RasterBytesOf(DMemFrameBuffer& raster) {
  RECT all = {0, 0, int32_t(kWidth), int32_t(Height())};
  DBitsData data = {};
  if (raster.LockRect(&all, FBLOCK_READ, &data) != 0) return nullptr;
  raster.UnlockRect(&data);
  return data.bits;
}

void CopyToFileOurs(benchmark::State& state) {
  DMappedFrameBuffer target;
  std::u16string path = WidePath(xvbench::ScratchPath("copy-target.raw"));
  if (target.Init(Wide(path), kLockBudget) < 0) return state.SkipWithError("Init failed");
  DCallback progress;
  DMemFrameBuffer& source = MemoryRaster();
  xvbench::SettleScratchFiles();
  for (auto _ : state) {
    if (target.Copy(&source, progress, 0) < 0) return state.SkipWithError("Copy failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * RasterBytes());
}

// The plain system calls: the raster's bytes written or read in bands of the lock budget. As
// Copy makes a new store, the copy cases start each round from a new destination too: the file
// cut to zero length before writing, a fresh zeroed block to read into. The band-lock cases
// move every band through one reused buffer of the band's size, as the locks do, in a scratch
// raster's own file made as the locked raster's is (how a file was first written decides how
// its pages sit in the page cache, and so the speed of later transfers).
enum class Destination { kBand, kNew };

void BandsThroughFile(benchmark::State& state, bool write, Destination destination, int32_t useReadWrite) {
  DMappedFrameBuffer* raster = nullptr;
  std::string path = xvbench::ScratchPath("plain-raster.raw");
  if (destination == Destination::kBand) {
    raster = FileRaster("plain-bands.raw", useReadWrite);
    path = xvbench::ScratchPath("plain-bands.raw");
  }
  int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
  unsigned char* pixels = const_cast<unsigned char*>(RasterBytesOf(MemoryRaster()));
  if (fd < 0 || pixels == nullptr || (destination == Destination::kBand && raster == nullptr)) {
    return state.SkipWithError("setup failed");
  }
  const size_t total = RasterBytes();
  if (raster == nullptr && pwrite(fd, pixels, total, 0) != ssize_t(total)) return state.SkipWithError("pwrite failed");
  std::vector<unsigned char> band(kLockBudget, 0x5A);
  if (write) xvbench::SettleScratchFiles();
  for (auto _ : state) {
    unsigned char* into = nullptr;
    if (destination == Destination::kNew) {
      if (write && ftruncate(fd, 0) != 0) return state.SkipWithError("ftruncate failed");
      if (!write) into = static_cast<unsigned char*>(calloc(1, total));
    }
    for (size_t done = 0; done < total; done += kLockBudget) {
      unsigned char* at = destination == Destination::kBand ? band.data() : write ? pixels + done : into + done;
      ssize_t moved = write ? pwrite(fd, at, kLockBudget, off_t(done)) : pread(fd, at, kLockBudget, off_t(done));
      if (moved != ssize_t(kLockBudget)) return state.SkipWithError("pwrite/pread failed");
    }
    benchmark::ClobberMemory();
    free(into);
  }
  close(fd);
  delete raster;
  state.SetBytesProcessed(int64_t(state.iterations()) * total);
}

void CopyFromFileOurs(benchmark::State& state) {
  DMappedFrameBuffer* source = FileRaster("copy-source.raw");
  if (source == nullptr) return state.SkipWithError("setup failed");
  DMemFrameBuffer target;
  DCallback progress;
  for (auto _ : state) {
    if (target.Copy(source, progress, 0) < 0) state.SkipWithError("Copy failed");
    benchmark::ClobberMemory();
  }
  delete source;
  state.SetBytesProcessed(int64_t(state.iterations()) * RasterBytes());
}

void CopyInMemoryOurs(benchmark::State& state) {
  DMemFrameBuffer target;
  DCallback progress;
  DMemFrameBuffer& source = MemoryRaster();
  for (auto _ : state) {
    if (target.Copy(&source, progress, 0) < 0) state.SkipWithError("Copy failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * RasterBytes());
}

void CopyInMemoryMemcpy(benchmark::State& state) {
  const unsigned char* pixels = RasterBytesOf(MemoryRaster());
  for (auto _ : state) {
    unsigned char* target = static_cast<unsigned char*>(calloc(1, RasterBytes()));
    if (target == nullptr) return state.SkipWithError("out of memory");
    std::memcpy(target, pixels, RasterBytes());
    benchmark::ClobberMemory();
    free(target);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * RasterBytes());
}

// Band after band of the file-backed raster locked (reading fills the buffer from the file,
// writing stores it back at unlock) and unlocked.
void LockBandsOurs(benchmark::State& state, uint32_t flags, int32_t useReadWrite) {
  DMappedFrameBuffer* raster = FileRaster("bands.raw", useReadWrite);
  if (raster == nullptr) return state.SkipWithError("setup failed");
  uint32_t band = raster->GetMaxRows(0);
  if (flags & FBLOCK_WRITE) xvbench::SettleScratchFiles();
  for (auto _ : state) {
    for (uint32_t top = 0; top < Height(); top += band) {
      RECT rect = {0, int32_t(top), int32_t(kWidth), int32_t(top + band)};
      DBitsData data = {};
      if (raster->LockRect(&rect, flags, &data) != 0) return state.SkipWithError("LockRect failed");
      benchmark::DoNotOptimize(data.bits);
      if (raster->UnlockRect(&data) != 0) return state.SkipWithError("UnlockRect failed");
    }
  }
  delete raster;
  state.SetBytesProcessed(int64_t(state.iterations()) * RasterBytes());
}

void RegisterFrameBuffers() {
  using benchmark::RegisterBenchmark;
  RegisterBenchmark("framebuffer/Copy 256 MiB memory to file/xvbase", CopyToFileOurs)->UseRealTime();
  RegisterBenchmark("framebuffer/Copy 256 MiB memory to file/pwrite", BandsThroughFile, true,
                    Destination::kNew, 1)->UseRealTime();
  RegisterBenchmark("framebuffer/Copy 256 MiB file to memory/xvbase", CopyFromFileOurs)->UseRealTime();
  RegisterBenchmark("framebuffer/Copy 256 MiB file to memory/pread", BandsThroughFile, false,
                    Destination::kNew, 1)->UseRealTime();
  RegisterBenchmark("framebuffer/Copy 256 MiB memory to memory/xvbase", CopyInMemoryOurs)->UseRealTime();
  RegisterBenchmark("framebuffer/Copy 256 MiB memory to memory/memcpy", CopyInMemoryMemcpy)->UseRealTime();
  struct Locks {
    const char* name;
    uint32_t flags;
    int32_t useReadWrite;
  };
  const Locks locks[] = {
      {"read-lock 4 MiB bands of the file raster", FBLOCK_READ, 1},
      {"write-lock 4 MiB bands of the file raster", FBLOCK_WRITE, 1},
      {"read-lock 4 MiB bands, mapping mode", FBLOCK_READ, 0},
      {"write-lock 4 MiB bands, mapping mode", FBLOCK_WRITE, 0},
  };
  for (const Locks& lock : locks) {
    std::string base = std::string("framebuffer/") + lock.name;
    bool write = lock.flags == FBLOCK_WRITE;
    RegisterBenchmark((base + "/xvbase").c_str(), LockBandsOurs, lock.flags, lock.useReadWrite)->UseRealTime();
    RegisterBenchmark((base + (write ? "/pwrite" : "/pread")).c_str(), BandsThroughFile, write, Destination::kBand,
                      lock.useReadWrite)
        ->UseRealTime();
  }
}

const bool g_Registered = (RegisterFrameBuffers(), true);

}  // namespace
