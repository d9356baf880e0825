// What happens when zebrecon is stopped by SIGINT, SIGTERM or SIGHUP.
//
// By default the output file in flight is removed and the process ends as
// the signal would have ended it. The commands that loop over frames defer
// the first signal instead: the frames in progress are finished, so that
// every frame left behind has all its outputs, and the command then ends
// itself (StopRequested, EndAsSignalled). A second signal ends the process at
// once, as by default.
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

// The temporary file being written, removed by the handlers; `path` must
// stay valid until ForgetTemporaryInFlight(). The tool writes one output at
// a time on one thread. Returns false when the path is too long to keep.
bool SetTemporaryInFlight(const char* path);
void ForgetTemporaryInFlight();

}  // namespace zebrecon
