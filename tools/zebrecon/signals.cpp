// Signal handlers of zebrecon: an interrupted run leaves no temporary file,
// and a frame command stops between frames.
#include "signals.h"

#include "zebreconstruction/io/atomic_file.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <initializer_list>

namespace zebrecon {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kMaxWorkers = 256;

volatile std::sig_atomic_t g_stopSignal = 0;
pid_t g_workers[kMaxWorkers];
volatile std::sig_atomic_t g_workerCount = 0;

[[noreturn]] void StopNow(int signal) {
    // The outputs the file library is writing.
    zebio::RemoveTemporariesInFlight();
    for (int i = 0; i < g_workerCount; ++i) ::kill(g_workers[i], SIGKILL);
    std::signal(signal, SIG_DFL);
    // Inside a handler the signal is blocked: let it through.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    _exit(128 + signal);  // not reached: the default action ends the process
}

void RemoveTemporaryAndRaise(int signal) { StopNow(signal); }

void DeferFirstSignal(int signal) {
    if (g_stopSignal != 0) StopNow(signal);
    g_stopSignal = signal;
}

void Install(void (*handler)(int)) {
    for (int signal : kStopSignals) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a worker waiting for its next frame, or the parent
        // waiting for results, wakes up and sees the request to stop.
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

const char* SignalName(int signal) {
    switch (signal) {
        case SIGHUP: return "SIGHUP";
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "a signal";
    }
}

void RemoveTemporariesOnSignals() { Install(RemoveTemporaryAndRaise); }

void DeferStopSignals() { Install(DeferFirstSignal); }

int StopRequested() { return g_stopSignal; }

void EndAsSignalled(int signal) {
    g_workerCount = 0;
    StopNow(signal);
}

void SetWorkerProcesses(const pid_t* pids, int count) {
    g_workerCount = 0;
    count = std::min(count, kMaxWorkers);
    for (int i = 0; i < count; ++i) g_workers[i] = pids[i];
    g_workerCount = count;
}

}  // namespace zebrecon
