// What happens when zebrecon is stopped by SIGINT, SIGTERM or SIGHUP.
//
// By default the output files in flight (the file library's temporaries)
// are removed and the process ends as the signal would have ended it. The
// commands that loop over frames defer the first signal instead: the frames
// in progress are finished, so that every frame left behind has all its
// outputs, and the command then ends itself (StopRequested, EndAsSignalled).
// A second signal ends the process at once, as by default.
#pragma once

#include <sys/types.h>

namespace zebrecon {

// "SIGINT", "SIGTERM", "SIGHUP", else "a signal".
const char* SignalName(int signal);

// Installs the default handlers.
void RemoveTemporariesOnSignals();

// Switches to deferring the first signal.
void DeferStopSignals();
// The signal received while deferring, or 0.
int StopRequested();
// Ends the process as `signal` would have (exit status 128 + signal).
[[noreturn]] void EndAsSignalled(int signal);

// Worker processes a second signal must stop too (at most 256). The list is
// read by the signal handler.
void SetWorkerProcesses(const pid_t* pids, int count);

}  // namespace zebrecon
