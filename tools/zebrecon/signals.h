// What happens when zebrecon is stopped by SIGINT, SIGTERM or SIGHUP: the
// output file in flight is removed, then the process ends as the signal
// would have ended it.
#pragma once

namespace zebrecon {

// Installs the handlers.
void RemoveTemporariesOnSignals();

// The temporary file being written, removed by the handlers; `path` must
// stay valid until ForgetTemporaryInFlight(). The tool writes one output at
// a time on one thread. Returns false when the path is too long to keep.
bool SetTemporaryInFlight(const char* path);
void ForgetTemporaryInFlight();

}  // namespace zebrecon
