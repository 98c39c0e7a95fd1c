#include "cli/OrderedEvents.h"

namespace cli {

OrderedEvents::OrderedEvents(std::size_t databases, std::size_t byteBudget)
    : queues_(databases), budget_(byteBudget) {}

std::size_t OrderedEvents::Size(const Event& event) {
    return sizeof event + (event.kind == Event::Kind::Row ? RowBytes(event.row) : 0);
}

bool OrderedEvents::Push(std::size_t index, Event event) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The end of a scan always gets through: the writing thread waits for it before it lets the
    // database's handle go.
    const bool done = event.kind == Event::Kind::Done;
    if (!done) {
        changed_.wait(lock, [&] { return aborted_ || index == head_ || bytes_ < budget_; });
        if (aborted_) return false;
    }
    bytes_ += Size(event);
    queues_[index].push_back(std::move(event));
    changed_.notify_all();
    return true;
}

Event OrderedEvents::Pop(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (head_ != index) {
        head_ = index;
        changed_.notify_all();  // its scan may have been waiting for its turn
    }
    changed_.wait(lock, [&] { return !queues_[index].empty(); });
    Event event = std::move(queues_[index].front());
    queues_[index].pop_front();
    bytes_ -= Size(event);
    changed_.notify_all();
    return event;
}

void OrderedEvents::Abort() {
    const std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
}

}  // namespace cli
