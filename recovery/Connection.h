// A connection of the SQLite engine, closed with the object: to the evidence, read-only and
// immutable (so that a journal or a log beside it is never rolled back, checkpointed or
// created), or to a private in-memory database. get() is null when the engine could not open it.
#pragma once

#include <sqlite3.h>

#include <string>

#include "dbfile/MasterTable.h"

// `name` as an SQL identifier, in double quotes (each one in it doubled), so that no name read
// from the evidence changes what a statement does.
inline std::string QuotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

class Connection {
public:
    // The database file at `pathBytes` (as the file system names it), read-only and immutable.
    // The engine keeps every schema row it can read, past one it cannot (PRAGMA
    // writable_schema: on a connection that can write nothing, it only lets the engine take the
    // schema rows it parses and pass over the others), so that one damaged row of sqlite_master
    // neither hides the tables after it nor the live rows of those tables.
    static Connection Immutable(const std::string& pathBytes) {
        Connection connection = Strict(pathBytes);
        if (connection.db_ != nullptr) {
            sqlite3_db_config(connection.db_, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
            sqlite3_exec(connection.db_, "PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
        }
        return connection;
    }
    // As Immutable, but the engine reads the schema whole or refuses it, as any other client
    // does: to learn what it says of a damaged schema.
    static Connection Strict(const std::string& pathBytes) {
        return Connection(OpenImmutable(pathBytes));
    }
    // A database of our own, in memory.
    static Connection Memory() {
        return Connection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY);
    }

    ~Connection() { Close(); }
    Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    Connection(const char* name, int flags) {
        if (sqlite3_open_v2(name, &db_, flags, nullptr) != SQLITE_OK) Close();
    }
    void Close() {
        if (db_ != nullptr) sqlite3_close(db_);
        db_ = nullptr;
    }

    sqlite3* db_ = nullptr;
};
