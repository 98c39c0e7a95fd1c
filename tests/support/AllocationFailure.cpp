/*
 * Every replaced form of operator new goes through one allocator that counts down a process-wide
 * atomic shared by all threads, and the scoped object arms and disarms that counter.
 */
#include "tests/support/AllocationFailure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> countdown{0};  // 0: disarmed
std::atomic<bool> failed{false};

void* Allocate(std::size_t size) {
    long left = countdown.load();
    // A failed exchange reloads left, so each allocation takes its own number: armed with 3, calls
    // see 3, 2, 1 and the third throws, leaving 0, disarmed.
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) {
        failed = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhaustion here.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

ScopedAllocationFailure::ScopedAllocationFailure(long nth) {
    // Cleared before arming, so a failure on another thread isn't erased.
    failed = false;
    countdown = nth;
}

ScopedAllocationFailure::~ScopedAllocationFailure() { countdown = 0; }

bool ScopedAllocationFailure::happened() const { return failed; }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        // Nothrow allocations count too; their failure becomes null.
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
