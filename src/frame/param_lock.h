// The library's one lock. It guards the calibration, the frequency blocks and
// the per-pixel tables: Init, the depth computations and the depth-to-colour
// mapping hold it for their whole run, always through std::lock_guard so that
// every way out (exceptions included) releases it.
#pragma once

#include <mutex>

namespace zebapi {
namespace detail {

// The non-recursive mutex shared by every locking operation.
std::mutex& ParamMutex();

}  // namespace detail
}  // namespace zebapi
