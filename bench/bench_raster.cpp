// Raster family: xvtool's render phase (the Mandelbrot set into a file-backed frame buffer, band
// by band, rows shared among threads) and its PNG stage (the rendered rows compressed in pieces
// on the threads) on every processor against one thread; the ratio is the speed-up. Raster-job
// family: the whole 8000 x 8000 job as a process, to PNG against the same job to BMP, against
// itself on one thread and against ImageMagick converting the BMP to PNG.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "tools/files.h"
#include "tools/image.h"
#include "tools/mandelbrot.h"
#include "tools/render.h"
#include "support.h"
#include "xvbase/callback.h"
#include "xvbase/mappedframebuffer.h"
#include "xvbase/memframebuffer.h"

namespace {

constexpr uint32_t kBudget = 512 * 1024;  // the tool's default lock budget
constexpr uint32_t kAlign = 4;

struct Job {
  uint32_t width;
  uint32_t height;
  uint32_t bpp;
  bool scaled;  // the height follows XVBASE_BENCH_SCALE
};

void RenderJob(benchmark::State& state, Job job, bool allProcessors) {
  if (job.scaled) job.height = static_cast<uint32_t>(xvbench::Scaled(job.height, 1));
  const std::string name = xvbench::ScratchPath(allProcessors ? "render-all.raster" : "render-one.raster");
  const std::u16string wide(name.begin(), name.end());
  DMappedFrameBuffer frame;
  if (frame.Init(reinterpret_cast<const unsigned short*>(wide.c_str()), kBudget) != 0 ||
      frame.InitStore(job.width, job.height, job.bpp, kAlign) != 0) {
    state.SkipWithError("cannot make the scratch raster");
    return;
  }
  const xvtool::Mandelbrot picture(job.width, job.height, job.bpp, xvtool::kDefaultView);
  const uint32_t threads = allProcessors ? xvtool::UsableProcessors() : 1;
  for (auto _ : state) {
    DCallback progress;
    if (xvtool::RenderInParallel(frame, picture, threads, progress) != 0) {
      state.SkipWithError("the render failed");
      return;
    }
  }
  state.counters["threads"] = threads;
}

// The PNG stage of a job: the picture, rendered once into memory, written as PNG to /dev/null
// band by band as the tool writes it.
void PngStage(benchmark::State& state, Job job, bool allProcessors) {
  if (job.scaled) job.height = static_cast<uint32_t>(xvbench::Scaled(job.height, 1));
  const xvtool::Mandelbrot picture(job.width, job.height, job.bpp, xvtool::kDefaultView);
  DMemFrameBuffer frame;
  if (frame.InitStore(job.width, job.height, job.bpp, kAlign) != 0) return state.SkipWithError("no memory for the picture");
  const uint32_t threads = allProcessors ? xvtool::UsableProcessors() : 1;
  DCallback quiet;
  if (xvtool::RenderInParallel(frame, picture, xvtool::UsableProcessors(), quiet) != 0) {
    return state.SkipWithError("the render failed");
  }
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const xvtool::Picture layout = {job.width, job.height, job.bpp, picture.Palette()};
  const uint32_t bandRows = 64;
  for (auto _ : state) {
    xvtool::DescriptorWriter out(null);
    std::unique_ptr<xvtool::ImageWriter> writer = xvtool::NewPngWriter(layout, out, threads);
    int32_t code = writer->Begin();
    for (uint32_t top = 0; code == 0 && top < job.height; top += bandRows) {
      const uint32_t rows = job.height - top < bandRows ? job.height - top : bandRows;
      const RECT band = {0, static_cast<int32_t>(top), static_cast<int32_t>(job.width), static_cast<int32_t>(top + rows)};
      DBitsData bits = {};
      code = frame.LockRect(&band, FBLOCK_READ, &bits);
      if (code == 0) code = writer->WriteRows(bits.bits, rows);
      frame.UnlockRect(&bits);
    }
    if (code == 0) code = writer->Finish();
    if (code != 0) return state.SkipWithError("the PNG writer failed");
  }
  close(null);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(job.width) * job.height * (job.bpp / 8));
  state.counters["threads"] = threads;
}

// The whole job as a process, `extra` added to its command line; ImageMagick's row converts the
// job's BMP, made once, to PNG.
void WholeJob(benchmark::State& state, std::vector<std::string> extra) {
  const std::string bmp = xvbench::ScratchPath("job.bmp");
  const std::vector<std::string> job = {XVTOOL_PATH, "raster", "--width", "8000", "--height", "8000", "-q",
                                        "--scratch", xvbench::ScratchFolder()};
  std::vector<std::string> command = job;
  if (extra[0] == "convert") {
    std::vector<std::string> makeBmp = job;
    makeBmp.insert(makeBmp.end(), {"--out", bmp});
    if (!xvbench::RunCommand(makeBmp)) return state.SkipWithError("the BMP job failed");
    command = {"convert", bmp, xvbench::ScratchPath("job-convert.png")};
  } else {
    command.insert(command.end(), extra.begin(), extra.end());
  }
  for (auto _ : state) {
    if (!xvbench::RunCommand(command)) return state.SkipWithError("the command failed (ImageMagick installed?)");
  }
  for (const char* name : {"job.bmp", "job.png", "job-convert.png"}) unlink(xvbench::ScratchPath(name).c_str());
}

void RegisterRaster() {
  using benchmark::RegisterBenchmark;
  const Job defaultJob = {2048, 1536, 24, false};
  const Job large = {20000, 20000, 8, true};
  RegisterBenchmark("raster/render 2048 x 1536 at 24 bits (default job)/xvbase", RenderJob, defaultJob, true)
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  RegisterBenchmark("raster/render 2048 x 1536 at 24 bits (default job)/1 thread", RenderJob, defaultJob, false)
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  // About half a minute on one thread: one run each.
  RegisterBenchmark("raster/render 20000 x 20000 at 8 bits/xvbase", RenderJob, large, true)
      ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
  RegisterBenchmark("raster/render 20000 x 20000 at 8 bits/1 thread", RenderJob, large, false)
      ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(2);
  const Job pngJob = {8000, 8000, 24, true};
  RegisterBenchmark("raster/png stage 8000 x 8000 at 24 bits/xvbase", PngStage, pngJob, true)
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  RegisterBenchmark("raster/png stage 8000 x 8000 at 24 bits/1 thread", PngStage, pngJob, false)
      ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  const std::string png = xvbench::ScratchPath("job.png");
  const std::string bmp = xvbench::ScratchPath("job.bmp");
  const char* job = "raster-job/8000 x 8000 at 24 bits to PNG/";
  RegisterBenchmark((std::string(job) + "xvbase").c_str(), WholeJob, std::vector<std::string>{"--out", png})
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  RegisterBenchmark((std::string(job) + "the job to BMP").c_str(), WholeJob, std::vector<std::string>{"--out", bmp})
      ->UseRealTime()->Unit(benchmark::kMillisecond);
  RegisterBenchmark((std::string(job) + "1 thread").c_str(), WholeJob,
                    std::vector<std::string>{"--out", png, "--threads", "1"})
      ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  RegisterBenchmark((std::string(job) + "ImageMagick").c_str(), WholeJob, std::vector<std::string>{"convert"})
      ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
}

const bool g_Registered = (RegisterRaster(), true);

}  // namespace
