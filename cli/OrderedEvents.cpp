#include "cli/OrderedEvents.h"

#include "cli/FormatPool.h"

namespace cli {

OrderedEvents::OrderedEvents(std::size_t databases, std::size_t byteBudget)
    : queues_(databases), queued_(databases, 0), budget_(byteBudget) {}

std::size_t OrderedEvents::Size(const Event& event) {
    // A batch holds its rows and, once the pool has been at it, what they are formatted into:
    // counted as the pool reckons it (the batch is submitted to it before it is pushed).
    return sizeof event + (event.batch != nullptr ? event.batch->held.load() : 0);
}

bool OrderedEvents::Push(std::size_t index, Event event) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The end of a scan always gets through: the writing thread waits for it before it lets the
    // database's handle go.
    const bool done = event.kind == Event::Kind::Done;
    if (!done) {
        // The database being written waits only for the writer to take its own rows; the
        // others wait for their turn once the budget is spent.
        room_.wait(lock, [&] {
            return aborted_ || (index == head_ ? queued_[index] < budget_ / 4 : bytes_ < budget_);
        });
        if (aborted_) return false;
    }
    const std::size_t size = Size(event);
    bytes_ += size;
    queued_[index] += size;
    std::deque<Event>& queue = queues_[index];
    queue.push_back(std::move(event));
    // Rows come in batches: the writing thread is woken for each event.
    if (index == head_) ready_.notify_one();
    return true;
}

Event OrderedEvents::Pop(std::size_t index) {
    // Events already taken from the queue are handed out without the lock.
    if (takenFor_ == index && !taken_.empty()) {
        Event event = std::move(taken_.front());
        taken_.pop_front();
        return event;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (head_ != index) {
        head_ = index;
        room_.notify_all();  // its scan may have been waiting for its turn
    }
    ready_.wait(lock, [&] { return !queues_[index].empty(); });
    // Everything the database has queued is taken at once: one lock for a batch of rows.
    taken_.clear();
    taken_.swap(queues_[index]);
    takenFor_ = index;
    bytes_ -= queued_[index];
    queued_[index] = 0;
    room_.notify_all();  // its scan, or another, may wait for room
    lock.unlock();
    Event event = std::move(taken_.front());
    taken_.pop_front();
    return event;
}

void OrderedEvents::Abort() {
    const std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    room_.notify_all();
    ready_.notify_all();
}

}  // namespace cli
