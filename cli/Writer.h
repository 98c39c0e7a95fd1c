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

    // Each answers false when the output could not be written; error() then says why, and the
    // run stops.
    virtual bool BeginTable(const DatabaseData& db, const TableData& table) = 0;
    virtual bool Row(const DatabaseData& db, const TableData& table, const RowData& row) = 0;
    virtual bool EndTable(const DatabaseData& db, const TableData& table, std::uint64_t rows) = 0;
    // Completes the output (flushes, commits). Called once, also after an interrupted run.
    virtual bool Finish() = 0;

    // Whether the format shows the facts of each database (see cli/Case.h), which the run then
    // gathers: reading every evidence file once more, for its digest.
    virtual bool WantsFacts() const { return false; }
    // After the last table of a database (also one the run never reached), its facts.
    virtual bool EndDatabase(const DatabaseData&, const DatabaseFacts&) { return true; }

    const std::string& error() const { return error_; }

protected:
    bool Fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }
    // Fails when a write to `out` has failed.
    bool Check(std::FILE* out);

    std::string error_;
};

// The columns every format carries before a row's values.
extern const std::vector<std::string> kProvenanceColumns;
// Other places as "region:page:offset", with "@IMAGE" (see ImageText) when the place is a log
// frame or journal record, separated by spaces.
std::string PlacesText(const std::vector<dbsalvage_place>& places);
// Their texts for one row; an unestablished rowid is the empty text.
std::vector<std::string> ProvenanceTexts(const DatabaseData& db, const TableData& table,
                                         const RowData& row);

struct WriterOptions {
    bool raw = false;  // every value as the hex of its bytes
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
// sqlite: a new database at `path`, written in one transaction.
std::unique_ptr<Writer> MakeSqliteWriter(const std::string& path, WriterOptions options);
// html: one self-contained report of the run; `run` is read when it is finished.
std::unique_ptr<Writer> MakeHtmlWriter(std::FILE* out, WriterOptions options, const RunRecord& run);

}  // namespace cli
