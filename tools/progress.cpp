// A one-line bar redrawn in place with a carriage return, only when what it shows changes.
#include "tools/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace xvtool {

namespace {

constexpr uint32_t kProgressStart = 1;
constexpr uint32_t kBarCells = 40;
constexpr uint32_t kLabelColumns = 10;
constexpr uint32_t kFixedColumns = kLabelColumns + 8;  // label, " [", "] ", "100%"
constexpr uint32_t kLeastCells = 5;  // below this the bar is left out: label and percentage only
constexpr uint32_t kDefaultColumns = 80;

// The terminal's width on standard error; one column is kept free, so that a line that fills
// the width never wraps.
uint32_t UsableColumns() {
  struct winsize size = {};
  // A reported width of 0 counts as unknown, like a failed call, and gives 80 columns.
  const uint32_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kDefaultColumns;
  return columns > 1 ? columns - 1 : 1;
}

}  // namespace

ProgressBar::ProgressBar(bool quiet) { SetQuiet(quiet); }

void ProgressBar::SetQuiet(bool quiet) { m_Enabled = !quiet && isatty(STDERR_FILENO) == 1; }

void ProgressBar::Plan(const std::vector<std::pair<std::string, double>>& phases) { m_Phases = phases; }

// Adds up the shares before the phase and those of the whole plan: with shares 3 and 1, phase 1
// starts at 0.75 and spans 0.25. The zero m_Total holds the bar at the phase's start until Report
// brings a new total.
void ProgressBar::BeginPhase(size_t index) {
  double total = 0, before = 0;
  for (size_t i = 0; i < m_Phases.size(); ++i) {
    total += m_Phases[i].second;
    if (i < index) before += m_Phases[i].second;
  }
  // An index outside the plan, or a plan whose shares add up to nothing, leaves the current phase
  // as it is and avoids dividing by zero.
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
    // Other types carry a position within the total, not an increment.
    bar->Draw(value);
  }
  return 1;
}

void ProgressBar::Draw(uint32_t value) {
  if (!m_Enabled) return;
  const double within = m_Total == 0 ? 0 : value >= m_Total ? 1 : static_cast<double>(value) / m_Total;
  // Rounded to the nearest permille: 30 of 120 in a phase from 0.75 spanning 0.25 gives 0.8125, so
  // 813, shown as 81%.
  int32_t permille = static_cast<int32_t>((m_PhaseStart + m_PhaseShare * within) * 1000 + 0.5);
  if (permille > 1000) permille = 1000;
  const uint32_t columns = UsableColumns();
  // The width counts too, so a resized terminal gets a fresh line at the next report.
  if (permille == m_Drawn && m_Label == m_DrawnLabel && columns == m_DrawnColumns) return;
  m_Drawn = permille;
  m_DrawnLabel = m_Label;
  m_DrawnColumns = columns;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", permille / 10);
  std::string label = m_Label;
  // Pads or cuts to 10 columns, so the bar begins at the same place in each phase.
  label.resize(kLabelColumns, ' ');
  std::string line;
  if (columns >= kFixedColumns + kLeastCells) {
    const uint32_t cells = columns - kFixedColumns < kBarCells ? columns - kFixedColumns : kBarCells;
    // Rounded down, so the last cell fills only at 1000: 813 with 40 cells fills 32.
    const uint32_t full = static_cast<uint32_t>(permille) * cells / 1000;
    line = label + " [" + std::string(full, '#') + std::string(cells - full, '.') + "] " + percent;
  } else {
    // Too narrow for a bar: the unpadded label if it fits with the percentage, else the percentage
    // alone, cut from the left, so 3 columns still show 42%.
    line = m_Label.size() + 1 + std::strlen(percent) <= columns ? m_Label + " " + percent : std::string(percent);
    if (line.size() > columns) line.erase(0, line.size() - columns);
  }
  // Back to the line's start, the line, and the rest of the old one cleared.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
}

void ProgressBar::Clear() {
  if (!m_Enabled || m_Drawn < 0) return;
  std::fputs("\r\033[K", stderr);
  // Matches no position, so the next Draw prints even if nothing else has changed.
  m_Drawn = -1;
}

void Summary(const char* command, const std::string& message, bool quiet, bool verbose) {
  if (!quiet && (verbose || isatty(STDERR_FILENO) == 1)) std::fprintf(stderr, "xvtool %s: %s\n", command, message.c_str());
}

std::string Seconds(std::chrono::steady_clock::time_point start) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return text;
}

}  // namespace xvtool
