// Signal handlers of zebrecon: an interrupted run leaves no temporary file.
#include "signals.h"

#include "zebreconstruction/io/atomic_file.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>

namespace zebrecon {
namespace {

// The temporary file in flight, copied so that the handler reads only
// memory that is never freed.
char g_tempInFlight[PATH_MAX + 1];
volatile std::sig_atomic_t g_haveTempInFlight = 0;

void RemoveTemporaryAndRaise(int signal) {
    if (g_haveTempInFlight) ::unlink(g_tempInFlight);
    // The outputs the file library is writing.
    zebio::RemoveTemporariesInFlight();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void RemoveTemporariesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporaryAndRaise);
}

bool SetTemporaryInFlight(const char* path) {
    const std::size_t length = std::strlen(path);
    if (length > PATH_MAX) return false;
    g_haveTempInFlight = 0;
    std::memcpy(g_tempInFlight, path, length + 1);
    g_haveTempInFlight = 1;
    return true;
}

void ForgetTemporaryInFlight() { g_haveTempInFlight = 0; }

}  // namespace zebrecon
