// What the sqlite output writes with the SQLite engine: prepared statements that finalize when
// they go, names quoted as identifiers (so that no name from the evidence changes what a
// statement does), and which of the engine's errors mean the output itself failed.
#pragma once

#include <sqlite3.h>

#include <string>
#include <utility>

namespace cli {

// A prepared statement, finalized when it goes.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(Statement&& other) noexcept : statement_(other.statement_) {
        other.statement_ = nullptr;
    }
    Statement& operator=(Statement&& other) noexcept {
        std::swap(statement_, other.statement_);
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepare(sqlite3* db, const std::string& sql) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        return sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) == SQLITE_OK;
    }
    sqlite3_stmt* get() const { return statement_; }
    // Runs it once to its end.
    bool Step() const { return sqlite3_step(statement_) == SQLITE_DONE; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string QuotedIdentifier(const std::string& name);

// Whether an error of the engine means the output itself can no longer be written (rather than
// one statement being refused).
bool IsOutputFault(int code);

int BindText(sqlite3_stmt* statement, int index, const std::string& text);
// Text, or NULL when it is empty.
int BindTextOrNull(sqlite3_stmt* statement, int index, const std::string& text);

}  // namespace cli
