/*
 * Keeps the run's bookkeeping in the output database through a connection it borrows and never
 * closes. Create must come first, since the other methods insert into or update its tables. Map
 * then adds a row per output table and hands back rowids that SetRows later uses to fill in the
 * row counts, AddEvidence adds a database's files, and Complete fills in the run's row at the end.
 * Nothing here begins or commits a transaction: SqliteWriter opens one before Create and commits
 * after Complete, so these records and the evidence rows are kept or lost together.
 */
#include "cli/SqliteRecord.h"

#include "cli/Sqlite.h"
#include "cli/Text.h"
#include "cli/Times.h"

namespace cli {

namespace {

// The column order of _dbsalvage_evidence matters: AddEvidence inserts without a column list, so
// its eleven parameters follow this order. The table names must also match those in
// OwnSqliteTables.
constexpr const char* kCreate[] = {
    "CREATE TABLE _dbsalvage_run ("
    "version TEXT, command_line TEXT, options TEXT, examiner TEXT, case_id TEXT, started TEXT, "
    "ended TEXT, seconds REAL, databases INTEGER, tables INTEGER, rows INTEGER, "
    "rows_held_back INTEGER, finished INTEGER, status INTEGER, outcome TEXT, problems TEXT)",
    "CREATE TABLE _dbsalvage_tables ("
    "file TEXT, source_table TEXT, output_table TEXT, part INTEGER, first_column INTEGER, "
    "column_count INTEGER, rows INTEGER, note TEXT)",
    "CREATE TABLE _dbsalvage_evidence ("
    "file TEXT, role TEXT, path TEXT, read INTEGER, size INTEGER, modified TEXT, "
    "status_changed TEXT, accessed TEXT, sha256 TEXT, changed_while_read INTEGER, problem TEXT)",
};

std::string TimeText(const FileTime& time) { return UtcDate(time.seconds, time.nanoseconds); }

}  // namespace

// SqliteWriter gives these names to Layouts before any source table is placed. A table created
// above but absent here could collide with a source table of its name.
const std::vector<std::string>& OwnSqliteTables() {
    static const std::vector<std::string> tables = {"_dbsalvage_run", "_dbsalvage_tables",
                                                    "_dbsalvage_evidence"};
    return tables;
}

bool SqliteRecord::Create() {
    for (const char* create : kCreate) {
        if (sqlite3_exec(db_, create, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    std::string options = "{";
    // The size is 1 only while the text is just the opening brace, so a comma goes before every
    // pair but the first. The closing brace is added at the bind, and no options gives {}.
    for (const auto& [name, value] : run_.options) {
        options += (options.size() == 1 ? "" : ",") + JsonString(name, true) + ":" +
                   JsonString(value, true);
    }
    Statement insert;
    // Columns not listed, such as ended, rows and status, stay NULL until Complete.
    if (!insert.Prepare(db_,
                        "INSERT INTO _dbsalvage_run (version, command_line, options, examiner, "
                        "case_id, started, finished, outcome) VALUES (?, ?, ?, ?, ?, ?, 0, "
                        "'running')")) {
        return false;
    }
    BindText(insert.get(), 1, run_.version);
    BindText(insert.get(), 2, JsonStrings(run_.commandLine));
    BindText(insert.get(), 3, options + "}");
    BindTextOrNull(insert.get(), 4, run_.examiner);
    BindTextOrNull(insert.get(), 5, run_.caseId);
    BindText(insert.get(), 6, UtcMoment(run_.started));
    return insert.Step();
}

// An empty optional means the insert failed, while 0 is a success with nothing to count, so
// callers must test the optional and not the number. The rows column is left NULL for SetRows.
// `first` counts from 1: a part starting at field index 1990 is passed as 1991.
std::optional<std::int64_t> SqliteRecord::Map(const DatabaseData& db, const TableData& table,
                                              const char* output, std::int64_t part,
                                              std::int64_t first, std::int64_t count,
                                              const std::string& note) {
    Statement insert;
    if (!insert.Prepare(db_,
                        "INSERT INTO _dbsalvage_tables (file, source_table, output_table, part, "
                        "first_column, column_count, note) VALUES (?, ?, ?, ?, ?, ?, ?)")) {
        return std::nullopt;
    }
    sqlite3_stmt* statement = insert.get();
    BindText(statement, 1, db.path);
    BindText(statement, 2, table.name);
    // Parameters left unbound are stored as NULL, so an unwritten table has no output name, part
    // or column range.
    if (output != nullptr) {
        BindText(statement, 3, output);
        sqlite3_bind_int64(statement, 4, part);
        sqlite3_bind_int64(statement, 5, first);
        sqlite3_bind_int64(statement, 6, count);
    }
    BindTextOrNull(statement, 7, note);
    if (!insert.Step()) return std::nullopt;
    // The rowid is the connection's latest insert, so it must be read before any other insert
    // runs.
    return output != nullptr ? sqlite3_last_insert_rowid(db_) : 0;
}

// Every part of a split table gets the same count, because each source row has one row in each
// part; adding up the parts would count rows several times.
bool SqliteRecord::SetRows(const std::vector<std::int64_t>& mappings, std::int64_t rows) {
    Statement update;
    if (!update.Prepare(db_, "UPDATE _dbsalvage_tables SET rows = ? WHERE rowid = ?")) {
        return false;
    }
    for (const std::int64_t mapping : mappings) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        sqlite3_reset(update.get());
        sqlite3_bind_int64(update.get(), 1, rows);
        sqlite3_bind_int64(update.get(), 2, mapping);
        if (!update.Step()) return false;
    }
    return true;
}

bool SqliteRecord::AddEvidence(const DatabaseData& db, const DatabaseFacts& facts) {
    Statement insert;
    if (!insert.Prepare(db_,
                        "INSERT INTO _dbsalvage_evidence VALUES "
                        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")) {
        return false;
    }
    sqlite3_stmt* statement = insert.get();
    for (const EvidenceFile& file : facts.files) {
        sqlite3_reset(statement);
        // A reset keeps the old bindings. Without this, a file that does not exist would be
        // recorded with the size and times of the file before it.
        sqlite3_clear_bindings(statement);
        BindText(statement, 1, db.path);
        BindText(statement, 2, file.role);
        BindText(statement, 3, file.path);
        sqlite3_bind_int(statement, 4, file.read ? 1 : 0);
        if (file.exists) {
            sqlite3_bind_int64(statement, 5, file.size);
            BindText(statement, 6, TimeText(file.modified));
            BindText(statement, 7, TimeText(file.statusChanged));
            BindText(statement, 8, TimeText(file.accessed));
        }
        BindTextOrNull(statement, 9, file.sha256);
        sqlite3_bind_int(statement, 10, file.changed ? 1 : 0);
        BindTextOrNull(statement, 11, file.problem);
        if (!insert.Step()) return false;
    }
    return true;
}

// The update has no WHERE because Create inserted the table's only row. The totals are read from
// the shared run record at this moment, so they must be final before the call.
bool SqliteRecord::Complete(const RunEnd& end) {
    Statement update;
    if (!update.Prepare(db_,
                        "UPDATE _dbsalvage_run SET ended = ?, seconds = ?, databases = ?, "
                        "tables = ?, rows = ?, rows_held_back = ?, finished = ?, status = ?, "
                        "outcome = ?, problems = ?")) {
        return false;
    }
    sqlite3_stmt* statement = update.get();
    BindText(statement, 1, UtcMoment(run_.ended));
    sqlite3_bind_double(statement, 2, run_.seconds);
    sqlite3_bind_int64(statement, 3, static_cast<std::int64_t>(run_.databases));
    sqlite3_bind_int64(statement, 4, static_cast<std::int64_t>(run_.tables));
    sqlite3_bind_int64(statement, 5, static_cast<std::int64_t>(run_.rows));
    sqlite3_bind_int64(statement, 6, static_cast<std::int64_t>(run_.rowsHeldBack));
    sqlite3_bind_int(statement, 7, end.finished ? 1 : 0);
    sqlite3_bind_int(statement, 8, run_.status);
    BindText(statement, 9, end.outcome);
    BindText(statement, 10, JsonStrings(run_.problems));
    return update.Step();
}

}  // namespace cli
