// A one-line bar redrawn in place with a carriage return, only when the shown value changes.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace xvtool {

namespace {

constexpr uint32_t kProgressStart = 1;
constexpr uint32_t kBarCells = 40;

}  // namespace

ProgressBar::ProgressBar() : m_Enabled(isatty(STDERR_FILENO) == 1) {}

int ProgressBar::Report(uint32_t type, uint32_t value, intptr_t userData) {
  ProgressBar* bar = reinterpret_cast<ProgressBar*>(userData);
  if (type == kProgressStart) {
    bar->m_Total = value;
    bar->Draw(0);
  } else {
    bar->Draw(value);
  }
  return 1;
}

void ProgressBar::Draw(uint32_t value) {
  if (!m_Enabled) return;
  const uint64_t clamped = m_Total == 0 ? 0 : value > m_Total ? m_Total : value;
  const int32_t permille = m_Total == 0 ? 0 : static_cast<int32_t>(clamped * 1000 / m_Total);
  if (permille == m_Drawn) return;
  m_Drawn = permille;
  char cells[kBarCells + 1];
  const uint32_t full = static_cast<uint32_t>(permille) * kBarCells / 1000;
  for (uint32_t i = 0; i < kBarCells; ++i) cells[i] = i < full ? '#' : '.';
  cells[kBarCells] = '\0';
  std::fprintf(stderr, "\r%-10s [%s] %3d%%", m_Label.c_str(), cells, permille / 10);
  std::fflush(stderr);
}

void ProgressBar::Clear() {
  if (!m_Enabled || m_Drawn < 0) return;
  std::fputs("\r\033[K", stderr);
  m_Drawn = -1;
}

void Summary(const char* command, const std::string& message) {
  std::fprintf(stderr, "xvtool %s: %s\n", command, message.c_str());
}

}  // namespace xvtool
