// A one-line bar redrawn in place with a carriage return, only when what it shows changes.
#include "tools/progress.h"

#include <unistd.h>

#include <cstdio>

namespace xvtool {

namespace {

constexpr uint32_t kProgressStart = 1;
constexpr uint32_t kBarCells = 40;

}  // namespace

ProgressBar::ProgressBar(bool quiet) : m_Enabled(!quiet && isatty(STDERR_FILENO) == 1) {}

void ProgressBar::Plan(const std::vector<std::pair<std::string, double>>& phases) { m_Phases = phases; }

void ProgressBar::BeginPhase(size_t index) {
  double total = 0, before = 0;
  for (size_t i = 0; i < m_Phases.size(); ++i) {
    total += m_Phases[i].second;
    if (i < index) before += m_Phases[i].second;
  }
  if (index >= m_Phases.size() || !(total > 0)) return;
  m_Label = m_Phases[index].first;
  m_PhaseStart = before / total;
  m_PhaseShare = m_Phases[index].second / total;
  m_Total = 0;
}

void ProgressBar::SetLabel(const char* label) {
  m_Label = label;
  m_PhaseStart = 0;
  m_PhaseShare = 1;
}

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
  const double within = m_Total == 0 ? 0 : value >= m_Total ? 1 : static_cast<double>(value) / m_Total;
  int32_t permille = static_cast<int32_t>((m_PhaseStart + m_PhaseShare * within) * 1000 + 0.5);
  if (permille > 1000) permille = 1000;
  if (permille == m_Drawn && m_Label == m_DrawnLabel) return;
  m_Drawn = permille;
  m_DrawnLabel = m_Label;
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

void Summary(const char* command, const std::string& message, bool quiet) {
  if (!quiet) std::fprintf(stderr, "xvtool %s: %s\n", command, message.c_str());
}

}  // namespace xvtool
