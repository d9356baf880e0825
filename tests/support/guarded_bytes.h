// A buffer whose bytes end right before an inaccessible page (and start
// right after one): any read past either end, vector loads and gathers
// included, faults instead of passing silently.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zebtest {

// Bytes placed so that the last one is followed immediately by an
// inaccessible page (and preceded by one): any read past either end, vector
// loads and gathers included, faults instead of passing silently.
class GuardedBytes {
public:
    explicit GuardedBytes(std::size_t n) : size_(n) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t body = (n + page - 1) / page * page;
        total_ = body + 2 * page;
        void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = static_cast<std::uint8_t*>(p);
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + page + body, page, PROT_NONE);
        data_ = base_ + page + body - n;
    }
    ~GuardedBytes() { munmap(base_, total_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }
    void Fill(const void* src) { std::memcpy(data_, src, size_); }

private:
    std::uint8_t* base_;
    std::uint8_t* data_;
    std::size_t size_, total_;
};

}  // namespace zebtest
