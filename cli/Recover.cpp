/*
 * Runs a whole recovery: RunRecover finds and opens the databases, builds the writer for the
 * chosen format, scans, and turns what happened into an exit status and a summary. Worker threads
 * run the scans, and the library's callbacks turn what they find into events queued by database.
 * The calling thread alone takes the events out, database by database in plan order, and drives
 * the writer. The two sides meet in the event queue, a few atomics and per-database slots handed
 * over with the Done event. Handles are plain pointers, opened by MakePlan and closed by ClosePlan
 * after the writer has finished.
 */
#include "cli/Recover.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/Case.h"
#include "cli/Console.h"
#include "cli/Inputs.h"
#include "cli/Interrupt.h"
#include "cli/KeyOptions.h"
#include "cli/OrderedEvents.h"
#include "cli/OutputFiles.h"
#include "cli/Writer.h"
#include "dbsalvage_stream.h"
#include "platform/File.h"
#include "platform/System.h"

namespace cli {

namespace {

// What a database of the run may hold back for its turn to be written.
constexpr std::size_t kBufferBudget = 32u << 20;

// Holds a raw handle with no destructor behind it, so copying or dropping a Job neither duplicates
// nor closes the database; ClosePlan does the closing. The table pointers come from the handle and
// are used only while it is open.
struct Job {
    std::string path;
    dbsalvage* db = nullptr;
    std::vector<const dbsalvage_table*> tables;
    std::uint32_t warningsSaid = 0;  // of the handle's warnings, those already on standard error
};

struct Plan {
    // The order here is the order of the output: a database's position is its index in the event
    // queue, the held-back counts and the facts.
    std::vector<Job> jobs;
    std::map<std::string, int> skipped;
    // kExitUnreadable lets the run go on with what could be opened, while kExitUsage makes
    // RunRecover stop before any output is created.
    int status = kExitOk;
    std::vector<std::string> problems;  // every message said of a database, for the report
};

// Says `message` on standard error and keeps it for the report.
void Problem(Plan& plan, Console& console, const std::string& message) {
    console.Message(message);
    plan.problems.push_back(message);
}

// Needs a real root page and neither flag: a virtual table has no b-tree of its own, and a WITHOUT
// ROWID table keeps its rows in an index b-tree.
bool HasRowidTree(const dbsalvage_table& table) {
    return table.root_page > 0 &&
           (table.flags & (DBSALVAGE_TABLE_VIRTUAL | DBSALVAGE_TABLE_WITHOUT_ROWID)) == 0;
}

// A path whose status cannot be had counts as no directory, so a missing output path answers false
// here and is left for MakeOutput to create.
bool IsDirectory(const std::string& path) {
    const std::optional<platform::FileStatus> status = platform::StatusOf(path);
    return status && status->kind == platform::FileKind::Directory;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the ending. For "out.db" and ".db" it compares from position 3. Case matters:
    // "OUT.DB" does not match ".db".
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The format when none is named: from the output's name, else by where standard output goes.
std::string DefaultFormat(const std::string& output) {
    // Has to come before the name tests, since an empty output means standard output: a readable
    // table for a person at a terminal, JSON lines for a pipe or file.
    if (output.empty()) return platform::IsTerminal(stdout) ? "table" : "jsonl";
    for (const char* end : {".db", ".sqlite", ".sqlite3"}) {
        if (EndsWith(output, end)) return "sqlite";
    }
    if (EndsWith(output, ".txt")) return "table";
    if (EndsWith(output, ".html") || EndsWith(output, ".htm")) return "html";
    // A trailing slash is enough even when the directory does not exist yet, as MakeOutput makes
    // it. A path without the slash has to be an existing directory to be taken for csv; otherwise
    // it falls through to jsonl.
    if (EndsWith(output, ".csv") || EndsWith(output, "/") || IsDirectory(output)) {
        return "csv";
    }
    return "jsonl";
}

// Opens every database and settles which of its tables are recovered. Named tables must exist
// in a database named on the command line; one found under a directory that has none of them is
// passed over.
Plan MakePlan(const RecoverOptions& options, const Inputs& inputs, Console& console) {
    Plan plan;
    plan.skipped = inputs.skipped;
    for (const InputError& error : inputs.errors) {
        Problem(plan, console, error.path + ": " + error.reason);
        plan.status = kExitUnreadable;
    }
    // Tracks across all databases which names turned up somewhere, so that a name missing from one
    // directory file but present in another is not reported as unknown.
    std::map<std::string, bool> nameFound;
    for (const std::string& name : options.tables) nameFound[name] = false;

    for (const InputDatabase& input : inputs.databases) {
        dbsalvage* db = OpenDatabase(input.path, options.wal, options.journal, options.cipher);
        // A failed open can still answer a handle, which carries the reason. The message is
        // therefore built before the handle is closed, and a null handle is told as lack of
        // memory.
        if (db == nullptr || dbsalvage_errcode(db) != DBSALVAGE_OK) {
            Problem(plan, console,
                    input.path + ": " + (db != nullptr ? dbsalvage_errmsg(db) : "out of memory"));
            dbsalvage_close(db);
            plan.status = kExitUnreadable;
            // One unreadable database does not end the run: the others are still planned, and the
            // status remembers the failure.
            continue;
        }
        ReportCipher(input.path, db, options.cipher, options.quiet, console);
        // Says the warnings raised by opening and keeps the position reached, from which Execute
        // goes on after the scan, so none of them is said twice.
        Job job{input.path, db, {}, SayWarnings(input.path, db, 0, console, &plan.problems)};
        // What could not be read of a database named makes the run's status 1, after it has
        // recovered what could be.
        if (job.warningsSaid != 0) plan.status = kExitUnreadable;
        if (options.tables.empty()) {
            for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
                const dbsalvage_table* table = dbsalvage_table_at(db, i);
                // The extended recovery reads a WITHOUT ROWID table's index b-tree too; the
                // host's scan reads table b-trees only.
                const bool keyed = (table->flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0 &&
                                   (table->flags & DBSALVAGE_TABLE_VIRTUAL) == 0 &&
                                   table->root_page > 0;
                // An extended run takes both kinds of table, a faithful one just the rowid tables.
                // An ordinary table with root page 0 matches no branch and is left out without
                // being counted.
                if (HasRowidTree(*table) || (keyed && !options.faithful)) {
                    job.tables.push_back(table);
                } else if ((table->flags & DBSALVAGE_TABLE_VIRTUAL) != 0) {
                    ++plan.skipped["virtual tables"];
                } else if ((table->flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0) {
                    ++plan.skipped["WITHOUT ROWID tables (the faithful scan reads none)"];
                }
            }
        } else {
            for (const std::string& name : options.tables) {
                const dbsalvage_table* table = dbsalvage_find_table(db, name.c_str());
                if (table != nullptr) {
                    job.tables.push_back(table);
                    nameFound[name] = true;
                } else if (input.named) {
                    // Goes to the console without being kept in the problems, because the usage
                    // status ends the run before a record could show it. The loop still goes on,
                    // so further missing names are told in the same run.
                    console.Message(input.path + ": no table named " + name + " in the schema");
                    plan.status = kExitUsage;
                }
            }
            // The handle is not yet in the plan at this point, so ClosePlan would not reach it and
            // it has to be closed here. A database named on the command line does not come this
            // way; its missing table is a usage error.
            if (job.tables.empty() && !input.named) {
                ++plan.skipped["databases without the named tables"];
                dbsalvage_close(db);
                continue;
            }
        }
        // Named tables are asked for; otherwise the library's own choice stands, which also
        // brings the tables the extended recovery finds dropped and the rows that fit none.
        if (!options.tables.empty()) {
            for (const dbsalvage_table* table : job.tables) dbsalvage_add_table(db, table->name);
        }
        // The options must be on the handle before the scan starts. Freelist and extended are
        // stored the other way round from the command line's switches: noFreelist true gives 0,
        // and faithful true gives 0.
        dbsalvage_set_option(db, DBSALVAGE_OPTION_RESTRICTED, options.restricted ? 1 : 0);
        dbsalvage_set_option(db, DBSALVAGE_OPTION_FREELIST, options.noFreelist ? 0 : 1);
        dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, options.faithful ? 0 : 1);
        dbsalvage_set_option(db, DBSALVAGE_OPTION_LIVE_COPIES, options.liveCopies ? 1 : 0);
        dbsalvage_set_option(db, DBSALVAGE_OPTION_CERTAINTY, options.certainty);
        // From here on the plan is responsible for the handle, and ClosePlan closes it.
        plan.jobs.push_back(std::move(job));
    }
    for (const auto& [name, found] : nameFound) {
        // Catches names that no directory file had while another name did match. With tables a and
        // b asked for and only a present, the database is kept for a, and b is reported here. If
        // nothing matched at all, the plan is empty and the skipped count tells it. Once the
        // status is a usage error no further name is said.
        if (!found && !plan.jobs.empty() && plan.status != kExitUsage) {
            console.Message("no table named " + name + " in any database");
            plan.status = kExitUsage;
        }
    }
    return plan;
}

void ClosePlan(Plan& plan) {
    // RunRecover calls this on each way out after MakePlan. At the end of a run it must follow the
    // joining of the scans and the writer's last call, as both use data of the open handles.
    for (Job& job : plan.jobs) {
        dbsalvage_close(job.db);
        job.db = nullptr;
    }
}

// The writer for the format and output; null with a message when the output is refused.
std::unique_ptr<Writer> MakeOutput(const RecoverOptions& options, const std::string& format,
                                   std::size_t tableCount, OutputFiles& files, std::FILE** stream,
                                   const RunRecord& record, std::string* error) {
    // The sqlite and csv directory branches return without touching *stream. It then stays null,
    // and RunRecover knows there is no file of its own to close.
    const WriterOptions writerOptions{options.raw, options.csvAsIs};
    if (format == "sqlite") {
        if (options.output.empty()) {
            *error = "the sqlite format writes a new database: name it with --output";
            return nullptr;
        }
        if (!files.PrepareDatabase(options.output, error)) return nullptr;
        std::unique_ptr<Writer> writer = MakeSqliteWriter(options.output, writerOptions, record);
        // The maker answers a writer even when it could not set up the database, so its error has
        // to be looked at before the writer is handed on.
        if (!writer->error().empty()) {
            *error = writer->error();
            return nullptr;
        }
        return writer;
    }
    // csv to a file named *.csv holds one table; any other csv output is a directory.
    const bool outputIsDirectory = IsDirectory(options.output);
    // An existing directory that happens to be called "x.csv" is still treated as a directory,
    // which is why the name alone does not decide.
    const bool csvFile = format == "csv" && EndsWith(options.output, ".csv") && !outputIsDirectory;
    // Refused before the file is created, so a run that cannot be written leaves no empty output
    // behind.
    if (csvFile && tableCount > 1) {
        *error = fmt::format(
            "{} tables would be recovered, and a csv file holds one: name the table with "
            "--table, or give --output DIR for a file per table",
            tableCount);
        return nullptr;
    }
    if (format == "csv" && !options.output.empty() && !csvFile) {
        const std::optional<platform::FileStatus> status = platform::StatusOf(options.output);
        // No status is taken to mean that nothing is there, so the directory is made. If it cannot
        // be made, errno is read at once, before another call can change it.
        if (!status) {
            if (!platform::MakeDirectory(options.output)) {
                *error = options.output + ": " + std::strerror(errno);
                return nullptr;
            }
        } else if (status->kind != platform::FileKind::Directory) {
            *error = options.output + ": csv output goes to a directory, a file per table";
            return nullptr;
        }
        return MakeCsvDirectoryWriter(options.output, files, writerOptions);
    }
    // Only standard output can still get here with more than one table: a csv file with several
    // was refused above, and a directory has already returned.
    if (format == "csv" && tableCount > 1) {
        *error = fmt::format(
            "{} tables would be recovered, and csv holds one: name the table with --table, or "
            "give --output DIR for a file per table",
            tableCount);
        return nullptr;
    }
    // Only a terminal is refused; html sent to a pipe or redirected to a file goes through.
    if (format == "html" && options.output.empty() && platform::IsTerminal(stdout)) {
        *error = "the html report is a file: name it with --output";
        return nullptr;
    }
    if (options.output.empty()) {
        // Asked before *stream is set, so a refusal leaves nothing for the caller to write to or
        // close.
        if (std::optional<std::string> refusal = files.StandardOutputRefusal()) {
            *error = *refusal;
            return nullptr;
        }
        *stream = stdout;
    } else {
        *stream = files.Create(options.output, error);
        if (*stream == nullptr) return nullptr;
    }
    std::unique_ptr<Writer> writer;
    if (format == "csv") {
        writer = MakeCsvWriter(*stream, writerOptions);
    } else if (format == "table") {
        writer = MakeTableWriter(*stream, writerOptions);
    } else if (format == "html") {
        writer = MakeHtmlWriter(*stream, writerOptions, record);
    } else {
        writer = MakeJsonlWriter(*stream, writerOptions);
    }
    if (!options.output.empty()) writer->SetOutputName(options.output);
    return writer;
}

// The scans of a run and what they report, shared by the scanning threads.
class Run {
public:
    // The per-database vectors get their full size here and do not grow later, so scanning threads
    // can write their own elements without a lock. An empty facts_ doubles as the sign that the
    // writer wants no facts.
    Run(Plan& plan, Console& console, unsigned jobs, bool facts)
        : plan_(plan),
          console_(console),
          heldBack_(plan.jobs.size(), 0),
          events_(plan.jobs.size(), kBufferBudget),
          jobs_(jobs),
          start_(std::chrono::steady_clock::now()),
          facts_(facts ? plan.jobs.size() : 0) {}

    // Scans every database and writes its rows in order. Answers the exit status.
    int Execute(Writer& writer);

    // Counts rows the writer accepted, not rows the scans found; the two differ when a row or
    // table is lost or the output fails.
    std::uint64_t rows() const { return rowsWritten_; }
    // Rows found but left out: below the certainty shown. Read once the run has ended.
    std::uint64_t hidden() const {
        std::uint64_t rows = 0;
        for (const std::uint64_t n : heldBack_) rows += n;
        return rows;
    }
    std::uint64_t tables() const { return tablesWritten_; }
    std::size_t databases() const { return databasesDone_; }
    bool outputFailed() const { return outputFailed_; }
    // Counts from the making of the Run, so the opening of the databases is not in it; the
    // record's own time, taken in RunRecover, includes that.
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    // What a callback gets back through its void pointer. It lives on the stack of Scan, which is
    // enough because dbsalvage_run returns before Scan does.
    struct Context {
        Run* run;
        std::size_t index;
    };

    void Scan(std::size_t index);
    void Worker();
    void ShowNotes(Writer& writer);
    void OutputFailed(Writer& writer);
    void ShowProgress(const Context& context, const dbsalvage_progress& progress);

    // Static because the library takes plain function pointers. They run on scanning threads and
    // answer 0 to go on or 1 to stop the scan.
    static int OnTableBegin(void* c, const dbsalvage_table* table);
    static int OnRow(void* c, const dbsalvage_row* row);
    static int OnTableEnd(void* c, const dbsalvage_table* table, std::uint64_t rows);
    static int OnProgress(void* c, const dbsalvage_progress* progress);

    Plan& plan_;
    Console& console_;
    // Of each database, the rows its scan left out for their certainty: written by its scan's
    // progress reports, read after the scans have ended.
    std::vector<std::uint64_t> heldBack_;
    OrderedEvents events_;
    unsigned jobs_;
    std::chrono::steady_clock::time_point start_;
    // The next database to be scanned, shared by the workers.
    std::atomic<std::size_t> next_{0};
    // Set by the writing thread when the output has failed. Scans check it before they start and
    // at each progress report.
    std::atomic<bool> aborted_{false};
    // Rows found by all scans together, raised by many threads and shown in the progress line
    // only.
    std::atomic<std::uint64_t> rowsFound_{0};
    std::atomic<std::size_t> scansDone_{0};
    // This and the next counters are plain integers because only the thread in Execute changes
    // them, and RunRecover reads them after it has returned.
    std::uint64_t rowsWritten_ = 0;
    std::uint64_t tablesWritten_ = 0;
    std::size_t databasesDone_ = 0;
    bool outputFailed_ = false;  // the writer failed: the scans were stopped for it
    // The facts of each database, when the writer shows them: written by its scan before its
    // Done event, read by the writing thread after it.
    std::vector<DatabaseFacts> facts_;
};

int Run::OnTableBegin(void* c, const dbsalvage_table* table) {
    auto& context = *static_cast<Context*>(c);
    Event event;
    event.kind = Event::Kind::TableBegin;
    // Passes the library's pointer on without copying. The writing thread makes its copy when it
    // takes the event, while the handle is still open.
    event.table = table;
    return context.run->events_.Push(context.index, std::move(event)) ? 0 : 1;
}

int Run::OnRow(void* c, const dbsalvage_row* row) {
    auto& context = *static_cast<Context*>(c);
    Event event;
    event.kind = Event::Kind::Row;
    // Copied here on the scanning thread, so the queued event does not depend on the library's row
    // once the callback has returned.
    event.row = CopyRow(*row);
    ++context.run->rowsFound_;
    return context.run->events_.Push(context.index, std::move(event)) ? 0 : 1;
}

int Run::OnTableEnd(void* c, const dbsalvage_table* table, std::uint64_t rows) {
    auto& context = *static_cast<Context*>(c);
    Event event;
    event.kind = Event::Kind::TableEnd;
    event.table = table;
    event.rows = rows;
    return context.run->events_.Push(context.index, std::move(event)) ? 0 : 1;
}

int Run::OnProgress(void* c, const dbsalvage_progress* progress) {
    auto& context = *static_cast<Context*>(c);
    // Assigned, not added: the report carries the scan's running total, so the last one gives the
    // final figure. Only this database's scan writes this element.
    context.run->heldBack_[context.index] = progress->rows_held_back;
    context.run->ShowProgress(context, *progress);
    return context.run->aborted_.load() ? 1 : 0;
}

void Run::ShowProgress(const Context& context, const dbsalvage_progress& progress) {
    const std::size_t count = plan_.jobs.size();
    // The number is that of finished scans plus one: with one of three done it reads "[2/3]".
    // Scans running side by side show the same number, and the path tells them apart. The prefix
    // is left out for a single database.
    std::string text = count > 1 ? fmt::format("[{}/{}] ", scansDone_.load() + 1, count) : "";
    text += fmt::format("{} · {} {}/{} pages · {} rows · {:.1f} s", plan_.jobs[context.index].path,
                        progress.table != nullptr ? progress.table->name : "searching",
                        progress.pages_visited, progress.pages_total, rowsFound_.load(), Seconds());
    console_.Progress(text);
}

void Run::Scan(std::size_t index) {
    Job& job = plan_.jobs[index];
    Event done;
    done.kind = Event::Kind::Done;
    // Even a scan that does not start must push Done, because Execute leaves a database's loop on
    // that event alone.
    if (Interrupts::Requested() || aborted_.load()) {
        done.code = DBSALVAGE_INTERRUPTED;
        events_.Push(index, std::move(done));
        return;
    }
    Context context{this, index};
    dbsalvage_callbacks callbacks{};
    callbacks.table_begin = OnTableBegin;
    callbacks.row = OnRow;
    callbacks.table_end = OnTableEnd;
    callbacks.progress = OnProgress;
    dbsalvage_set_callbacks(job.db, &callbacks, &context);
    std::unique_ptr<FactsGathering> gathering;
    if (!facts_.empty()) {
        gathering = std::make_unique<FactsGathering>(job.path, job.db, &Interrupts::Requested);
    }
    // The handle is known to Interrupts just for the length of the scan, so that a request to stop
    // can reach it while it runs and not after it is handed back.
    Interrupts::Register(job.db);
    done.code = dbsalvage_run(job.db);
    Interrupts::Unregister(job.db);
    // Taken before Done is pushed, since the writing thread uses the handle from then on.
    done.message = dbsalvage_errmsg(job.db);
    if (gathering) facts_[index] = gathering->Finish();
    ++scansDone_;
    events_.Push(index, std::move(done));
}

void Run::Worker() {
    // The atomic increment gives each index to one worker. With three databases and two workers,
    // they take 0 and 1, whichever ends first takes 2, and the next numbers drawn, 3 and 4, end
    // both loops.
    for (std::size_t index = next_++; index < plan_.jobs.size(); index = next_++) Scan(index);
}

// Says the notes the writer has for standard error.
void Run::ShowNotes(Writer& writer) {
    for (const std::string& note : writer.TakeNotes()) console_.Message(note);
}

// The output failed: said once, and the scans are stopped (not interrupted: the status is 1).
void Run::OutputFailed(Writer& writer) {
    // The error is taken out of the writer, so the later check in RunRecover finds it gone and
    // does not say it again.
    const std::string error = writer.TakeError();
    if (!error.empty()) Problem(plan_, console_, error);
    outputFailed_ = true;
    // The flag goes up before the queue is aborted, so a worker released from a scan finds it set
    // and does not start on the next database.
    aborted_.store(true);
    events_.Abort();
}

int Run::Execute(Writer& writer) {
    const std::size_t count = plan_.jobs.size();
    // No more threads than databases: 8 jobs for 3 databases start 3, and RunRecover gives the
    // spare ones to the scans themselves. With no databases neither a thread nor the loop below
    // runs.
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(jobs_, count));
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { Worker(); });

    int status = kExitOk;
    // Goes through the databases in plan order whatever order the scans finish in; a later one's
    // events wait in the queue until its turn, which keeps the output's order the same from run to
    // run.
    for (std::size_t index = 0; index < count; ++index) {
        Job& job = plan_.jobs[index];
        const DatabaseData database{job.path,
                                    EncodingFromHeader(dbsalvage_get_info(job.db)->text_encoding)};
        TableData table;
        // The table being delivered could not be written: its rows and its end are passed over.
        bool tableLost = false;
        for (;;) {
            Event event = events_.Pop(index);
            if (event.kind == Event::Kind::Done) {
                // The scan is over: the handle is this thread's again.
                const std::uint32_t said =
                    SayWarnings(job.path, job.db, job.warningsSaid, console_, &plan_.problems);
                // A higher position means the scan raised warnings of its own, which makes the
                // status 1 although the rows are still written.
                if (said != job.warningsSaid) status = kExitUnreadable;
                job.warningsSaid = said;
                std::string outcome;
                // A scan stopped because the output failed was not interrupted by the user.
                if (event.code == DBSALVAGE_INTERRUPTED && Interrupts::Requested()) {
                    // The status is left alone here; the check after the join answers
                    // kExitInterrupted for the whole run.
                    outcome = "The run was interrupted: the rows found until then are shown.";
                } else if (event.code == DBSALVAGE_INTERRUPTED && outputFailed_) {
                    outcome = "The output failed: the scan was stopped.";
                } else if (event.code != DBSALVAGE_OK) {
                    Problem(plan_, console_, job.path + ": " + event.message);
                    status = kExitUnreadable;
                    outcome = "The scan failed: " + event.message;
                } else {
                    // Only scans that ended without an error code count, so the summary's number
                    // of databases can be below the number planned.
                    ++databasesDone_;
                }
                // After a failed output the writer gets nothing more, so the facts are dropped.
                if (!facts_.empty() && !aborted_.load()) {
                    DatabaseFacts& facts = facts_[index];
                    if (!facts.gathered) facts = UnscannedFacts(job.path);
                    facts.outcome = outcome;
                    if (!writer.EndDatabase(database, facts)) {
                        status = kExitUnreadable;
                        OutputFailed(writer);
                    }
                    facts = DatabaseFacts{};  // its pages are in the output now
                }
                break;
            }
            // Events still queued after the output failed are taken and thrown away until Done
            // comes, so the warnings and the outcome of the scan are still dealt with.
            if (aborted_.load()) continue;
            // A new table's start is let through because it sets tableLost afresh; otherwise the
            // rows of a table that has no beginning in the output would be written.
            if (tableLost && event.kind != Event::Kind::TableBegin) {
                if (event.kind == Event::Kind::TableEnd) tableLost = false;
                continue;
            }
            bool written = true;
            switch (event.kind) {
                case Event::Kind::TableBegin:
                    // The copy serves the rows and the end that follow, so the writer sees the
                    // same table data throughout.
                    table = CopyTable(*event.table);
                    written = writer.BeginTable(database, table);
                    tableLost = !written;
                    break;
                case Event::Kind::Row:
                    written = writer.Row(database, table, event.row);
                    if (written) ++rowsWritten_;
                    break;
                case Event::Kind::TableEnd:
                    // The number passed on is the scan's own count, which can be higher than the
                    // rows written if the writer refused some.
                    written = writer.EndTable(database, table, event.rows);
                    if (written) ++tablesWritten_;
                    break;
                // Handled before the switch and listed to keep the cases complete.
                case Event::Kind::Done:
                    break;
            }
            ShowNotes(writer);
            if (written) continue;
            status = kExitUnreadable;
            // Separates two kinds of failure: a broken output ends all scans, while a refused
            // table or row costs just itself. Both leave the status at 1.
            if (writer.OutputFailed()) {
                OutputFailed(writer);
            } else {
                // Only this table or row is lost: said, and the run goes on with the next.
                Problem(plan_, console_, writer.TakeItemError());
            }
        }
    }
    // Must come before the return, as the workers use this object's members and a thread still
    // joinable when destroyed would end the program.
    for (std::thread& worker : workers) worker.join();
    // An interrupt outranks the other statuses, even when a database also failed.
    if (Interrupts::Requested()) return kExitInterrupted;
    return status;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
    // Zero takes the plural: "0 rows", "1 row", "2 rows".
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// What the summary says of the rows --certainty left out.
std::string HiddenRows(std::uint64_t n) {
    return fmt::format("{} below the certainty shown; --certainty possible shows them",
                       Plural(n, "row", "rows"));
}

// The rows shown at a DBSALVAGE_CERTAINTY_*, as the report's case header names them.
std::string CertaintyShown(int certainty) {
    switch (certainty) {
        case DBSALVAGE_CERTAINTY_CERTAIN:
            return "certain";
        case DBSALVAGE_CERTAINTY_PROBABLE:
            return "probable (certain and probable rows)";
        default:
            return "possible (every row)";
    }
}

}  // namespace

std::uint32_t SayWarnings(const std::string& path, const dbsalvage* db, std::uint32_t from,
                          Console& console, std::vector<std::string>* problems) {
    // The position answered serves as the next call's `from`. With 2 said on opening and 5 present
    // after the scan, it says those at 2, 3 and 4 and answers 5; called again with 5 it says
    // nothing. The larger of the two is answered, so the position cannot go back.
    const std::uint32_t count = dbsalvage_warning_count(db);
    for (std::uint32_t i = from; i < count; ++i) {
        const std::string message = path + ": " + dbsalvage_warning_at(db, i);
        console.Message(message);
        if (problems != nullptr) problems->push_back(message);
    }
    return std::max(from, count);
}

dbsalvage* OpenDatabase(const std::string& path, const std::optional<std::string>& wal,
                        const std::optional<std::string>& journal, const dbsalvage_cipher* cipher) {
    // An option not set becomes a null pointer and an empty one stays an empty string, so the two
    // remain distinct for the library.
    return dbsalvage_open_with_cipher(path.c_str(), wal ? wal->c_str() : nullptr,
                                      journal ? journal->c_str() : nullptr, cipher);
}

// The run as the html report's case header shows it: the version, the command line, and every
// option as the run took it.
RunRecord StartRecord(const RecoverOptions& options, const std::string& format, unsigned jobs) {
    // Holds what is known before the scan. RunRecover adds the time, the status and the problems
    // after Execute and before the writer's Finish.
    RunRecord record;
    record.version = dbsalvage_version();
    record.commandLine = options.commandLine;
    record.started = std::chrono::system_clock::now();
    const auto yes = [](bool value) { return std::string(value ? "yes" : "no"); };
    std::string tables;
    for (const std::string& table : options.tables) tables += (tables.empty() ? "" : ", ") + table;
    const auto side = [](const std::optional<std::string>& path, const char* beside) {
        if (!path) return std::string("the file beside each database (") + beside + ")";
        return path->empty() ? std::string("none") : *path;
    };
    // Written as the run takes them, with defaults spelled out, so "freelist" says yes when
    // noFreelist is false. Of the key just its presence is recorded.
    record.options = {
        {"format", format},
        {"output", options.output.empty() ? "standard output" : options.output},
        {"tables", tables.empty() ? "every table with a b-tree of table rows" : tables},
        {"recovery",
         options.faithful ? "faithful (exactly the host interface's rows)" : "extended"},
        {"freelist", yes(!options.noFreelist)},
        {"restricted scan", yes(options.restricted)},
        {"live copies included", yes(options.liveCopies)},
        {"certainty shown", options.faithful ? std::string("every row (the faithful scan)")
                                             : CertaintyShown(options.certainty)},
        {"raw values", yes(options.raw)},
        {"jobs", std::to_string(jobs)},
        {"write-ahead log", side(options.wal, "-wal")},
        {"rollback journal", side(options.journal, "-journal")},
        {"decryption key", options.cipher != nullptr ? "given (not shown)" : "none"},
    };
    return record;
}

int RunRecover(const RecoverOptions& options) {
    const auto began = std::chrono::steady_clock::now();
    // The progress line needs a terminal on standard error and is off with quiet; messages do not
    // depend on this.
    Console console(platform::IsTerminal(stderr) && !options.quiet);
    const Inputs inputs = FindInputs(options.databases);
    // True for one path typed that is itself a database, not a directory holding one. An empty
    // result passes too, so a file that could not be read gets its own error from MakePlan instead
    // of a complaint about the options.
    const bool oneFile = options.databases.size() == 1 && inputs.databases.size() <= 1 &&
                         (inputs.databases.empty() || inputs.databases[0].named);
    if ((options.wal || options.journal) && !oneFile) {
        console.Message("--wal and --journal belong to a single database file: name just one");
        return kExitUsage;
    }
    Plan plan = MakePlan(options, inputs, console);
    // Only a usage error stops here; with kExitUnreadable the databases that did open are still
    // recovered. The handles opened so far have to be closed first.
    if (plan.status == kExitUsage) {
        ClosePlan(plan);
        return kExitUsage;
    }

    const std::string format =
        options.format.empty() ? DefaultFormat(options.output) : options.format;
    OutputFiles files(options.force);
    std::size_t tableCount = 0;
    // The inputs are made known to the same object that later creates the output, so this has to
    // be done before MakeOutput is called.
    for (const std::string& path : options.databases) files.AddEvidence(path);
    for (const auto& side : {options.wal, options.journal}) {
        // An empty path means that no such file is read, so there is nothing to add.
        if (side && !side->empty()) files.AddEvidence(*side);
    }
    for (const Job& job : plan.jobs) {
        files.AddEvidence(job.path);
        // Added up over all databases: two with one table each make 2, which a single csv file
        // cannot hold.
        tableCount += job.tables.size();
    }
    // The standard lets hardware_concurrency answer 0 when it does not know, so at least one is
    // assumed.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned jobs = options.jobs == 0 ? cores : options.jobs;
    RunRecord record = StartRecord(options, format, jobs);
    std::FILE* stream = nullptr;
    std::string error;
    std::unique_ptr<Writer> writer =
        MakeOutput(options, format, tableCount, files, &stream, record, &error);
    if (writer == nullptr) {
        console.Message(error);
        ClosePlan(plan);
        return kExitUsage;
    }

    // Fewer databases than jobs: the jobs left over search each database's page images.
    if (!plan.jobs.empty() && plan.jobs.size() < jobs) {
        // Whole division keeps the total within the jobs asked for: 8 jobs for 3 databases give 2
        // threads each, 6 in all. One database with 200 jobs is held to 64. The test for an empty
        // plan also guards this division by zero.
        const auto threads = std::min<std::size_t>(64, jobs / plan.jobs.size());
        for (const Job& job : plan.jobs) {
            dbsalvage_set_option(job.db, DBSALVAGE_OPTION_THREADS,
                                 static_cast<std::int64_t>(threads));
        }
    }
    Run run(plan, console, jobs, writer->WantsFacts());
    int status = run.Execute(*writer);
    // Brings in failures from opening only when the scans went well, so an interrupted run keeps
    // its 130.
    if (plan.status != kExitOk && status == kExitOk) status = plan.status;
    record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    record.interrupted = status == kExitInterrupted;
    record.status = status;
    record.problems = plan.problems;
    // The record has to be complete before Finish, the writer's last chance to put it in the
    // output.
    if (run.hidden() > 0) record.problems.push_back(HiddenRows(run.hidden()));
    for (const auto& [reason, n] : plan.skipped) {
        record.problems.push_back(fmt::format("skipped {} {}", n, reason));
    }
    bool finished = writer->Finish();
    // The order of these tests matters: fclose comes before `finished`, so the file is closed even
    // when Finish failed, and its error is said only when Finish had succeeded. Closing can fail
    // because buffered data is written out then. Standard output is left open.
    if (stream != nullptr && stream != stdout && std::fclose(stream) != 0 && finished) {
        console.Message(options.output + ": " + std::strerror(errno));
        finished = false;
    }
    if (!finished) {
        // Said once: a failure the run already reported is not repeated.
        const std::string failure = writer->TakeError();
        if (!failure.empty()) console.Message(failure);
        // Raises a clean status only; an earlier failure or an interrupt stays as it is.
        if (status == kExitOk) status = kExitUnreadable;
    }
    for (const std::string& note : writer->TakeNotes()) console.Message(note);
    ClosePlan(plan);
    // Clears the progress line so that the summary does not land on top of it.
    console.ClearProgress();

    if (!options.quiet) {
        std::string summary =
            fmt::format("{}, {}, {} in {:.2f} s", Plural(run.databases(), "database", "databases"),
                        Plural(run.tables(), "table", "tables"), Plural(run.rows(), "row", "rows"),
                        run.Seconds());
        // The interrupt is tested first, so a run that was both interrupted and left with a failed
        // output is described as interrupted, in line with its status.
        if (status == kExitInterrupted) {
            summary = "interrupted; the output holds " + summary;
        } else if (run.outputFailed() || !finished) {
            summary = "the output failed: " + summary;
        }
        console.Message(summary);
        std::string skipped;
        for (const auto& [reason, n] : plan.skipped) {
            // The first reason gets the word "skipped" and the others a comma, in the map's
            // alphabetical order, as in "skipped 1 databases without the named tables, 2 virtual
            // tables".
            skipped += (skipped.empty() ? "skipped " : ", ") + fmt::format("{} {}", n, reason);
        }
        if (!skipped.empty()) console.Message(skipped);
        if (run.hidden() > 0) console.Message(HiddenRows(run.hidden()));
    }
    return status;
}

}  // namespace cli
