// The scans of a recovery run: each database scanned on a thread of its own, `jobs` at a time,
// its events (tables, rows, the end of its scan) written in the order of the databases by the
// calling thread, so that the output is the same whatever the number of jobs; its rows are
// formatted, in batches, by `jobs` threads ahead of the writing (cli/FormatPool.h); the progress
// line, which counts the rows as the scans find them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "cli/Case.h"
#include "cli/FormatPool.h"
#include "cli/OrderedEvents.h"
#include "cli/Plan.h"
#include "cli/Writer.h"

namespace cli {

class Console;

class Run {
public:
    Run(Plan& plan, Console& console, unsigned jobs, FactsWanted facts);

    // Scans every database and writes its rows in order. Answers the exit status.
    int Execute(Writer& writer);

    std::uint64_t rows() const { return rowsWritten_; }
    // Rows found but left out: below the certainty shown. Read once the run has ended.
    std::uint64_t hidden() const;
    std::uint64_t tables() const { return tablesWritten_; }
    std::size_t databases() const { return databasesDone_; }
    bool outputFailed() const { return outputFailed_; }
    // The output was standard output, and its reader went (`| head`): the run stopped quietly.
    bool readerGone() const { return readerGone_; }
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    struct Context {
        Run* run;
        std::size_t index;
        std::shared_ptr<const TableData> table;  // the table being delivered
        std::shared_ptr<RowBatch> batch;         // its rows not yet handed on
    };

    void Scan(std::size_t index);
    void Worker();
    void ShowNotes(Writer& writer);
    void OutputFailed(Writer& writer);
    void ShowProgress(const Context& context, const dbsalvage_progress& progress);
    // Writes the events of database `index` until its scan is done; answers the status it
    // gives the run.
    int WriteDatabase(std::size_t index, Writer& writer);
    int EndDatabase(std::size_t index, const Event& done, Writer& writer);
    bool WriteEvent(const Event& event, const DatabaseData& database, TableData& table,
                    Writer& writer);
    // What follows a write: the writer's notes said; a failure said, and the run stopped when
    // the output failed.
    void AfterWrite(bool written, Writer& writer, int& status);
    // Hands the batch being filled to the pool and to the writer; false once the run stopped.
    bool HandOn(Context& context);

    static int OnTableBegin(void* c, const dbsalvage_table* table);
    static int OnRow(void* c, const dbsalvage_row* row);
    static int OnTableEnd(void* c, const dbsalvage_table* table, std::uint64_t rows);
    static int OnProgress(void* c, const dbsalvage_progress* progress);

    Plan& plan_;
    Console& console_;
    // Of each database, what its rows are written with.
    std::vector<DatabaseData> databases_;
    // Made by Execute; before events_, which holds its batches, so that it is ended after it.
    std::unique_ptr<FormatPool> pool_;
    // Of each database, the rows its scan left out for their certainty and those it found so
    // far: written by its scan's progress reports, read after the scans have ended (and by
    // the progress line, which may be a report late).
    std::vector<std::uint64_t> heldBack_;
    std::vector<std::atomic<std::uint64_t>> found_;
    OrderedEvents events_;
    unsigned jobs_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> aborted_{false};
    std::atomic<std::size_t> scansDone_{0};
    std::uint64_t rowsWritten_ = 0;
    std::uint64_t tablesWritten_ = 0;
    std::size_t databasesDone_ = 0;
    bool outputFailed_ = false;  // the writer failed: the scans were stopped for it
    bool readerGone_ = false;
    FactsWanted wanted_;
    // The facts of each database, when the writer keeps them: written by its scan before its
    // Done event, read by the writing thread after it.
    std::vector<DatabaseFacts> facts_;
};

}  // namespace cli
