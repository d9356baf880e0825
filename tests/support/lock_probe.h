// Probes of the library's one lock, for tests and fuzz targets: after an
// operation has thrown, the lock must be free again.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "frame/param_lock.h"

namespace zebtest {

// True if another thread can take the parameter lock right now, i.e. no
// operation left it held. (Asking from the calling thread would be undefined
// for a non-recursive mutex it might own.)
inline bool ParamLockIsFree() {
    bool free = false;
    std::thread probe([&free] {
        std::mutex& m = zebapi::detail::ParamMutex();
        if (m.try_lock()) {
            free = true;
            m.unlock();
        }
    });
    probe.join();
    return free;
}

// For harnesses without a test framework (the fuzz targets): aborts, naming
// the operation, when it left the lock held.
inline void AbortUnlessParamLockFree(const char* operation) {
    if (ParamLockIsFree()) return;
    std::fprintf(stderr, "%s threw and left the parameter lock held\n", operation);
    std::abort();
}

}  // namespace zebtest
