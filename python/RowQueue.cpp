/*
 * A bounded queue between a thread that pushes rows and one that takes them. Push blocks while
 * there is no room, Take empties the queue in one go, and Finish and Abandon end it from either
 * side. One mutex and one condition variable serve both directions, so each wait tests its own
 * condition.
 */
#include "python/RowQueue.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace pymodule {

bool RowQueue::Push(QueuedRow row) {
    const std::size_t bytes = cli::RowBytes(row.row);
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue admits a row of any size, or one larger than maxBytes_ would wait forever.
    // std::min keeps the unsigned subtraction from wrapping: with a limit of 100 and 150 bytes
    // queued, the room is 0.
    changed_.wait(lock, [&] {
        return abandoned_ || rows_.empty() ||
               (rows_.size() < maxRows_ && bytes <= maxBytes_ - std::min(bytes_, maxBytes_));
    });
    if (abandoned_) return false;
    const bool wasEmpty = rows_.empty();
    rows_.push_back(std::move(row));
    bytes_ += bytes;
    lock.unlock();
    if (wasEmpty) changed_.notify_all();
    return true;
}

void RowQueue::Finish(int code, std::string message) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        code_ = code;
        message_ = std::move(message);
    }
    changed_.notify_all();
}

RowQueue::Taken RowQueue::Take(std::deque<QueuedRow>& out, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return !rows_.empty() || finished_; });
    // Finished is reported only when no rows are left, so those pushed before the end still
    // arrive.
    if (rows_.empty()) return finished_ ? Taken::Finished : Taken::Waited;
    out.insert(out.end(), std::make_move_iterator(rows_.begin()),
               std::make_move_iterator(rows_.end()));
    rows_.clear();
    bytes_ = 0;
    lock.unlock();
    changed_.notify_all();  // room for the scanning thread
    return Taken::Rows;
}

void RowQueue::Abandon() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        rows_.clear();
        bytes_ = 0;
    }
    changed_.notify_all();
}

int RowQueue::code() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return code_;
}

std::string RowQueue::message() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return message_;
}

}  // namespace pymodule
