/*
 * Wraps one SQLite connection for building test files, turning the engine's errors into
 * exceptions. The constructor sets the file's layout before any table exists; Exec and Query then
 * do the work, and Delete combines them to keep a copy of the rows it removes. Rows deleted by
 * plain Exec are not recorded.
 */
#include "tests/support/DbBuilder.h"

#include <stdexcept>

DbBuilder::DbBuilder(const std::string& path, int pageSize) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        // A failed open can still leave a handle, and the destructor does not run when the
        // constructor throws. The message is copied first because it belongs to the handle.
        Close();
        throw std::runtime_error("cannot create " + path + ": " + message);
    }
    // The page size takes effect only while the database is still empty, so it comes before any
    // table.
    Exec("PRAGMA page_size=" + std::to_string(pageSize) +
         "; PRAGMA auto_vacuum=NONE; PRAGMA journal_mode=DELETE; PRAGMA secure_delete=OFF;");
}

DbBuilder::~DbBuilder() { Close(); }

void DbBuilder::Close() {
    if (db_ != nullptr) sqlite3_close(db_);
    // Lets a test close early; the destructor's second call then does nothing.
    db_ = nullptr;
}

void DbBuilder::KeepLog() {
    Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    // Normally the last connection to close copies the log into the database and deletes it.
    if (sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
        throw std::runtime_error("the engine checkpoints the log when it closes");
    }
}

void DbBuilder::Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "unknown error";
        // The engine allocates this text, so it is copied and then freed before the throw.
        sqlite3_free(error);
        throw std::runtime_error("SQL failed: " + message + " in: " + sql);
    }
}

// Prepares and runs only the first statement in `sql`; Exec is the one for several.
std::vector<SqlRow> DbBuilder::Query(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("prepare failed: ") + sqlite3_errmsg(db_));
    }
    std::vector<SqlRow> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        SqlRow row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            SqlValue value;
            value.type = sqlite3_column_type(statement, i);
            if (value.type == SQLITE_INTEGER) value.integer = sqlite3_column_int64(statement, i);
            if (value.type == SQLITE_FLOAT) value.real = sqlite3_column_double(statement, i);
            if (value.type == SQLITE_TEXT || value.type == SQLITE_BLOB) {
                const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, i));
                const int size = sqlite3_column_bytes(statement, i);
                // The engine returns a null pointer for an empty blob; `bytes` then stays empty
                // and `type` still tells it from NULL.
                if (data != nullptr) value.bytes.assign(data, static_cast<std::size_t>(size));
            }
            row.values.push_back(value);
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

// The rows are read before they go, and `where` is evaluated twice, so it must pick the same rows
// both times. The rowid selected in front is split off, leaving the values in column order.
void DbBuilder::Delete(const std::string& table, const std::string& where) {
    for (SqlRow& row : Query("SELECT rowid, * FROM \"" + table + "\" WHERE " + where)) {
        SqlRow kept;
        kept.rowid = row.values.front().integer;
        kept.values.assign(row.values.begin() + 1, row.values.end());
        deleted_.push_back(std::move(kept));
    }
    Exec("DELETE FROM \"" + table + "\" WHERE " + where);
}
