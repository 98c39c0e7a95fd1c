// Builds test databases with the real SQLite engine, so that their bytes are those real files
// hold. The file is created with the given page size, auto_vacuum=NONE, journal_mode=DELETE and
// secure_delete=OFF (Debian's engine deletes securely by default, which would erase exactly
// the bytes the library recovers). Rows removed through Delete are remembered as the
// expectation of recovery tests.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

struct SqlValue {
    int type = SQLITE_NULL;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text or blob content
};

struct SqlRow {
    std::int64_t rowid = 0;
    std::vector<SqlValue> values;  // in declared column order
};

class DbBuilder {
public:
    explicit DbBuilder(const std::string& path, int pageSize = 4096);
    ~DbBuilder();
    DbBuilder(const DbBuilder&) = delete;
    DbBuilder& operator=(const DbBuilder&) = delete;

    // Puts the database in WAL mode with nothing checkpointed on its own, nor when it closes:
    // what is written from now on stays in its log, as in an app's store seized while open.
    void KeepLog();
    // Runs one or more statements; throws with the engine's message on failure.
    void Exec(const std::string& sql);
    // Rows of a query, every column as a value.
    std::vector<SqlRow> Query(const std::string& sql);
    // Deletes the rows of `table` that match `where` and remembers them (rowid and values).
    void Delete(const std::string& table, const std::string& where);
    const std::vector<SqlRow>& deleted() const { return deleted_; }

    sqlite3* handle() const { return db_; }
    void Close();

private:
    sqlite3* db_ = nullptr;
    std::vector<SqlRow> deleted_;
};
