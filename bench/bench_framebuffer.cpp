// Frame-buffer family: Copy of a 256 MiB raster between memory and a scratch file, and band locks
// of 256 KiB, 1 MiB and 4 MiB of the file-backed raster in both access modes, beside pwrite/pread
// of the same bytes (through one reused band buffer for the locks) and memcpy, with buffers on a
// page and 16 bytes past one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
// cut to zero length before writing, fresh zeroed pages to read into. The band-lock cases move
// every band through one reused buffer of the band's size, as the locks do, in a scratch raster's
// own file made as the locked raster's is (how a file was first written decides how its pages sit
// in the page cache, and so the speed of later transfers). `offset` places every buffer of the
// alternative that far past a page boundary.
enum class Destination { kBand, kNew };

struct Transfer {
  bool write;
  Destination destination;
  int32_t useReadWrite;
  size_t band;
  size_t offset;
};

void BandsThroughFile(benchmark::State& state, Transfer transfer) {
  DMappedFrameBuffer* raster = nullptr;
  std::string path = xvbench::ScratchPath("plain-raster.raw");
  if (transfer.destination == Destination::kBand) {
    raster = FileRaster("plain-bands.raw", transfer.useReadWrite);
    path = xvbench::ScratchPath("plain-bands.raw");
  }
  int fd = open(path.c_str(), O_CREAT | O_RDWR, 0600);
  const size_t total = RasterBytes();
  const unsigned char* store = RasterBytesOf(MemoryRaster());
  // The pixels to write, from a buffer at the offset asked for.
  std::unique_ptr<xvbench::PageBuffer> source;
  if (transfer.write && transfer.destination == Destination::kNew) {
    source = std::make_unique<xvbench::PageBuffer>(total, transfer.offset);
    if (*source && store != nullptr) std::memcpy(source->data(), store, total);
  }
  xvbench::PageBuffer band(transfer.band, transfer.offset);
  if (fd < 0 || store == nullptr || !band || (source != nullptr && !*source) ||
      (transfer.destination == Destination::kBand && raster == nullptr)) {
    return state.SkipWithError("setup failed");
  }
  std::memset(band.data(), 0x5A, transfer.band);
  if (raster == nullptr && pwrite(fd, store, total, 0) != ssize_t(total)) return state.SkipWithError("pwrite failed");
  if (transfer.write) xvbench::SettleScratchFiles();
  for (auto _ : state) {
    std::unique_ptr<xvbench::PageBuffer> into;
    if (transfer.destination == Destination::kNew) {
      if (transfer.write && ftruncate(fd, 0) != 0) return state.SkipWithError("ftruncate failed");
      if (!transfer.write) into = std::make_unique<xvbench::PageBuffer>(total, transfer.offset);
    }
    for (size_t done = 0; done < total; done += transfer.band) {
      unsigned char* at = transfer.destination == Destination::kBand ? band.data()
                          : transfer.write                            ? source->data() + done
                                                                      : into->data() + done;
      ssize_t moved = transfer.write ? pwrite(fd, at, transfer.band, off_t(done)) : pread(fd, at, transfer.band, off_t(done));
      if (moved != ssize_t(transfer.band)) return state.SkipWithError("pwrite/pread failed");
    }
    benchmark::ClobberMemory();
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

void CopyInMemoryMemcpy(benchmark::State& state, size_t offset) {
  const unsigned char* pixels = RasterBytesOf(MemoryRaster());
  if (pixels == nullptr) return state.SkipWithError("setup failed");
  for (auto _ : state) {
    xvbench::PageBuffer target(RasterBytes(), offset);
    if (!target) return state.SkipWithError("out of memory");
    std::memcpy(target.data(), pixels, RasterBytes());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * RasterBytes());
}

// Band after band of the file-backed raster locked (reading fills the buffer from the file,
// writing stores it back at unlock) and unlocked.
void LockBandsOurs(benchmark::State& state, uint32_t flags, int32_t useReadWrite, uint32_t bandRows) {
  DMappedFrameBuffer* raster = FileRaster("bands.raw", useReadWrite);
  if (raster == nullptr) return state.SkipWithError("setup failed");
  if (flags & FBLOCK_WRITE) xvbench::SettleScratchFiles();
  for (auto _ : state) {
    for (uint32_t top = 0; top < Height(); top += bandRows) {
      RECT rect = {0, int32_t(top), int32_t(kWidth), int32_t(top + bandRows)};
      DBitsData data = {};
      if (raster->LockRect(&rect, flags, &data) != 0) return state.SkipWithError("LockRect failed");
      benchmark::DoNotOptimize(data.bits);
      if (raster->UnlockRect(&data) != 0) return state.SkipWithError("UnlockRect failed");
    }
  }
  delete raster;
  state.SetBytesProcessed(int64_t(state.iterations()) * RasterBytes());
}

const char kMisalignedRow[] = ", 16-mod-64 buffer";

void RegisterFrameBuffers() {
  using benchmark::RegisterBenchmark;
  const size_t misaligned = xvbench::PageBuffer::kMisaligned;
  struct CopyCase {
    const char* name;
    void (*ours)(benchmark::State&);
    bool write;
  };
  const CopyCase copies[] = {
      {"Copy 256 MiB memory to file", CopyToFileOurs, true},
      {"Copy 256 MiB file to memory", CopyFromFileOurs, false},
  };
  for (const CopyCase& copy : copies) {
    std::string base = std::string("framebuffer/") + copy.name;
    std::string theirs = base + (copy.write ? "/pwrite" : "/pread");
    RegisterBenchmark((base + "/xvbase").c_str(), copy.ours)->UseRealTime();
    for (size_t offset : {size_t(0), misaligned}) {
      Transfer transfer = {copy.write, Destination::kNew, 1, kLockBudget, offset};
      RegisterBenchmark((theirs + (offset != 0 ? kMisalignedRow : "")).c_str(), BandsThroughFile, transfer)
          ->UseRealTime();
    }
  }
  RegisterBenchmark("framebuffer/Copy 256 MiB memory to memory/xvbase", CopyInMemoryOurs)->UseRealTime();
  RegisterBenchmark("framebuffer/Copy 256 MiB memory to memory/memcpy", CopyInMemoryMemcpy, size_t(0))->UseRealTime();
  RegisterBenchmark((std::string("framebuffer/Copy 256 MiB memory to memory/memcpy") + kMisalignedRow).c_str(),
                    CopyInMemoryMemcpy, misaligned)
      ->UseRealTime();
  struct Band {
    const char* name;
    uint32_t rows;
  };
  const Band bands[] = {{"256 KiB", 8}, {"1 MiB", 32}, {"4 MiB", kBandRows}};
  for (int32_t useReadWrite : {1, 0}) {
    for (uint32_t flags : {uint32_t(FBLOCK_READ), uint32_t(FBLOCK_WRITE)}) {
      for (const Band& band : bands) {
        bool write = flags == FBLOCK_WRITE;
        std::string base = std::string("framebuffer/") + (write ? "write-lock " : "read-lock ") + band.name +
                           (useReadWrite ? " bands of the file raster" : " bands, mapping mode");
        std::string theirs = base + (write ? "/pwrite" : "/pread");
        RegisterBenchmark((base + "/xvbase").c_str(), LockBandsOurs, flags, useReadWrite, band.rows)->UseRealTime();
        for (size_t offset : {size_t(0), misaligned}) {
          Transfer transfer = {write, Destination::kBand, useReadWrite, size_t(band.rows) * kRowBytes, offset};
          RegisterBenchmark((theirs + (offset != 0 ? kMisalignedRow : "")).c_str(), BandsThroughFile, transfer)
              ->UseRealTime();
        }
      }
    }
  }
}

const bool g_Registered = (RegisterFrameBuffers(), true);

}  // namespace
