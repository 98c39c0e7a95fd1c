// Rows formatted ahead of the one thread that writes them in order. A scan's rows are copied,
// as its callback delivers them, into batches of one table; a small pool of threads makes each
// batch's rows into what the format writes (Writer::Prepare) while the writing thread writes the
// batches before it, so that the output is the same whatever the number of threads. A database
// has at most a fixed number of batches made and not yet written, and those hold at most about
// kHeldBytes, their rows and their output: its scan waits for the writer beyond that, so that
// what is held stays bounded whatever the number and the size of the rows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/RowData.h"
#include "cli/Writer.h"

namespace cli {

struct RowBatch {
    std::size_t index = 0;  // of the database in the run
    const DatabaseData* database = nullptr;
    std::shared_ptr<const TableData> table;
    std::vector<RowData> rows;
    std::vector<PreparedRow> prepared;  // of each row, once the batch is formatted
    std::size_t bytes = 0;              // what its rows hold (RowBytes)
    // What it is counted for against its database's kHeldBytes (changed under the pool's lock):
    // once submitted, its rows' bytes and their output as the pool reckons it; once formatted,
    // its rows' bytes and its output's.
    std::atomic<std::size_t> held{0};

    enum State { kWaiting, kFormatting, kFormatted };
    std::atomic<int> state{kWaiting};
    std::exception_ptr failure;  // what formatting it threw, thrown again to the writer
};

class FormatPool {
public:
    // Rows a batch holds at most, and their bytes: a batch is handed on when either is reached.
    static constexpr std::size_t kBatchRows = 256;
    static constexpr std::size_t kBatchBytes = 256u << 10;
    // What the batches of a database not yet written may hold, rows and output together. A
    // new batch waits below it, so that a batch more (at most kBatchBytes of rows and their
    // output) goes beyond it.
    static constexpr std::size_t kHeldBytes = 4u << 20;

    // `threads` (at least one) format for `writer`, for a run of `databases` databases.
    FormatPool(const Writer& writer, unsigned threads, std::size_t databases);
    ~FormatPool();
    FormatPool(const FormatPool&) = delete;
    FormatPool& operator=(const FormatPool&) = delete;

    // A new empty batch of database `index`, once it has fewer than BatchesInFlight() batches
    // not yet written and those hold less than kHeldBytes; null when the run was aborted while
    // it waited. The batch's place and bytes are given back when the last reference to it goes.
    std::shared_ptr<RowBatch> NewBatch(std::size_t index, const DatabaseData& database,
                                       std::shared_ptr<const TableData> table);
    // Hands a filled batch to the threads.
    void Submit(std::shared_ptr<RowBatch> batch);
    // Waits until `batch` is formatted, formatting it on this thread when no thread of the
    // pool has begun it; throws what its formatting threw.
    void Wait(RowBatch& batch);
    // Wakes every scan waiting for a batch: they get none.
    void Abort();

    std::size_t BatchesInFlight() const { return inFlight_; }

private:
    void Work();
    void Format(RowBatch& batch);
    // Gives back the place and bytes of a batch whose last reference went, and deletes it.
    void Release(RowBatch* batch);

    const Writer& writer_;
    std::size_t inFlight_;
    std::mutex mutex_;
    std::condition_variable work_;       // the threads wait on it for batches
    std::condition_variable formatted_;  // the writer waits on it for a batch
    std::condition_variable room_;       // scans wait on it for a batch's place
    std::deque<std::shared_ptr<RowBatch>> queue_;
    std::vector<std::size_t> batches_;  // of each database, its batches not yet written
    std::vector<std::size_t> held_;     // and what they hold (RowBatch::held)
    // Of each database, the bytes of output per byte of rows of the batch formatted last: what
    // a batch submitted is reckoned to hold. A line repeats each value ("values" and "row" in
    // jsonl), a blob's hex is twice its bytes and a string grown by appending holds up to twice
    // its length, so that it is far from constant.
    std::vector<double> expansion_;
    bool stopping_ = false;
    bool aborted_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace cli
