/*
 * Moves batches from the scans to the writer through one mutex, one queue and an atomic state in
 * each batch. A scan takes a place with NewBatch, fills the batch and hands it to Submit; then a
 * pool thread in Work or the writer in Wait claims it by moving its state from kWaiting to
 * kFormatting, so that only one of them formats it. The counts in batches_ and held_ go down in
 * the batch's deleter, which uses the pool, so batches must be released before the pool is
 * destroyed.
 */
#include "cli/FormatPool.h"

#include <algorithm>
#include <utility>

namespace cli {

namespace {

// Bytes a formatted row's output holds, as allocated.
std::size_t PreparedBytes(const PreparedRow& prepared) {
    std::size_t bytes = prepared.text.capacity() +
                        prepared.epochs.capacity() * sizeof(prepared.epochs[0]) +
                        prepared.shown.capacity() * sizeof(ShownValue);
    for (const std::string& text : prepared.texts) bytes += sizeof text + text.capacity();
    for (const std::string& value : prepared.values) bytes += sizeof value + value.capacity();
    for (const ShownValue& shown : prepared.shown) bytes += shown.text.capacity();
    return bytes;
}

}  // namespace

FormatPool::FormatPool(const Writer& writer, unsigned threads, std::size_t databases)
    // A batch for each thread to format, one being written and one being filled.
    : writer_(writer),
      inFlight_(std::max(1u, threads) + 2u),
      batches_(databases, 0),
      held_(databases, 0),
      expansion_(databases, 2.0) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) threads_.emplace_back([this] { Work(); });
}

FormatPool::~FormatPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // A scan still waiting in NewBatch wakes and gets null.
        aborted_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    // The threads leave without draining the queue. What remains is released here because Release
    // uses batches_ and held_, which are declared after queue_ and would be destroyed before it.
    queue_.clear();
}

std::shared_ptr<RowBatch> FormatPool::NewBatch(std::size_t index, const DatabaseData& database,
                                               std::shared_ptr<const TableData> table) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] {
            return aborted_ || (batches_[index] < inFlight_ && held_[index] < kHeldBytes);
        });
        if (aborted_) return nullptr;
        // Counted under the lock that tested the limit, so two scans cannot both take the last
        // place. With 4 threads inFlight_ is 6, and a seventh batch waits.
        ++batches_[index];
    }
    std::shared_ptr<RowBatch> batch(new RowBatch, [this](RowBatch* done) { Release(done); });
    batch->index = index;
    batch->database = &database;
    batch->table = std::move(table);
    batch->rows.reserve(kBatchRows);
    return batch;
}

void FormatPool::Release(RowBatch* batch) {
    {
        // The mutex is not recursive: dropping a batch's last reference while holding it would
        // deadlock here.
        const std::lock_guard<std::mutex> lock(mutex_);
        --batches_[batch->index];
        held_[batch->index] -= batch->held;
    }
    delete batch;
    room_.notify_all();
}

void FormatPool::Submit(std::shared_ptr<RowBatch> batch) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // An estimate until Format measures the output: 1000 bytes of rows at the initial factor
        // of 2.0 count as 3000.
        batch->held = batch->bytes + static_cast<std::size_t>(static_cast<double>(batch->bytes) *
                                                              expansion_[batch->index]);
        held_[batch->index] += batch->held;
        queue_.push_back(std::move(batch));
    }
    work_.notify_one();
}

void FormatPool::Format(RowBatch& batch) {
    try {
        batch.prepared.resize(batch.rows.size());
        for (std::size_t i = 0; i < batch.rows.size(); ++i) {
            writer_.Prepare(*batch.database, *batch.table, batch.rows[i], batch.prepared[i]);
        }
    } catch (...) {
        // The batch still becomes kFormatted, or the writer would wait for it without end; Wait
        // throws this.
        batch.failure = std::current_exception();
    }
    std::size_t held = batch.bytes;
    for (const PreparedRow& prepared : batch.prepared) held += PreparedBytes(prepared);
    bool less = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // What it holds now replaces what it was reckoned to hold.
        held_[batch.index] = held_[batch.index] - batch.held + held;
        less = held < batch.held;
        batch.held = held;
        // 1000 bytes of rows that now hold 2500 give a factor of 1.5. A batch without bytes leaves
        // the factor alone, as it would divide by zero.
        if (batch.bytes > 0) {
            expansion_[batch.index] =
                static_cast<double>(held - batch.bytes) / static_cast<double>(batch.bytes);
        }
        // Set under the lock, so that Wait cannot miss the notification between testing the state
        // and going to sleep.
        batch.state = RowBatch::kFormatted;
    }
    formatted_.notify_all();
    if (less) room_.notify_all();
}

void FormatPool::Work() {
    for (;;) {
        std::shared_ptr<RowBatch> batch;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            batch = std::move(queue_.front());
            queue_.pop_front();
        }
        // The writer may have come to it first.
        int waiting = RowBatch::kWaiting;
        if (batch->state.compare_exchange_strong(waiting, RowBatch::kFormatting)) Format(*batch);
    }
}

void FormatPool::Wait(RowBatch& batch) {
    int waiting = RowBatch::kWaiting;
    // A batch claimed here stays in the queue until Work pops it and fails to claim it, and until
    // then that reference keeps its place taken.
    if (batch.state.compare_exchange_strong(waiting, RowBatch::kFormatting)) {
        Format(batch);
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        formatted_.wait(lock, [&] { return batch.state.load() == RowBatch::kFormatted; });
    }
    if (batch.failure) std::rethrow_exception(batch.failure);
}

void FormatPool::Abort() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
    }
    room_.notify_all();
}

}  // namespace cli
