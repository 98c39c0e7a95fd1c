#include "recovery/extended/IndexEntries.h"

#include "platform/AsciiCase.h"

namespace {

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The run's table named `name` (compared as the schema compares names), or 0.
std::size_t TableNamed(const RunShapes& shapes, const std::string& name) {
    for (std::size_t t = 1; t < shapes.size(); ++t) {
        if (!shapes[t].dropped && shapes[t].indexOf.empty() &&
            platform::stricmp(shapes[t].name.c_str(), name.c_str()) == 0) {
            return t;
        }
    }
    return 0;
}

}  // namespace

std::vector<std::string> IndexedTerms(const std::string& sql) {
    // CREATE [UNIQUE] INDEX name ON table ( term [, term]... ) [WHERE ...]: the first "(" not in
    // a quoted name opens the list.
    std::vector<std::string> terms;
    std::string term;
    int depth = 0;
    char quote = 0;
    for (const char c : sql) {
        if (quote != 0) {
            if (c == quote) quote = 0;
            if (depth > 0) term += c;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`' || c == '[') {
            quote = c == '[' ? ']' : c;
            if (depth > 0) term += c;
            continue;
        }
        if (c == '(') {
            if (depth++ == 0) continue;
        } else if (c == ')') {
            if (--depth == 0) {
                terms.push_back(Trimmed(term));
                return terms;
            }
        } else if (c == ',' && depth == 1) {
            terms.push_back(Trimmed(term));
            term.clear();
            continue;
        }
        if (depth > 0) term += c;
    }
    return {};
}

void AddIndexes(sqlite3* db, RunShapes& shapes, TableDescriptions& discovered) {
    sqlite3_stmt* list = nullptr;
    sqlite3_stmt* columns = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT name, tbl_name, rootpage, sql FROM sqlite_master "
                           "WHERE type = 'index' AND rootpage > 0",
                           -1, &list, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(
            db,
            "SELECT x.cid, x.name, c.type, x.key FROM pragma_index_xinfo(?1) AS x "
            "LEFT JOIN pragma_table_xinfo(?2) AS c ON c.cid = x.cid ORDER BY x.seqno",
            -1, &columns, nullptr) != SQLITE_OK) {
        sqlite3_finalize(list);
        sqlite3_finalize(columns);
        return;
    }
    while (sqlite3_step(list) == SQLITE_ROW) {
        const std::string name = ColumnText(list, 0);
        const std::string table = ColumnText(list, 1);
        const std::size_t t = TableNamed(shapes, table);
        if (t == 0) continue;
        const std::string sql = ColumnText(list, 3);
        const std::vector<std::string> terms = IndexedTerms(sql);
        sqlite3_reset(columns);
        sqlite3_bind_text(columns, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(columns, 2, shapes[t].name.c_str(), -1, SQLITE_TRANSIENT);
        TableShape shape;
        shape.name = name;
        shape.sql = sql;
        shape.rootPage = sqlite3_column_int64(list, 2);
        shape.indexOf = shapes[t].name;
        std::vector<ColumnDescription> described;
        std::size_t keyTerm = 0;
        int naming = 0;  // the columns that name the row: their place among them, from 1
        while (sqlite3_step(columns) == SQLITE_ROW) {
            const int cid = sqlite3_column_int(columns, 0);
            const bool key = sqlite3_column_int(columns, 3) != 0;
            // An expression (cid -2) has no column: its value has no affinity, and it is named by
            // its text; the rowid (cid -1) closes an index of a table with rowids.
            std::string column = cid == -1 ? "rowid" : ColumnText(columns, 1);
            const std::string declared = cid == -1 ? "INTEGER" : ColumnText(columns, 2);
            shape.columns.push_back({cid == -2 ? "" : column, declared, AffinityOf(declared)});
            if (cid == -2) {
                column = key && keyTerm < terms.size() ? terms[keyTerm]
                                                       : "expression" + std::to_string(keyTerm + 1);
            }
            if (key) ++keyTerm;
            described.push_back({column, declared, key ? 0 : ++naming});
        }
        if (shape.columns.empty()) continue;
        discovered.push_back(
            DescribeTable(name, sql, shape.rootPage, DBSALVAGE_TABLE_INDEX, described, nullptr));
        TableDescription& d = *discovered.back();
        d.indexOf = shapes[t].name;
        d.table.index_of = d.indexOf.c_str();
        d.extended.index_of = d.indexOf.c_str();
        shapes.Add(std::move(shape), &d);
    }
    sqlite3_finalize(list);
    sqlite3_finalize(columns);
}
