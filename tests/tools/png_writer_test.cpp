// The PNG writer on its own: a stop while it compresses ends its work within the pieces in flight.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/commands.h"
#include "tools/files.h"
#include "tools/image.h"
#include "tools/signals.h"

namespace {

// Feeds rows of a picture of 1.2 GB from one band again and again and raises SIGTERM after a
// few bands: the writer stops at its next piece, so a call soon fails with kToolAborted having
// written no more than the pieces already in flight. Exits 0 when it does.
[[noreturn]] void StopWhileCompressing() {
  constexpr uint32_t kWidth = 4000, kBandRows = 100, kThreads = 2, kBands = 1000;
  constexpr uint64_t kPieceBound = (1u << 20) + (64u << 10);  // a mebibyte, compressed at worst
  const xvtool::Picture picture = {kWidth, kBandRows * kBands, 24, {}};
  xvtool::DescriptorWriter out(open("/dev/null", O_WRONLY));
  std::unique_ptr<xvtool::ImageWriter> writer = xvtool::NewPngWriter(picture, out, kThreads);
  std::vector<uint8_t> band(static_cast<size_t>(writer->RowPitch()) * kBandRows);
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<uint8_t>(i * 7 + i / 4093);
  xvtool::WatchSignals();
  int32_t code = writer->Begin();
  for (uint32_t i = 0; code == 0 && i < 10; ++i) code = writer->WriteRows(band.data(), kBandRows);
  std::raise(SIGTERM);
  const uint64_t before = out.Written();
  for (uint32_t i = 10; code == 0 && i < kBands; ++i) code = writer->WriteRows(band.data(), kBandRows);
  const bool stopped = code == xvtool::kToolAborted && out.Written() - before <= (kThreads + 2) * kPieceBound;
  _exit(stopped ? 0 : 1);
}

// In a child, since the signal's flag stays set for the process.
TEST(PngWriter, ASignalStopsItWithinThePiecesInFlight) {
  EXPECT_EXIT(StopWhileCompressing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
