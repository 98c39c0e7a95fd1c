// The output formats: each a writer fed, in order, with the tables and rows of every database
// of a run. A writer holds at most what its format needs (the table format a screenful of rows
// for column widths), so memory does not grow with the database.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/Case.h"
#include "cli/Columns.h"
#include "cli/RowData.h"
#include "cli/RunRecord.h"
#include "cli/Values.h"

namespace cli {

// What a format makes of a row from the row, its table and its database alone, before the
// output's state is involved: the formatting a row costs, which a run does on worker threads
// ahead of the one thread that writes in order (cli/FormatPool.h). Each format fills what it
// uses and leaves the rest empty.
struct PreparedRow {
    std::string text;                 // jsonl, csv, line, html: the row's bytes as written
    std::vector<std::string> texts;   // sqlite: the provenance; table: its cells; html: the tally
    std::vector<std::string> values;  // table: the text of each value
    std::vector<ShownValue> shown;    // sqlite: each value read by its serial type
    // table, line: the value positions read as times, and in which epoch
    std::vector<std::pair<std::size_t, Epoch>> epochs;
};

class Writer {
public:
    virtual ~Writer() = default;

    // Each answers false when something could not be written; error() then says why. Most
    // often the output itself failed (a full disk, say): OutputFailed() is true and the run
    // stops. A format may instead lose only what the call was for, the table (BeginTable) or the
    // row (Row), and go on: OutputFailed() stays false, and the run reports TakeItemError() and
    // goes on with the next table or row.
    virtual bool BeginTable(const DatabaseData& db, const TableData& table) = 0;
    // A row: Prepare, then WritePrepared.
    bool Row(const DatabaseData& db, const TableData& table, const RowData& row) {
        PreparedRow prepared;
        Prepare(db, table, row, prepared);
        return WritePrepared(db, table, row, prepared);
    }
    // Fills `prepared` with what the format makes of `row` (see PreparedRow). Called on any
    // thread, several at once and ahead of the writing, so it reads nothing but its arguments
    // and what the writer was made with (its options).
    virtual void Prepare(const DatabaseData&, const TableData&, const RowData&,
                         PreparedRow&) const {}
    // Writes a row of the table last begun, which Prepare has filled `prepared` for; answers
    // as Row does.
    virtual bool WritePrepared(const DatabaseData& db, const TableData& table, const RowData& row,
                               PreparedRow& prepared) = 0;
    virtual bool EndTable(const DatabaseData& db, const TableData& table, std::uint64_t rows) = 0;
    // Completes the output (flushes, commits). Called once, also after an interrupted run and
    // after the output failed.
    virtual bool Finish() = 0;

    // What the format keeps of each database (see cli/Case.h), which the run then gathers:
    // reading every evidence file once more, for its digest, for all but the formats for a
    // terminal.
    virtual FactsWanted Facts() const { return FactsWanted::Evidence; }
    // After the last table of a database (also one the run never reached), its facts.
    virtual bool EndDatabase(const DatabaseData&, const DatabaseFacts&) { return true; }

    bool OutputFailed() const { return outputFailed_; }
    const std::string& error() const { return error_; }
    // The output is a pipe whose reader has gone (`| head`): a write failed with EPIPE.
    bool ReaderGone() const { return readerGone_; }
    // The output's first failure, kept for the record of the run; empty while it has none.
    const std::string& failure() const { return failure_; }
    // The output's failure, the first time it is asked for; empty after, so that it is said once.
    std::string TakeError();
    // Why the table or row of the last call was not written; empty after.
    std::string TakeItemError();
    // Lines an examiner needs about how the output was written (a table renamed or split, an
    // output removed), taken once each, for standard error.
    std::vector<std::string> TakeNotes();

    // What error messages call the output ("standard output" unless named).
    void SetOutputName(std::string name) { outputName_ = std::move(name); }

protected:
    // The output failed: the run stops.
    bool Fail(std::string message) {
        outputFailed_ = true;
        if (failure_.empty()) failure_ = message;
        if (error_.empty() && !errorTaken_) error_ = std::move(message);
        return false;
    }
    // Only the table or row of this call is lost; the output goes on.
    bool FailItem(std::string message) {
        itemError_ = std::move(message);
        return false;
    }
    void Note(std::string line) { notes_.push_back(std::move(line)); }
    // Fails when a write to `out` (called `name`, the output's name when empty) has failed.
    bool Check(std::FILE* out, const std::string& name = std::string());

    std::string outputName_ = "standard output";

private:
    bool outputFailed_ = false;
    bool readerGone_ = false;
    bool errorTaken_ = false;
    std::string error_;
    std::string failure_;
    std::string itemError_;
    std::vector<std::string> notes_;
};

struct WriterOptions {
    bool raw = false;  // every value as the hex of its bytes
    // csv: fields as they are, also those a spreadsheet would open as a formula (see CsvWriter)
    bool csvAsIs = false;
    // jsonl: integers beyond 2^53, which a double does not hold exactly, as strings
    bool bigIntegersAsStrings = false;
    // table and line: the columns of the terminal (0: no limit), every provenance column
    // whatever the width, and tables without rows too
    std::size_t width = 0;
    bool wide = false;
    bool showEmpty = false;
};

class OutputFiles;
class RunFile;

// jsonl: one JSON object per line: the run, the rows, each database's evidence, the run's end.
// `run` is read as the run begins and when it is finished.
std::unique_ptr<Writer> MakeJsonlWriter(std::FILE* out, WriterOptions options,
                                        const RunRecord& run);
// csv (RFC 4180) of a single table to `out`, the record of the run in `runFile` (null: none).
std::unique_ptr<Writer> MakeCsvWriter(std::FILE* out, WriterOptions options,
                                      std::unique_ptr<RunFile> runFile, const RunRecord& run);
// csv, one file per database and table in an existing directory; files are created with
// `files` (which refuses what must not be written).
std::unique_ptr<Writer> MakeCsvDirectoryWriter(const std::string& directory, OutputFiles& files,
                                               WriterOptions options,
                                               std::unique_ptr<RunFile> runFile,
                                               const RunRecord& run);
// table: a heading per table and aligned columns fitted to the terminal.
std::unique_ptr<Writer> MakeTableWriter(std::FILE* out, WriterOptions options);
// line: a heading per table, then each row one value a line, as the sqlite3 shell's line mode.
std::unique_ptr<Writer> MakeLineWriter(std::FILE* out, WriterOptions options);
// sqlite: a new database at `path`, written in one transaction; `run` is read when it is
// finished, for the output's record of the run.
std::unique_ptr<Writer> MakeSqliteWriter(const std::string& path, WriterOptions options,
                                         const RunRecord& run);
// html: one self-contained report of the run; `run` is read when it is finished.
std::unique_ptr<Writer> MakeHtmlWriter(std::FILE* out, WriterOptions options, const RunRecord& run);

}  // namespace cli
