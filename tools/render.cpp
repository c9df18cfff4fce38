// A pool of threads over a queue of spans of rows: the rows of the (at most two) locked bands, cut
// into spans of a few thousand pixels and handed out in order under one mutex. A span is long
// enough work that the mutex is never contended for long, and short enough that a very wide row
// is shared among the threads and a signal is seen within milliseconds.
#include "tools/render.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/commands.h"
#include "tools/signals.h"

namespace xvtool {

namespace {

constexpr uint32_t kBandsInFlight = 2;  // the lock table's two slots
constexpr auto kSignalPoll = std::chrono::milliseconds(50);
constexpr uint32_t kSpanPixels = 4096;  // a multiple of 8: spans of 1-bit rows own whole bytes

// One locked band: its rows, where they go, and how many of their spans are done.
struct Band {
  DBitsData bits = {};
  uint32_t top = 0;
  uint32_t rows = 0;
  uint64_t done = 0;
};

class RowQueue {
 public:
  RowQueue(const Mandelbrot& picture, uint32_t width, uint32_t bandRows)
      : m_Picture(picture), m_Width(width), m_BandRows(bandRows), m_SpansPerRow((width + kSpanPixels - 1) / kSpanPixels) {}

  // Adds a locked band's rows (the band after the last one added).
  void Publish(Band& band) {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_Slots[(band.top / m_BandRows) % kBandsInFlight] = &band;
    m_Available = static_cast<uint64_t>(band.top + band.rows) * m_SpansPerRow;
    m_WorkReady.notify_all();
  }

  // Renders spans as they come until Stop.
  void Work() {
    std::unique_lock<std::mutex> hold(m_Mutex);
    for (;;) {
      m_WorkReady.wait(hold, [this] { return m_Stopped || m_Next < m_Available; });
      if (m_Stopped || Interrupted()) return;
      const uint64_t span = m_Next++;
      const uint32_t row = static_cast<uint32_t>(span / m_SpansPerRow);
      const uint32_t x0 = static_cast<uint32_t>(span % m_SpansPerRow) * kSpanPixels;
      Band& band = *m_Slots[(row / m_BandRows) % kBandsInFlight];
      uint8_t* target = band.bits.bits + static_cast<intptr_t>(row - band.top) * band.bits.pitch;
      hold.unlock();
      m_Picture.RenderSpan(row, x0, m_Width - x0 < kSpanPixels ? m_Width : x0 + kSpanPixels, target);
      hold.lock();
      if (++band.done == Spans(band) || Interrupted()) m_BandDone.notify_all();
    }
  }

  // Waits until every row of `band` is rendered; false when a signal arrived first.
  bool WaitFor(const Band& band) {
    std::unique_lock<std::mutex> hold(m_Mutex);
    while (band.done < Spans(band)) {
      if (Interrupted()) return false;
      m_BandDone.wait_for(hold, kSignalPoll);
    }
    return !Interrupted();
  }

  void Stop() {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_Stopped = true;
    m_WorkReady.notify_all();
  }

 private:
  uint64_t Spans(const Band& band) const { return static_cast<uint64_t>(band.rows) * m_SpansPerRow; }

  const Mandelbrot& m_Picture;
  const uint32_t m_Width;
  const uint32_t m_BandRows;
  const uint32_t m_SpansPerRow;
  std::mutex m_Mutex;
  std::condition_variable m_WorkReady;
  std::condition_variable m_BandDone;
  Band* m_Slots[kBandsInFlight] = {};
  uint64_t m_Next = 0;       // the next span to hand out, counted from the first row's first
  uint64_t m_Available = 0;  // spans below this are in locked bands
  bool m_Stopped = false;
};

int32_t LockBand(DFrameBuffer& frame, uint32_t top, uint32_t bandRows, Band& band) {
  band = Band();
  band.top = top;
  band.rows = frame.GetHeight() - top < bandRows ? frame.GetHeight() - top : bandRows;
  const RECT rect = {0, static_cast<int32_t>(top), static_cast<int32_t>(frame.GetWidth()),
                     static_cast<int32_t>(top + band.rows)};
  return frame.LockRect(&rect, FBLOCK_WRITE, &band.bits);
}

}  // namespace

uint32_t UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<uint32_t>(CPU_COUNT(&set));
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

int32_t RenderInParallel(DFrameBuffer& frame, const Mandelbrot& picture, uint32_t threads, DCallback& progress) {
  const uint32_t height = frame.GetHeight();
  const uint32_t bandRows = frame.GetMaxRows(0);
  const uint32_t bandCount = (height + bandRows - 1) / bandRows;
  DAutoFinishCallback finish(&progress);
  progress.Start(bandCount, 1);
  RowQueue queue(picture, frame.GetWidth(), bandRows);
  std::vector<std::thread> workers;
  for (uint32_t i = 0; i < threads; ++i) workers.emplace_back([&queue] { queue.Work(); });

  Band bands[kBandsInFlight];
  int32_t code = 0;
  uint32_t locked = 0;  // bands locked so far
  for (; locked < bandCount && locked < kBandsInFlight && code == 0; ++locked) {
    code = LockBand(frame, locked * bandRows, bandRows, bands[locked % kBandsInFlight]);
    if (code == 0) queue.Publish(bands[locked % kBandsInFlight]);
  }
  for (uint32_t written = 0; written < bandCount && code == 0; ++written) {
    Band& band = bands[written % kBandsInFlight];
    if (!queue.WaitFor(band)) {
      code = kToolAborted;
      break;
    }
    if ((code = frame.UnlockRect(&band.bits)) != 0) break;
    progress.Tick(1);
    if (locked < bandCount) {
      code = LockBand(frame, locked * bandRows, bandRows, band);
      if (code == 0) queue.Publish(band);
      ++locked;
    }
  }
  queue.Stop();
  for (std::thread& worker : workers) worker.join();
  // A band still locked after a failure stays with the frame buffer, whose store goes with it.
  return code;
}

}  // namespace xvtool
