// Standard error: one line per message, and the progress line, redrawn in place on a terminal
// and cleared before any message and at the end. Safe to use from several threads.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace cli {

class Console {
public:
    // `progress`: whether a progress line is drawn (standard error is a terminal and the user
    // did not ask for quiet).
    explicit Console(bool progress) : progress_(progress) {}

    // "dbsalvage: " and the message, on a line of its own.
    void Message(const std::string& text);
    // Replaces the progress line; redrawn at most ten times a second unless `now`.
    void Progress(const std::string& text, bool now = false);
    void ClearProgress();

private:
    void EraseLine();

    std::mutex mutex_;
    bool progress_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point lastDrawn_{};
};

}  // namespace cli
