/*
 * Small helpers around the SQLite engine for quoting names, sorting error codes and binding text.
 */
#include "cli/Sqlite.h"

namespace cli {

// Doubles each quote inside the name, so it cannot end the identifier: a"b becomes "a""b".
std::string QuotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

bool IsOutputFault(int code) {
    // The low byte is the primary code; extended codes add detail above it, so 778 (a write error)
    // counts as 10, SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_NOMEM:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_PROTOCOL:
        case SQLITE_NOLFS:
        case SQLITE_ABORT:
            return true;
        default:
            return false;
    }
}

int BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so `text` may go before the statement runs.
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
}

int BindTextOrNull(sqlite3_stmt* statement, int index, const std::string& text) {
    return text.empty() ? sqlite3_bind_null(statement, index) : BindText(statement, index, text);
}

}  // namespace cli
