// The progress bar xvtool draws on standard error while a command runs, fed by the library's
// progress callbacks. Drawn only when standard error is a terminal (and the command is not
// quiet); otherwise the command's final line is all that appears.
#ifndef XVTOOL_PROGRESS_H
#define XVTOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace xvtool {

class ProgressBar {
 public:
  // `quiet` keeps the bar away even on a terminal.
  explicit ProgressBar(bool quiet = false);
  void SetQuiet(bool quiet);

  // The phases of the work, each with its label ("rendering", ...) and its share of the work in
  // any unit; the bar spans them all, each phase taking its share of the length.
  void Plan(const std::vector<std::pair<std::string, double>>& phases);
  // Moves to phase `index`: its label is shown and the callback's positions fill its share.
  void BeginPhase(size_t index);
  // Without a plan: one phase over the whole bar with this label.
  void SetLabel(const char* label);

  // The progress function to install with SetExtCallBack; userData is the ProgressBar. Start
  // sets the phase's total, steps move the bar within the phase. Always asks to go on (1).
  static int Report(uint32_t type, uint32_t value, intptr_t userData);

  // Removes the bar, so that the command's final line stands alone.
  void Clear();

 private:
  void Draw(uint32_t value);

  bool m_Enabled;
  std::string m_Label;
  std::vector<std::pair<std::string, double>> m_Phases;
  double m_PhaseStart = 0;  // where the current phase begins on the bar, 0 to 1
  double m_PhaseShare = 1;  // its length on the bar
  uint32_t m_Total = 0;
  int32_t m_Drawn = -1;  // permille last drawn, -1 when nothing is on the line
  std::string m_DrawnLabel;
  uint32_t m_DrawnColumns = 0;
};

// Prints "xvtool COMMAND: MESSAGE" as the final line of a command that succeeded (after the
// bar has been cleared): when standard error is a terminal or the command is verbose, never when
// it is quiet.
void Summary(const char* command, const std::string& message, bool quiet, bool verbose);

// The time since `start` as the summaries give it: "1.2 s".
std::string Seconds(std::chrono::steady_clock::time_point start);

}  // namespace xvtool

#endif
