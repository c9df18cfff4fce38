// The progress bar xvtool draws on standard error while a command runs, fed by the library's
// progress callbacks. Drawn only when standard error is a terminal; otherwise the command's
// final line is all that appears.
#ifndef XVTOOL_PROGRESS_H
#define XVTOOL_PROGRESS_H

#include <cstdint>
#include <string>

namespace xvtool {

class ProgressBar {
 public:
  ProgressBar();

  // The word shown before the bar ("rendering", "copying", ...).
  void SetLabel(const char* label) { m_Label = label; }

  // The progress function to install with SetExtCallBack; userData is the ProgressBar. Start
  // sets the total, steps move the bar, finish leaves it drawn. Always asks to go on (1).
  static int Report(uint32_t type, uint32_t value, intptr_t userData);

  // Removes the bar, so that the command's final line stands alone.
  void Clear();

 private:
  void Draw(uint32_t value);

  bool m_Enabled;
  std::string m_Label;
  uint32_t m_Total = 0;
  int32_t m_Drawn = -1;  // permille last drawn, -1 when nothing is on the line
};

// Prints "xvtool COMMAND: MESSAGE" as the final line of a command that succeeded (after the
// bar has been cleared).
void Summary(const char* command, const std::string& message);

}  // namespace xvtool

#endif
