// How xvtool ends when it is asked to: SIGINT, SIGTERM, SIGHUP and SIGQUIT only set a flag that
// the commands look at between steps, so that they remove what they were writing; the process
// then ends by the same signal, and its exit status says which one it was.
#ifndef XVTOOL_SIGNALS_H
#define XVTOOL_SIGNALS_H

namespace xvtool {

// Catches the four signals, except those the process was started with ignored (a background
// job's SIGINT, nohup's SIGHUP), which stay ignored.
void WatchSignals();

// True once one of the watched signals has arrived.
bool Interrupted();

// The signal that arrived first, or 0.
int CaughtSignal();

// Ends the process by the signal that arrived, with its default action (without a core file for
// SIGQUIT: what the command wrote is already removed). Returns only when no signal arrived.
void EndByCaughtSignal();

}  // namespace xvtool

#endif
