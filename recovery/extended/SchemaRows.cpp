#include "recovery/extended/SchemaRows.h"

#include <sqlite3.h>

#include <cstring>
#include <vector>

#include "recovery/Connection.h"
#include "recovery/TableKeys.h"

namespace {

// The engine's own writes to its schema table, which creating a table or an index makes.
int OnlySchemaTableWrite(const char* table) {
    return table != nullptr && std::strcmp(table, "sqlite_master") == 0 ? SQLITE_OK : SQLITE_DENY;
}

// Allows what creating one table takes and nothing else: the table and the indexes SQLite makes
// for its UNIQUE and PRIMARY KEY constraints, the engine's own writes to its schema table, the
// reads of columns and the functions its constraints name (creating runs none of them). No
// attached file, no pragma, no query (CREATE TABLE ... AS SELECT is refused), no other
// statement.
int OnlyCreateTable(void*, int action, const char* first, const char*, const char*, const char*) {
    const auto named = [first](const char* prefix) {
        return first != nullptr && std::strncmp(first, prefix, std::strlen(prefix)) == 0;
    };
    switch (action) {
        case SQLITE_CREATE_TABLE:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
            return SQLITE_OK;
        case SQLITE_CREATE_INDEX:
            return named("sqlite_autoindex_") ? SQLITE_OK : SQLITE_DENY;
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            return OnlySchemaTableWrite(first);
        default:
            return SQLITE_DENY;
    }
}

bool OnlyBlanks(const char* text) {
    for (; *text != '\0'; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != ';') {
            return false;
        }
    }
    return true;
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace

TableShape SchemaTableShape() {
    std::vector<ColumnShape> columns = {{"type", "text", Affinity::Text},
                                        {"name", "text", Affinity::Text},
                                        {"tbl_name", "text", Affinity::Text},
                                        {"rootpage", "int", Affinity::Integer},
                                        {"sql", "text", Affinity::Text}};
    return MakeTableShape("sqlite_master", "", 1, columns, {0, 0, 0, 0, 0}, false);
}

namespace {

// Runs `sql`, which must be exactly one statement, under `authorizer`; answers whether it ran.
bool RunOneStatement(sqlite3* db, const std::string& sql,
                     int (*authorizer)(void*, int, const char*, const char*, const char*,
                                       const char*)) {
    if (sql.size() > 1000000 || sql.find('\0') != std::string::npos) return false;
    sqlite3_set_authorizer(db, authorizer, nullptr);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int prepared =
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail);
    const bool single =
        prepared == SQLITE_OK && statement != nullptr && tail != nullptr && OnlyBlanks(tail);
    const int stepped = single ? sqlite3_step(statement) : SQLITE_ERROR;
    sqlite3_finalize(statement);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    return stepped == SQLITE_DONE;
}

// Allows what creating one index of the table takes: the index, its filling from the (empty)
// table, which the engine asks leave for as a reindex, the engine's writes to its schema table
// and the reads of the table's columns; nothing else.
int OnlyCreateIndex(void*, int action, const char* first, const char*, const char*, const char*) {
    switch (action) {
        case SQLITE_CREATE_INDEX:
        case SQLITE_REINDEX:
        case SQLITE_READ:
        case SQLITE_FUNCTION:
            return SQLITE_OK;
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            return OnlySchemaTableWrite(first);
        default:
            return SQLITE_DENY;
    }
}

}  // namespace

std::optional<Connection> DeclaredTable(const std::string& tableSql,
                                        const std::vector<std::string>& indexSqls) {
    std::optional<Connection> memory(Connection::Memory());
    sqlite3* db = memory->get();
    if (db == nullptr) return std::nullopt;
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    if (!RunOneStatement(db, tableSql, OnlyCreateTable)) return std::nullopt;
    for (const std::string& sql : indexSqls) RunOneStatement(db, sql, OnlyCreateIndex);
    return memory;
}

std::optional<TableShape> ParseCreateTable(const std::string& sql, std::int64_t rootPage,
                                           bool withoutRowidToo) {
    const std::optional<Connection> memory = DeclaredTable(sql, {});
    if (!memory) return std::nullopt;
    sqlite3* db = memory->get();

    // The one table it made, and its columns.
    sqlite3_stmt* list = nullptr;
    std::string name;
    bool withoutRowid = false;
    if (sqlite3_prepare_v2(db,
                           "SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND "
                           "type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                           -1, &list, nullptr) == SQLITE_OK &&
        sqlite3_step(list) == SQLITE_ROW) {
        name = ColumnText(list, 0);
        withoutRowid = sqlite3_column_int(list, 1) != 0;
    }
    sqlite3_finalize(list);
    if (name.empty()) return std::nullopt;

    std::vector<ColumnShape> columns;
    std::vector<int> keys;
    sqlite3_stmt* info = nullptr;
    // The columns its records hold: STORED generated ones too (hidden 3), VIRTUAL ones not.
    if (sqlite3_prepare_v2(db,
                           "SELECT name, type, pk FROM pragma_table_xinfo(?1, 'main') "
                           "WHERE hidden IN (0, 3)",
                           -1, &info, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(info, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(info) == SQLITE_ROW) {
            const std::string type = ColumnText(info, 1);
            columns.push_back({ColumnText(info, 0), type, AffinityOf(type)});
            keys.push_back(sqlite3_column_int(info, 2));
        }
    }
    sqlite3_finalize(info);
    if (columns.empty()) return std::nullopt;
    TableShape shape = MakeTableShape(name, sql, rootPage, columns, keys, withoutRowid);
    if (withoutRowid && !withoutRowidToo) return std::nullopt;  // its rows are in an index b-tree
    if (!withoutRowid) DescribeKeys(db, shape);  // which records of fewer values can be its rows
    shape.dropped = true;
    return shape;
}

std::optional<std::string> TextAsUtf8(const std::string& bytes, int encoding) {
    if (encoding != 2 && encoding != 3) return bytes;
    const Connection memory = Connection::Memory();
    sqlite3_stmt* statement = nullptr;
    if (memory.get() == nullptr ||
        sqlite3_prepare_v2(memory.get(), "SELECT ?1", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    sqlite3_bind_text64(statement, 1, bytes.data(), bytes.size(), SQLITE_TRANSIENT,
                        encoding == 2 ? SQLITE_UTF16LE : SQLITE_UTF16BE);
    std::optional<std::string> text;
    if (sqlite3_step(statement) == SQLITE_ROW) text = ColumnText(statement, 0);
    sqlite3_finalize(statement);
    return text;
}
