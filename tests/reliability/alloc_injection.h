// Allocation-failure injection for this test program: the program replaces
// the global operator new, and a test can make the n-th allocation of the
// calling thread throw std::bad_alloc, as an exhausted heap would.
#pragma once

#include <cstdint>

namespace zebtest {

// From now on, allocation number `n` (0 = the next one) made on this thread
// throws std::bad_alloc; allocations before it succeed.
void FailAllocation(std::int64_t n);
// Stops injecting; returns true if the armed failure was thrown.
bool StopFailing();

// Arms on construction, disarms on destruction.
class AllocationFailure {
public:
    explicit AllocationFailure(std::int64_t n) { FailAllocation(n); }
    ~AllocationFailure() { StopFailing(); }
    bool Fired() { return StopFailing(); }
    AllocationFailure(const AllocationFailure&) = delete;
    AllocationFailure& operator=(const AllocationFailure&) = delete;
};

}  // namespace zebtest
