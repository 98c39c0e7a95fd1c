// The bounded queue between the thread that runs a scan and the Python iterator that hands its
// rows out: copies of the streaming interface's rows, which outlive its callbacks. The scanning
// thread waits while the queue is full, so memory stays bounded however slowly Python reads;
// the iterator takes everything queued at once, so the two meet once per batch, not per row.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "cli/RowData.h"

namespace pymodule {

// A row and the table it was given to, as copied on the scanning thread.
struct QueuedRow {
    std::shared_ptr<const cli::TableData> table;
    cli::RowData row;
};

class RowQueue {
public:
    // At most `maxRows` rows and about `maxBytes` bytes wait at once; a single larger row is
    // still let through when the queue is empty.
    RowQueue(std::size_t maxRows, std::size_t maxBytes) : maxRows_(maxRows), maxBytes_(maxBytes) {}

    // The scanning thread: queues a row, waiting while the queue is full. False once the
    // iterator has abandoned the queue: the run should stop.
    bool Push(QueuedRow row);
    // The scanning thread: the run ended with a DBSALVAGE_* code and the handle's message.
    void Finish(int code, std::string message);

    enum class Taken { Rows, Finished, Waited };
    // The iterator: moves every queued row to the end of `out` (Rows), or says the run finished
    // with nothing left (Finished), or that `wait` passed with neither (Waited).
    Taken Take(std::deque<QueuedRow>& out, std::chrono::milliseconds wait);
    // The iterator wants no more rows: a waiting Push returns false, and every later one.
    void Abandon();
    bool abandoned() const { return abandoned_.load(); }

    int code() const;
    std::string message() const;

private:
    const std::size_t maxRows_;
    const std::size_t maxBytes_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueuedRow> rows_;
    std::size_t bytes_ = 0;
    bool finished_ = false;
    std::atomic<bool> abandoned_{false};  // changed under mutex_, read without it
    int code_ = 0;
    std::string message_;
};

}  // namespace pymodule
