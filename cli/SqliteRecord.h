// The sqlite output's own tables, which say what the output holds and how it was made:
//   _dbsalvage_run       one row: the tool's version, the command line, the options (JSON), the
//                        examiner and the case, when the run began and ended and how long it
//                        took, what it wrote, its status, its outcome, its problems (JSON), and
//                        `finished`, 1 only when the run came to its end with everything it
//                        found written
//   _dbsalvage_tables    every source table of every database and the output tables that hold
//                        its rows: part, first_column and column_count (of the source's
//                        columns, from 1), rows, and a note saying why it is renamed or split,
//                        or why it is not written
//   _dbsalvage_evidence  every evidence file of every database (the database, its log and
//                        journal): role, path, whether the run read it, size, modification,
//                        status change and access times (UTC), SHA-256, whether its size or
//                        modification time moved while the run read it, and what could not be
//                        had of it
// A source table named as one of them is written under another name (cli/SqliteLayout.h).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Case.h"
#include "cli/RowData.h"
#include "cli/RunRecord.h"

namespace cli {

// The names of the output's own tables.
const std::vector<std::string>& OwnSqliteTables();

class SqliteRecord {
public:
    SqliteRecord(sqlite3* db, const RunRecord& run) : db_(db), run_(run) {}

    // Each answers false when the engine refused; its error then says why.
    // Creates the tables and the run's row, marked running.
    bool Create();
    // One row of _dbsalvage_tables, `output` null for a table that is not written (`note`
    // says why); answers its rowid (0 when not written), for SetRows.
    std::optional<std::int64_t> Map(const DatabaseData& db, const TableData& table,
                                    const char* output, std::int64_t part, std::int64_t first,
                                    std::int64_t count, const std::string& note);
    bool SetRows(const std::vector<std::int64_t>& mappings, std::int64_t rows);
    bool AddEvidence(const DatabaseData& db, const DatabaseFacts& facts);
    // Completes the run's row.
    bool Complete(const RunEnd& end);

private:
    sqlite3* db_;
    const RunRecord& run_;
};

}  // namespace cli
