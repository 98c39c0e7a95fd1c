// A connection of the SQLite engine, closed with the object: to the evidence, read-only and
// immutable (so that a journal or a log beside it is never rolled back, checkpointed or
// created), or to a private in-memory database. get() is null when the engine could not open it.
#pragma once

#include <sqlite3.h>

#include <string>

#include "dbfile/MasterTable.h"

class Connection {
public:
    // The database file at `pathBytes` (as the file system names it), read-only and immutable.
    static Connection Immutable(const std::string& pathBytes) {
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
