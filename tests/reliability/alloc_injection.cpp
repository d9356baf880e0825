// Replaces the global allocation functions of the test program so that a
// test can make one chosen allocation fail. All forms forward to malloc and
// free.
//
// Only allocations requested by code of this program (the statically linked
// library and the tests) are counted and failed. Allocations made inside
// shared libraries (OpenCV, TBB, libstdc++) are left alone: OpenCV is not
// built to survive a failing operator new in its own internals, and that is
// not what these tests examine.
#include "alloc_injection.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace {

thread_local std::int64_t t_failAt = -1;  // -1: never
thread_local std::int64_t t_count = 0;
thread_local bool t_fired = false;

// True if `caller` lies in the main program rather than a shared library.
bool InThisProgram(void* caller) {
    static void* const programBase = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<void*>(&InThisProgram), &info);
        return info.dli_fbase;
    }();
    Dl_info info{};
    return dladdr(caller, &info) != 0 && info.dli_fbase == programBase;
}

void* Allocate(std::size_t size, void* caller) {
    if (t_failAt >= 0 && InThisProgram(caller) && t_count++ == t_failAt) {
        t_failAt = -1;
        t_fired = true;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace zebtest {

void FailAllocation(std::int64_t n) {
    t_count = 0;
    t_fired = false;
    t_failAt = n;
}

bool StopFailing() {
    t_failAt = -1;
    return t_fired;
}

}  // namespace zebtest

void* operator new(std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size, __builtin_return_address(0));
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
