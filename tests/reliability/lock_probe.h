// Test helpers around the library's one lock.
#pragma once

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

}  // namespace zebtest
