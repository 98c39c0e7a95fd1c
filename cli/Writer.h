// The output formats: each a writer fed, in order, with the tables and rows of every database
// of a run. A writer holds at most what its format needs (the table format a screenful of rows
// for column widths), so memory does not grow with the database.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/RowData.h"

namespace cli {

struct DatabaseFacts;
struct RunRecord;

class Writer {
public:
    virtual ~Writer() = default;

    // Each answers false when something could not be written; error() then says why. Most
    // often the output itself failed (a full disk, say): OutputFailed() is true and the run
    // stops. A format may instead lose only what the call was for, the table (BeginTable) or the
    // row (Row), and go on: OutputFailed() stays false, and the run reports TakeItemError() and
    // goes on with the next table or row.
    virtual bool BeginTable(const DatabaseData& db, const TableData& table) = 0;
    virtual bool Row(const DatabaseData& db, const TableData& table, const RowData& row) = 0;
    virtual bool EndTable(const DatabaseData& db, const TableData& table, std::uint64_t rows) = 0;
    // Completes the output (flushes, commits). Called once, also after an interrupted run and
    // after the output failed.
    virtual bool Finish() = 0;

    // Whether the format shows the facts of each database (see cli/Case.h), which the run then
    // gathers: reading every evidence file once more, for its digest.
    virtual bool WantsFacts() const { return false; }
    // After the last table of a database (also one the run never reached), its facts.
    virtual bool EndDatabase(const DatabaseData&, const DatabaseFacts&) { return true; }

    bool OutputFailed() const { return outputFailed_; }
    const std::string& error() const { return error_; }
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
    bool errorTaken_ = false;
    std::string error_;
    std::string itemError_;
    std::vector<std::string> notes_;
};

// The columns every format carries before a row's values: "older_version_of" and
// "same_as_live" follow "status", the rowid of the live row it is an older version of and of
// the live row that holds its values, empty where there is none.
extern const std::vector<std::string> kProvenanceColumns;
// Other places as "region:page:offset", with "@IMAGE" (see ImageText) when the place is a log
// frame or journal record, separated by spaces.
std::string PlacesText(const std::vector<dbsalvage_place>& places);
// Their texts for one row; an unestablished rowid is the empty text, and "readings" the JSON of
// the other readings of its bytes (ReadingsJson, every value as the hex of its bytes with
// `raw`), empty when it has none.
std::vector<std::string> ProvenanceTexts(const DatabaseData& db, const TableData& table,
                                         const RowData& row, bool raw = false);

struct WriterOptions {
    bool raw = false;  // every value as the hex of its bytes
    // csv: fields as they are, also those a spreadsheet would open as a formula (see CsvWriter)
    bool csvAsIs = false;
};

// jsonl: one JSON object per row.
std::unique_ptr<Writer> MakeJsonlWriter(std::FILE* out, WriterOptions options);
// csv (RFC 4180) of a single table to `out`.
std::unique_ptr<Writer> MakeCsvWriter(std::FILE* out, WriterOptions options);
// csv, one file per database and table in an existing directory; files are created with
// `create` (which refuses what must not be written).
class OutputFiles;
std::unique_ptr<Writer> MakeCsvDirectoryWriter(const std::string& directory, OutputFiles& files,
                                               WriterOptions options);
// table: a heading per table and aligned columns, for a terminal.
std::unique_ptr<Writer> MakeTableWriter(std::FILE* out, WriterOptions options);
// sqlite: a new database at `path`, written in one transaction; `run` is read when it is
// finished, for the output's record of the run.
std::unique_ptr<Writer> MakeSqliteWriter(const std::string& path, WriterOptions options,
                                         const RunRecord& run);
// html: one self-contained report of the run; `run` is read when it is finished.
std::unique_ptr<Writer> MakeHtmlWriter(std::FILE* out, WriterOptions options, const RunRecord& run);

}  // namespace cli
