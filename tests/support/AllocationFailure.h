// Makes one chosen allocation of the test program fail with std::bad_alloc. The program that
// links AllocationFailure.cpp gets replacement global operator new and delete (backed by malloc
// and free); while no failure is armed they behave like the standard ones.
#pragma once

class ScopedAllocationFailure {
public:
    // The `nth` allocation through operator new from now on (1 = the next one) throws.
    explicit ScopedAllocationFailure(long nth);
    // Disarms a failure that has not happened yet.
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

    bool happened() const;
};
