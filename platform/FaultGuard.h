// The guard around work whose faults must not reach the caller (the log layer's write).
// Linux offers no portable way to recover from processor faults, so the guard catches every
// C++ exception; it answers false when it caught one.
#pragma once

#include <utility>

namespace platform {

template <class Work>
bool RunGuarded(Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace platform
