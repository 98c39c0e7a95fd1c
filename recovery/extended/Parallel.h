// The extended recovery's parallel runner: a fixed number of threads that each take the next
// piece of work as they finish one.
#pragma once

#include <cstddef>
#include <functional>

// The threads a run asked for, as many as are used: 1 to 64.
std::size_t ThreadCount(int asked);

// Runs work(k) for every k below `count` on `threads` threads, each taking the next k as it
// finishes one; `waiting`, when given, runs on this thread every 20 ms meanwhile. The first
// failure stops the taking and is raised here once every thread has ended. With one thread the
// work runs here, in order.
void InParallel(std::size_t threads, std::size_t count,
                const std::function<void(std::size_t)>& work,
                const std::function<void()>& waiting = {});
