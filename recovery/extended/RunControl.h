// What the host says to an extended run as it goes: the progress callback's and the other
// callbacks' answers, and dbsalvage_stop. A stop ends the search, and the rows found so far are
// still delivered; a callback's non-zero answer ends the run, and no row follows it.
#pragma once

#include <atomic>
#include <cstdint>

#include "dbsalvage_stream.h"

class RunControl {
public:
    RunControl(const dbsalvage_callbacks& callbacks, void* context, std::atomic<bool>& stop)
        : callbacks_(callbacks), context_(context), stop_(stop) {}

    const dbsalvage_callbacks& callbacks() const { return callbacks_; }
    void* context() const { return context_; }
    // Whether the search is to end: stopped, or a callback refused.
    bool Stopped() const { return refused_ || stop_.load(); }
    // Whether a callback answered non-zero: nothing more is handed to the host.
    bool refused() const { return refused_; }
    // Notes a callback's answer.
    void Answer(int answer) {
        if (answer != 0) refused_ = true;
    }

    // The progress reported: the stages fill it in.
    dbsalvage_progress& progress() { return progress_; }
    // Reports progress with the rows delivered and found so far, unless a callback refused.
    void Report() {
        progress_.rows = delivered_;
        progress_.rows_found = found_.load();
        if (callbacks_.progress != nullptr && !refused_) {
            Answer(callbacks_.progress(context_, &progress_));
        }
    }
    // One row more was delivered.
    void Delivered() { ++delivered_; }
    // The rows the search has kept so far, for the progress reports; the searching threads
    // count them.
    std::atomic<std::uint64_t>& found() { return found_; }

private:
    const dbsalvage_callbacks& callbacks_;
    void* context_;
    std::atomic<bool>& stop_;
    std::atomic<bool> refused_{false};
    dbsalvage_progress progress_{};
    std::uint64_t delivered_ = 0;
    std::atomic<std::uint64_t> found_{0};
};
