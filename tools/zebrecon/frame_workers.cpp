// The worker processes of the frame commands and their pipe protocol: a
// worker reports "ready" once set up, then receives frame indices one at a
// time and answers each with the frame's result.
#include "frame_workers.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>

#include "signals.h"
#include "tool_error.h"

namespace zebrecon {
namespace {

// Spreads frames over forked worker processes, each joined to the parent by a socket pair. A
// worker sets itself up, reports ready and then alternates between reading a frame index and
// sending back a result, while the parent's Pool polls the channels in a single thread and runs
// the result callbacks. Each worker holds at most one frame, so a worker that dies costs no more
// than that frame and is replaced while others wait. Closing a channel is the way to dismiss a
// worker, which is why no other process may keep the parent's end of it open.
constexpr std::int64_t kReady = -1;

// Sent as raw memory, which works because both ends are the same program after a fork. errorBytes
// bytes of error text follow it on the stream.
struct Message {
    std::int64_t index = kReady;
    std::int32_t status = 0;
    std::uint32_t errorBytes = 0;
    double validShare = -1;
    double seconds = 0;
};

// Writes all bytes; false when the other end is gone.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed channel into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t wrote = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Reads exactly `size` bytes; false at the end of the stream or on an error.
// `stopOnSignal`: give up when interrupted by a stop signal.
bool ReadAll(int fd, void* data, std::size_t size, bool stopOnSignal) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) {
            // A worker waiting for its next frame passes true, so a stop signal ends the wait. The
            // parent passes false and reads on, so that a finished result is not dropped.
            if (stopOnSignal && StopRequested()) return false;
            continue;
        }
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool SendResult(int fd, std::int64_t index, const FrameResult& result) {
    Message message;
    message.index = index;
    message.status = static_cast<std::int32_t>(result.status);
    message.errorBytes = static_cast<std::uint32_t>(result.error.size());
    message.validShare = result.validShare;
    message.seconds = result.seconds;
    return WriteAll(fd, &message, sizeof message) && WriteAll(fd, result.error.data(), result.error.size());
}

// Leaves through _exit() so that the child does not run the destructors and exit handlers it
// inherited from the parent. Status 0 tells Lost() that a frame sent to this worker was not lost
// in processing.
[[noreturn]] void WorkerMain(int fd, const WorkerCallbacks& callbacks) {
    try {
        callbacks.setUp();
    } catch (...) {
        // Reported per frame: the set-up runs again for the first frame.
    }
    if (!SendResult(fd, kReady, FrameResult{})) _exit(0);
    for (;;) {
        if (StopRequested()) _exit(0);
        std::uint64_t index = 0;
        if (!ReadAll(fd, &index, sizeof index, true)) _exit(0);
        const FrameResult result = callbacks.process(static_cast<std::size_t>(index));
        if (!SendResult(fd, static_cast<std::int64_t>(index), result)) _exit(0);
    }
}

// An fd of -1 marks a worker that has been closed and waited for; Prune() later takes it off the
// list.
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    bool busy = false;
    std::size_t index = 0;  // the frame in progress, when busy
};

class Pool {
public:
    Pool(const std::vector<std::size_t>& todo, const WorkerCallbacks& callbacks)
        : m_queue(todo.begin(), todo.end()), m_callbacks(callbacks) {}

    ~Pool() {
        for (Worker& worker : m_workers) Retire(worker);
        Reap();
        SetWorkerProcesses(nullptr, 0);
    }

    void Start(int count) {
        for (int i = 0; i < count; ++i) Spawn();
    }

    void Run() {
        while (!m_workers.empty()) {
            if (StopRequested()) m_accepting = false;
            if (!m_accepting) {
                // Idle workers are let go; busy ones finish their frame.
                for (Worker& worker : m_workers)
                    if (!worker.busy) Retire(worker);
                Prune();
                if (m_workers.empty()) break;
            }
            std::vector<pollfd> fds;
            // fds[i] belongs to m_workers[i]. Serve() may therefore only mark workers as closed,
            // and the list is shortened after the loop.
            for (const Worker& worker : m_workers) fds.push_back({worker.fd, POLLIN, 0});
            const int ready = ::poll(fds.data(), fds.size(), -1);
            if (ready < 0) {
                // Going round again lets the top of the loop see a stop request that interrupted
                // the wait.
                if (errno == EINTR) continue;
                Fail("zebrecon", std::string("cannot wait for the worker processes: ") + std::strerror(errno));
            }
            // Any event counts, including a hang-up: reading from the channel of a dead worker
            // then fails and leads to Lost().
            for (std::size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0) Serve(m_workers[i]);
            Prune();
            // Replacements for workers that died, started only here so that
            // no reference into the list is held meanwhile.
            for (; m_replacements > 0; --m_replacements)
                if (m_accepting && !m_queue.empty() && !StopRequested()) Spawn();
        }
    }

private:
    void Spawn() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            Fail("zebrecon", std::string("cannot start a worker process: ") + std::strerror(errno));
        // Text still in the buffers would be copied into the child by fork() and could be printed
        // twice.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            ::close(pair[0]);
            ::close(pair[1]);
            Fail("zebrecon", std::string("cannot start a worker process: ") + std::strerror(errno));
        }
        if (pid == 0) {
            ::close(pair[0]);
            // The child inherits the parent's ends of the older channels. Kept open, they would
            // hide the parent's close from those workers, and Retire() would wait for them
            // forever.
            for (const Worker& other : m_workers) ::close(other.fd);
            // The inherited list names the child's siblings, not workers of its own.
            SetWorkerProcesses(nullptr, 0);
            // Does not return, so the child never reaches the parent's code below.
            WorkerMain(pair[1], m_callbacks);
        }
        ::close(pair[1]);
        Worker worker;
        worker.pid = pid;
        worker.fd = pair[0];
        m_workers.push_back(worker);
        PublishPids();
    }

    void PublishPids() {
        std::vector<pid_t> pids;
        for (const Worker& worker : m_workers) pids.push_back(worker.pid);
        SetWorkerProcesses(pids.data(), static_cast<int>(pids.size()));
    }

    // Closes the worker's channel: an idle worker then ends. It is waited
    // for later (Reap), so that the workers let go at the end of a run tear
    // down their memory together (about 10 ms each) while the parent serves
    // the others, rather than one after the other.
    void Retire(Worker& worker) {
        if (worker.fd < 0) return;
        ::close(worker.fd);
        worker.fd = -1;
        m_retired.push_back(worker.pid);
    }

    void Reap() {
        for (const pid_t pid : m_retired) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        m_retired.clear();
    }

    void Prune() {
        std::vector<Worker> alive;
        for (const Worker& worker : m_workers)
            if (worker.fd >= 0) alive.push_back(worker);
        if (alive.size() != m_workers.size()) {
            m_workers = alive;
            // The system may reuse the pid of a worker that has been waited for, so the published
            // list must drop it.
            PublishPids();
        }
    }

    void HandOut(Worker& worker) {
        if (!m_accepting || m_queue.empty() || StopRequested()) {
            Retire(worker);
            return;
        }
        const std::uint64_t index = m_queue.front();
        m_queue.pop_front();
        // Marked before the write, so that Lost() knows which frame was on its way if the write
        // fails.
        worker.busy = true;
        worker.index = static_cast<std::size_t>(index);
        if (!WriteAll(worker.fd, &index, sizeof index)) Lost(worker);
    }

    void Serve(Worker& worker) {
        Message message;
        if (!ReadAll(worker.fd, &message, sizeof message, false)) {
            Lost(worker);
            return;
        }
        FrameResult result;
        result.status = static_cast<FrameResult::Status>(message.status);
        result.validShare = message.validShare;
        result.seconds = message.seconds;
        result.error.resize(message.errorBytes);
        if (message.errorBytes > 0 && !ReadAll(worker.fd, result.error.data(), message.errorBytes, false)) {
            Lost(worker);
            return;
        }
        if (message.index == kReady) {
            // Replacement workers report ready as well; the flag keeps them from restarting the
            // run's clock.
            if (!m_anyReady && m_callbacks.onFirstReady) m_callbacks.onFirstReady();
            m_anyReady = true;
        } else {
            worker.busy = false;
            // A refusal stops the handing out, but Run() goes on until the busy workers have
            // delivered.
            if (!m_callbacks.onResult(static_cast<std::size_t>(message.index), result)) m_accepting = false;
        }
        HandOut(worker);
    }

    // The worker's channel closed without a result: it died.
    void Lost(Worker& worker) {
        const bool wasBusy = worker.busy;
        const std::size_t index = worker.index;
        ::close(worker.fd);
        worker.fd = -1;
        int status = 0;
        pid_t waited;
        while ((waited = ::waitpid(worker.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // Only counted here, because Serve()'s caller still walks m_workers and adding to the
        // vector could move its elements.
        ++m_replacements;
        if (!wasBusy) return;  // it died before it took up a frame
        // The frame goes back to the front of the queue, to be the next one handed out. status is
        // meaningful only if waitpid() returned this pid, hence the first test.
        if (waited == worker.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            // It stopped on a signal of its own before it took up the frame.
            m_queue.push_front(index);
            return;
        }
        // Called after waitpid(), since the clean-up of temporary files depends on the process
        // being gone.
        if (m_callbacks.onLost) m_callbacks.onLost(index, worker.pid);
        FrameResult result;
        result.status = FrameResult::Status::kFailed;
        result.error = "worker process " + std::to_string(worker.pid) +
                       (waited != worker.pid ? std::string(" ended")
                        : WIFSIGNALED(status) ? " was killed by signal " + std::to_string(WTERMSIG(status))
                                            : " ended with status " + std::to_string(WEXITSTATUS(status))) +
                       " while it processed this frame";
        if (!m_callbacks.onResult(index, result)) m_accepting = false;
    }

    std::deque<std::size_t> m_queue;
    const WorkerCallbacks& m_callbacks;
    std::vector<Worker> m_workers;
    std::vector<pid_t> m_retired;  // channels closed, not yet waited for
    // Once false it stays false: idle workers are retired and no replacement is started.
    bool m_accepting = true;
    bool m_anyReady = false;
    int m_replacements = 0;
};

}  // namespace

// Returns when every worker has ended. That may leave frames in the queue, after a stop signal or
// when onResult returned false.
void RunInWorkers(int workers, const std::vector<std::size_t>& todo, const WorkerCallbacks& callbacks) {
    Pool pool(todo, callbacks);
    pool.Start(workers);
    pool.Run();
}

int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may use: 4 on a 64-core machine if it is
    // restricted to 4. The number of online cores serves as the fallback, and 1 if that is unknown
    // too.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace zebrecon
