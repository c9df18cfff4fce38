// Raster family: xvtool's render phase (the Mandelbrot set into a file-backed frame buffer, band
// by band, rows shared among threads) on every processor against one thread, for the tool's
// default job and a 20000 x 20000 picture. The ratio is the speed-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tools/mandelbrot.h"
#include "tools/render.h"
#include "support.h"
#include "xvbase/callback.h"
#include "xvbase/mappedframebuffer.h"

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
}

const bool g_Registered = (RegisterRaster(), true);

}  // namespace
