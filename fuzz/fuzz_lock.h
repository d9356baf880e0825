// After an operation has thrown, checks from another thread that the
// library's lock is free again, and aborts the fuzzer if it is not.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "frame/param_lock.h"

namespace zebfuzz {

inline void AbortUnlessLockFree(const char* operation) {
    bool free = false;
    std::thread probe([&free] {
        std::mutex& m = zebapi::detail::ParamMutex();
        if (m.try_lock()) {
            free = true;
            m.unlock();
        }
    });
    probe.join();
    if (!free) {
        std::fprintf(stderr, "%s threw and left the parameter lock held\n", operation);
        std::abort();
    }
}

}  // namespace zebfuzz
