// The events of the databases of a run (tables begun and ended, batches of rows, the end of a
// scan), made by several scanning threads and written by one thread in the order of the
// databases, so that the output is the same whatever the number of jobs. A database whose turn
// has not come yet keeps its events here; past a byte budget its scan waits, so memory stays
// bounded. The database being written waits only while its own queue holds a quarter of the
// budget, for the writer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/RowData.h"
#include "dbsalvage_stream.h"

namespace cli {

struct RowBatch;

struct Event {
    enum class Kind { TableBegin, Rows, TableEnd, Done };
    Kind kind = Kind::Done;
    std::shared_ptr<const TableData> table;  // TableBegin: the table's copy
    std::shared_ptr<RowBatch> batch;         // Rows: rows of the table begun last, in order
    std::uint64_t rows = 0;                  // TableEnd: the table's rows
    int code = DBSALVAGE_OK;                 // Done: what the run answered
    std::string message;                     // Done: its message
};

class OrderedEvents {
public:
    OrderedEvents(std::size_t databases, std::size_t byteBudget);

    // Adds an event of database `index`. Waits while the budget is spent and `index` is not
    // the database being written; answers false (dropping the event) once the run is aborted.
    // A Done event neither waits nor is dropped.
    bool Push(std::size_t index, Event event);
    // The next event of database `index`, which becomes the one being written; waits for it.
    Event Pop(std::size_t index);
    // Wakes every waiting scan and drops what is pushed from now on.
    void Abort();

private:
    static std::size_t Size(const Event& event);

    std::mutex mutex_;
    std::condition_variable ready_;  // the writing thread waits on it for events
    std::condition_variable room_;   // scans wait on it for their turn or for room
    std::vector<std::deque<Event>> queues_;
    std::vector<std::size_t> queued_;  // bytes of each queue
    std::size_t head_ = 0;
    std::size_t bytes_ = 0;
    std::size_t budget_;
    bool aborted_ = false;
    // Events of database `takenFor_` taken from its queue and not yet handed out; only the
    // writing thread touches them.
    std::deque<Event> taken_;
    std::size_t takenFor_ = 0;
};

}  // namespace cli
