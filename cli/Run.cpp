/*
 * Runs the scans in parallel while a single thread writes their results in order. Scan threads
 * take databases from a shared counter; the callbacks copy tables and rows into events, the rows
 * gathered in batches that the format pool prepares. The thread in Execute pops the events of one
 * database after another, each until its Done, and passes them to the writer. A failure of the
 * output travels the other way: OutputFailed sets aborted_ and stops the queue and the pool, and
 * the callbacks then answer 1 to their scans.
 */
#include "cli/Run.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "cli/Console.h"
#include "cli/Interrupt.h"

namespace cli {

namespace {

// What a database of the run may hold back for its turn to be written.
constexpr std::size_t kBufferBudget = 32u << 20;

}  // namespace

// The vectors that scan threads write to get their full size here and are not resized later, so
// each scan can use its own element without a lock. An empty facts_ is how Scan and EndDatabase
// know that no facts are wanted.
Run::Run(Plan& plan, Console& console, unsigned jobs, FactsWanted facts)
    : plan_(plan),
      console_(console),
      databases_(plan.jobs.size()),
      heldBack_(plan.jobs.size(), 0),
      found_(plan.jobs.size()),
      events_(plan.jobs.size(), kBufferBudget),
      jobs_(jobs),
      start_(std::chrono::steady_clock::now()),
      wanted_(facts),
      facts_(facts != FactsWanted::None ? plan.jobs.size() : 0) {
    for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
        const Job& job = plan.jobs[i];
        const dbsalvage_info* info = dbsalvage_get_info(job.db);
        databases_[i] =
            DatabaseData{job.path, info != nullptr ? EncodingFromHeader(info->text_encoding)
                                                   : TextEncoding::Utf8};
    }
}

// The counts are plain integers written by the scan threads, so the sum may be taken only after
// Execute has joined them.
std::uint64_t Run::hidden() const {
    std::uint64_t rows = 0;
    for (const std::uint64_t n : heldBack_) rows += n;
    return rows;
}

int Run::OnTableBegin(void* c, const dbsalvage_table* table) {
    auto& context = *static_cast<Context*>(c);
    // The last rows of the table before must enter the queue ahead of this event, or the writer
    // would put them under the new table. An answer of 1 asks the scan to stop.
    if (!context.run->HandOn(context)) return 1;
    context.table = std::make_shared<const TableData>(CopyTable(*table));
    Event event;
    event.kind = Event::Kind::TableBegin;
    event.table = context.table;
    return context.run->events_.Push(context.index, std::move(event)) ? 0 : 1;
}

int Run::OnRow(void* c, const dbsalvage_row* row) {
    auto& context = *static_cast<Context*>(c);
    Run& run = *context.run;
    // A batch is made when a row needs one, so a table without rows queues none. It keeps a share
    // of the table, which stays valid when the context moves on to the next.
    if (context.batch == nullptr) {
        context.batch =
            run.pool_->NewBatch(context.index, run.databases_[context.index], context.table);
        if (context.batch == nullptr) return 1;
    }
    RowBatch& batch = *context.batch;
    batch.rows.push_back(CopyRow(*row));
    batch.bytes += RowBytes(batch.rows.back());
    // Either limit closes the batch. The bytes are compared after the row is added, so a batch can
    // exceed kBatchBytes by part of its last row, and a single huge row still goes through.
    if (batch.rows.size() < FormatPool::kBatchRows && batch.bytes < FormatPool::kBatchBytes) {
        return 0;
    }
    return run.HandOn(context) ? 0 : 1;
}

int Run::OnTableEnd(void* c, const dbsalvage_table*, std::uint64_t rows) {
    auto& context = *static_cast<Context*>(c);
    if (!context.run->HandOn(context)) return 1;
    Event event;
    event.kind = Event::Kind::TableEnd;
    event.rows = rows;
    return context.run->events_.Push(context.index, std::move(event)) ? 0 : 1;
}

// Gives the batch to the pool before the queue: Push takes the event away, and the writing thread
// waits for the pool to prepare whatever batch it pops. With no batch begun there is nothing to
// do, and the answer is true.
bool Run::HandOn(Context& context) {
    if (context.batch == nullptr) return true;
    Event event;
    event.kind = Event::Kind::Rows;
    event.batch = std::move(context.batch);
    context.batch = nullptr;
    pool_->Submit(event.batch);
    return events_.Push(context.index, std::move(event));
}

int Run::OnProgress(void* c, const dbsalvage_progress* progress) {
    auto& context = *static_cast<Context*>(c);
    context.run->heldBack_[context.index] = progress->rows_held_back;
    // The larger of the two counts is kept, so the progress line does not show fewer rows found
    // than delivered.
    context.run->found_[context.index] = std::max(progress->rows_found, progress->rows);
    context.run->ShowProgress(context, *progress);
    // Lets a scan that is finding no rows, and so pushes nothing, learn that the run was stopped.
    return context.run->aborted_.load() ? 1 : 0;
}

// The rows are summed over all databases, while pages, table and path are those of the scan
// reporting. With 3 databases and 1 scan done the line begins "[2/3]"; a single database gets no
// such prefix.
void Run::ShowProgress(const Context& context, const dbsalvage_progress& progress) {
    const std::size_t count = plan_.jobs.size();
    std::uint64_t found = 0;
    for (const std::atomic<std::uint64_t>& n : found_) found += n.load();
    // The numbers first, the path last: a line cut to the terminal's width keeps them.
    std::string text = count > 1 ? fmt::format("[{}/{}] ", scansDone_.load() + 1, count) : "";
    text += fmt::format("{} {} found · {}/{} pages · {:.1f} s · {} · {}", found,
                        found == 1 ? "row" : "rows", progress.pages_visited, progress.pages_total,
                        Seconds(), progress.table != nullptr ? progress.table->name : "searching",
                        plan_.jobs[context.index].path);
    console_.Progress(text);
}

void Run::Scan(std::size_t index) {
    Job& job = plan_.jobs[index];
    Event done;
    done.kind = Event::Kind::Done;
    // A database not yet started is skipped, but its Done event is still pushed, because
    // WriteDatabase leaves its loop only on Done.
    if (Interrupts::Requested() || aborted_.load()) {
        done.code = DBSALVAGE_INTERRUPTED;
        events_.Push(index, std::move(done));
        return;
    }
    // The context lives on this stack frame and is used by the callbacks during dbsalvage_run. Its
    // table starts empty rather than null, so a batch made before any table_begin still has one.
    Context context{this, index, std::make_shared<const TableData>(), nullptr};
    dbsalvage_callbacks callbacks{};
    callbacks.table_begin = OnTableBegin;
    callbacks.row = OnRow;
    callbacks.table_end = OnTableEnd;
    callbacks.progress = OnProgress;
    dbsalvage_set_callbacks(job.db, &callbacks, &context);
    // Set up before the scan and finished after it, so that it spans the whole reading of the
    // database.
    std::unique_ptr<FactsGathering> gathering;
    if (!facts_.empty()) {
        gathering = std::make_unique<FactsGathering>(job.path, job.db, &Interrupts::Requested,
                                                     wanted_ == FactsWanted::Pages);
    }
    // The handle is registered just for the length of the run, so that an interrupt can reach this
    // scan and not a handle whose scan is over.
    Interrupts::Register(job.db);
    done.code = dbsalvage_run(job.db);
    Interrupts::Unregister(job.db);
    // Rows delivered before the scan stopped (interrupted, say) are written still.
    HandOn(context);
    done.message = dbsalvage_errmsg(job.db);
    if (gathering) facts_[index] = gathering->Finish();
    ++scansDone_;
    // Must be the last step: once Done is popped, the writing thread uses the handle and this
    // database's facts, so the message and the facts are stored before it.
    events_.Push(index, std::move(done));
}

void Run::Worker() {
    // The atomic step gives each index to one thread, in rising order. The database whose turn it
    // is to be written has therefore been taken before any later one.
    for (std::size_t index = next_++; index < plan_.jobs.size(); index = next_++) Scan(index);
}

// Says the notes the writer has for standard error.
void Run::ShowNotes(Writer& writer) {
    for (const std::string& note : writer.TakeNotes()) console_.Message(note);
}

// The output failed: said once, and the scans are stopped (not interrupted: the status is 1).
// A reader of standard output that went is no failure of the run: it stops quietly, as a
// command in a pipe does when the command after it has read what it wanted.
void Run::OutputFailed(Writer& writer) {
    const std::string error = writer.TakeError();
    readerGone_ = writer.ReaderGone();
    if (!error.empty() && !readerGone_) Problem(plan_, console_, error);
    // Runs on the writing thread. The flag aborted_ stops scans at their next progress report and
    // keeps new ones from starting; the two Abort calls reach threads busy with the queue or the
    // pool.
    outputFailed_ = true;
    aborted_.store(true);
    events_.Abort();
    pool_->Abort();
}

int Run::EndDatabase(std::size_t index, const Event& done, Writer& writer) {
    Job& job = plan_.jobs[index];
    int status = kExitOk;
    // The scan is over: the handle is this thread's again.
    const std::uint32_t said =
        SayWarnings(job.path, job.db, job.warningsSaid, console_, &plan_.problems);
    // Warnings said before the scan are already in warningsSaid, so only a new one changes the
    // status.
    if (said != job.warningsSaid) status = kExitUnreadable;
    job.warningsSaid = said;
    std::string outcome;
    // A scan stopped because the output failed was not interrupted by the user.
    if (done.code == DBSALVAGE_INTERRUPTED && Interrupts::Requested()) {
        outcome = "The run was interrupted: the rows found until then are shown.";
    } else if (done.code == DBSALVAGE_INTERRUPTED && outputFailed_) {
        outcome = "The output failed: the scan was stopped.";
    } else if (done.code != DBSALVAGE_OK) {
        Problem(plan_, console_, job.path + ": " + done.message);
        status = kExitUnreadable;
        outcome = "The scan failed: " + done.message;
    } else {
        ++databasesDone_;
    }
    // After an output failure nothing more is given to the writer. A scan skipped by Scan left
    // gathered false, and its facts are made here without one.
    if (!facts_.empty() && !aborted_.load()) {
        DatabaseFacts& facts = facts_[index];
        if (!facts.gathered) facts = UnscannedFacts(job.path);
        facts.outcome = outcome;
        const DatabaseData database{job.path, TextEncoding::Utf8};
        if (!writer.EndDatabase(database, facts)) {
            status = kExitUnreadable;
            OutputFailed(writer);
        }
        facts = DatabaseFacts{};  // its pages are in the output now
    }
    return status;
}

bool Run::WriteEvent(const Event& event, const DatabaseData& database, TableData& table,
                     Writer& writer) {
    switch (event.kind) {
        case Event::Kind::TableBegin:
            // The caller's table is replaced, since the rows and the end that follow are written
            // with it.
            table = *event.table;
            return writer.BeginTable(database, table);
        case Event::Kind::TableEnd:
            if (!writer.EndTable(database, table, event.rows)) return false;
            ++tablesWritten_;
            return true;
        case Event::Kind::Rows:  // written row by row by WriteDatabase
        case Event::Kind::Done:
            break;
    }
    return true;
}

// Notes are shown whether or not the write succeeded. The status is only ever set to a failure
// here, so a later success cannot hide an earlier loss.
void Run::AfterWrite(bool written, Writer& writer, int& status) {
    ShowNotes(writer);
    if (written) return;
    status = kExitUnreadable;
    if (writer.OutputFailed()) {
        OutputFailed(writer);
    } else {
        // Only this table or row is lost: said, and the run goes on with the next.
        Problem(plan_, console_, writer.TakeItemError());
    }
}

int Run::WriteDatabase(std::size_t index, Writer& writer) {
    const DatabaseData& database = databases_[index];
    TableData table;
    int status = kExitOk;
    // The table being delivered could not be written: its rows and its end are passed over.
    bool tableLost = false;
    for (;;) {
        Event event = events_.Pop(index);
        if (event.kind == Event::Kind::Done) {
            const int ended = EndDatabase(index, event, writer);
            return status != kExitOk ? status : ended;
        }
        // After a failure the remaining events are popped and dropped until Done, so EndDatabase
        // still reports on this database.
        if (aborted_.load()) continue;
        if (event.kind == Event::Kind::Rows) {
            if (tableLost) continue;
            RowBatch& batch = *event.batch;
            // The entries of prepared, one for each row at the same index, may be read only when
            // the pool has finished the batch.
            pool_->Wait(batch);
            // The flag is read again for each row because AfterWrite can set it in the middle of a
            // batch.
            for (std::size_t i = 0; i < batch.rows.size() && !aborted_.load(); ++i) {
                const bool written =
                    writer.WritePrepared(database, table, batch.rows[i], batch.prepared[i]);
                if (written) ++rowsWritten_;
                AfterWrite(written, writer, status);
            }
            continue;
        }
        // When BeginTable fails, the rows and the TableEnd are passed over and the end clears the
        // mark, so the next table is written as usual.
        if (tableLost && event.kind != Event::Kind::TableBegin) {
            if (event.kind == Event::Kind::TableEnd) tableLost = false;
            continue;
        }
        const bool written = WriteEvent(event, database, table, writer);
        if (event.kind == Event::Kind::TableBegin) tableLost = !written;
        AfterWrite(written, writer, status);
    }
}

int Run::Execute(Writer& writer) {
    const std::size_t count = plan_.jobs.size();
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(jobs_, count));
    // The pool must exist before any worker starts, as the callbacks use it. With 8 jobs and 3
    // databases there are 3 scan threads and 8 for formatting.
    pool_ = std::make_unique<FormatPool>(writer, std::max(1u, jobs_), count);
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { Worker(); });
    int status = kExitOk;
    for (std::size_t index = 0; index < count; ++index) {
        const int written = WriteDatabase(index, writer);
        if (written != kExitOk) status = written;
    }
    for (std::thread& worker : workers) worker.join();
    // An interrupt outranks every other status, and a reader that went turns even a failure into
    // success.
    if (Interrupts::Requested()) return kExitInterrupted;
    return readerGone_ ? kExitOk : status;
}

}  // namespace cli
