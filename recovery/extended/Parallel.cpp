/*
 * Hands out indexes from one shared atomic counter to short-lived threads, while the calling
 * thread polls, joins them and passes on the first exception.
 */
#include "recovery/extended/Parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

std::size_t ThreadCount(int asked) { return static_cast<std::size_t>(std::clamp(asked, 1, 64)); }

void InParallel(std::size_t threads, std::size_t count,
                const std::function<void(std::size_t)>& work,
                const std::function<void()>& waiting) {
    // `waiting` is not called on this path.
    if (threads <= 1) {
        for (std::size_t k = 0; k < count; ++k) work(k);
        return;
    }
    std::atomic<std::size_t> next{0};
    // Set before any thread starts, so the polling loop cannot see 0 early; 8 threads for 3 pieces
    // start 3.
    std::atomic<std::size_t> running{std::min(threads, count)};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        // An exception escaping a thread's function would terminate the process.
        try {
            for (std::size_t k = next++; k < count && !failed; k = next++) work(k);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
            failed = true;  // the others take no more
        }
        --running;
    };
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < std::min(threads, count); ++k) pool.emplace_back(run);
    while (waiting && running > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (running > 0) waiting();
    }
    for (std::thread& thread : pool) thread.join();
    // The joins make reading `failure` without the lock sound.
    if (failure) std::rethrow_exception(failure);
}
