// A pool of threads over a queue of rows: the rows of the (at most two) locked bands, handed out
// in order under one mutex; a row is long enough work that the mutex is never contended for long.
#include "render.h"

#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "commands.h"
#include "signals.h"

namespace xvtool {

namespace {

constexpr uint32_t kBandsInFlight = 2;  // the lock table's two slots
constexpr auto kSignalPoll = std::chrono::milliseconds(50);

// One locked band: its rows, where they go, and how many are done.
struct Band {
  DBitsData bits = {};
  uint32_t top = 0;
  uint32_t rows = 0;
  uint32_t done = 0;
};

class RowQueue {
 public:
  RowQueue(const Mandelbrot& picture, uint32_t bandRows) : m_Picture(picture), m_BandRows(bandRows) {}

  // Adds a locked band's rows (the band after the last one added).
  void Publish(Band& band) {
    std::lock_guard<std::mutex> hold(m_Mutex);
    m_Slots[(band.top / m_BandRows) % kBandsInFlight] = &band;
    m_Available = band.top + band.rows;
    m_WorkReady.notify_all();
  }

  // Renders rows as they come until Stop.
  void Work() {
    std::unique_lock<std::mutex> hold(m_Mutex);
    for (;;) {
      m_WorkReady.wait(hold, [this] { return m_Stopped || m_Next < m_Available; });
      if (m_Stopped || Interrupted()) return;
      const uint32_t row = m_Next++;
      Band& band = *m_Slots[(row / m_BandRows) % kBandsInFlight];
      uint8_t* target = band.bits.bits + static_cast<intptr_t>(row - band.top) * band.bits.pitch;
      hold.unlock();
      m_Picture.RenderRow(row, target);
      hold.lock();
      if (++band.done == band.rows || Interrupted()) m_BandDone.notify_all();
    }
  }

  // Waits until every row of `band` is rendered; false when a signal arrived first.
  bool WaitFor(const Band& band) {
    std::unique_lock<std::mutex> hold(m_Mutex);
    while (band.done < band.rows) {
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
  const Mandelbrot& m_Picture;
  const uint32_t m_BandRows;
  std::mutex m_Mutex;
  std::condition_variable m_WorkReady;
  std::condition_variable m_BandDone;
  Band* m_Slots[kBandsInFlight] = {};
  uint32_t m_Next = 0;       // the next row to hand out
  uint32_t m_Available = 0;  // rows below this are in locked bands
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
  RowQueue queue(picture, bandRows);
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
