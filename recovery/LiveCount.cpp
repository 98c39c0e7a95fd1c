/*
 * Counts a table's rows by running one count(*) query over a connection local to the call, giving
 * nothing if any stage fails.
 */
#include "recovery/LiveCount.h"

#include "recovery/Connection.h"

std::optional<std::int64_t> CountLiveRows(const std::string& pathBytes, const std::string& name) {
    const Connection engine = Connection::Immutable(pathBytes);
    if (engine.get() == nullptr) return std::nullopt;
    const std::string sql = "SELECT count(*) FROM main." + QuotedIdentifier(name);
    sqlite3_stmt* statement = nullptr;
    std::optional<std::int64_t> rows;
    if (sqlite3_prepare_v2(engine.get(), sql.c_str(), static_cast<int>(sql.size()), &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int64(statement, 0);
    }
    // Runs after a failed prepare too, where the statement is still null and finalizing it does
    // nothing.
    sqlite3_finalize(statement);
    return rows;
}
