#include "recovery/extended/IndexEntries.h"

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/AsciiCase.h"
#include "recovery/Connection.h"
#include "recovery/extended/SchemaRows.h"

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

namespace {

// Where an index the engine lists goes: its table among the run's (0 to leave it out) and its
// root page.
using IndexPlace = std::function<std::pair<std::size_t, std::int64_t>(
    const std::string& name, const std::string& table, std::int64_t)>;

// Adds every index the engine connected by `db` lists that `place` gives a table, as a table of
// the run of flags `flags`.
void AddListedIndexes(sqlite3* db, RunShapes& shapes, TableDescriptions& discovered,
                      const IndexPlace& place, std::uint32_t flags) {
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
        const auto [t, root] = place(name, table, sqlite3_column_int64(list, 2));
        if (t == 0) continue;
        const std::string sql = ColumnText(list, 3);
        const std::vector<std::string> terms = IndexedTerms(sql);
        sqlite3_reset(columns);
        sqlite3_bind_text(columns, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(columns, 2, shapes[t].name.c_str(), -1, SQLITE_TRANSIENT);
        TableShape shape;
        shape.name = name;
        shape.sql = sql;
        shape.rootPage = root;
        shape.dropped = (flags & DBSALVAGE_TABLE_DROPPED) != 0;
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
        discovered.push_back(DescribeTable(name, sql, shape.rootPage, flags, described, nullptr));
        TableDescription& d = *discovered.back();
        d.indexOf = shapes[t].name;
        d.table.index_of = d.indexOf.c_str();
        d.extended.index_of = d.indexOf.c_str();
        shapes.Add(std::move(shape), &d);
    }
    sqlite3_finalize(list);
    sqlite3_finalize(columns);
}

}  // namespace

void AddIndexes(sqlite3* db, RunShapes& shapes, TableDescriptions& discovered) {
    AddListedIndexes(
        db, shapes, discovered,
        [&shapes](const std::string&, const std::string& table, std::int64_t root) {
            return std::make_pair(TableNamed(shapes, table), root);
        },
        std::uint32_t{DBSALVAGE_TABLE_INDEX});
}

namespace {

// An index a deleted schema row names, from a schema row of five values:
//   type TEXT | name TEXT | tbl_name TEXT | rootpage INTEGER | sql TEXT or NULL
// whose type is "index", with a root page, and whose CREATE INDEX text is whole (NULL for the
// automatic index of a UNIQUE or PRIMARY KEY constraint).
struct IndexRow {
    std::string name;
    std::string table;
    std::int64_t rootPage = 0;
    std::string sql;
};

std::optional<IndexRow> IndexOfSchemaRow(const KeptRecord& found, int encoding) {
    if (found.target != kSchema || found.merged || found.doubted || found.values().size() != 5) {
        return std::nullopt;
    }
    const std::vector<CarvedValue>& v = found.values();
    for (const CarvedValue& value : v) {
        if ((value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0) {
            return std::nullopt;
        }
    }
    const std::optional<std::string> type = TextAsUtf8(v[0].bytes, encoding);
    const std::optional<std::string> name = TextAsUtf8(v[1].bytes, encoding);
    const std::optional<std::string> table = TextAsUtf8(v[2].bytes, encoding);
    if (!type || *type != "index" || !name || name->empty() || !table || table->empty() ||
        ClassOf(v[1].serialType) != StorageClass::Text ||
        ClassOf(v[2].serialType) != StorageClass::Text ||
        ClassOf(v[3].serialType) != StorageClass::Integer ||
        (ClassOf(v[4].serialType) != StorageClass::Text &&
         ClassOf(v[4].serialType) != StorageClass::Null)) {
        return std::nullopt;
    }
    IndexRow row;
    for (const char c : v[3].bytes)
        row.rootPage = row.rootPage << 8 | static_cast<unsigned char>(c);
    if (row.rootPage <= 1) return std::nullopt;
    row.name = *name;
    row.table = *table;
    if (ClassOf(v[4].serialType) == StorageClass::Text) {
        const std::optional<std::string> sql = TextAsUtf8(v[4].bytes, encoding);
        if (!sql || sql->empty()) return std::nullopt;
        row.sql = *sql;
    } else if (row.name.rfind("sqlite_autoindex_", 0) != 0) {
        return std::nullopt;  // only an automatic index has no CREATE INDEX text
    }
    return row;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

void AddDroppedIndexes(const Collection& schemaRows, int encoding, RunShapes& shapes,
                       TableDescriptions& discovered) {
    // The index rows, each by its name (as the schema compares names); a name found with two
    // root pages or two texts is left in doubt and out.
    std::map<std::string, std::optional<IndexRow>> byName;
    for (const KeptRecord& found : schemaRows.rows) {
        std::optional<IndexRow> row = IndexOfSchemaRow(found, encoding);
        if (!row) continue;
        const auto [at, added] = byName.emplace(Lower(row->name), row);
        if (!added && at->second &&
            (at->second->rootPage != row->rootPage || at->second->sql != row->sql)) {
            at->second.reset();
        }
    }
    // An index still live (a schema row rewritten in place) is the live index's.
    for (std::size_t t = 1; t < shapes.size(); ++t) {
        if (shapes[t].dropped || shapes[t].indexOf.empty()) continue;
        const auto at = byName.find(Lower(shapes[t].name));
        if (at != byName.end() && at->second && at->second->rootPage == shapes[t].rootPage) {
            at->second.reset();
        }
    }
    const std::size_t tables = shapes.size();
    for (std::size_t d = 1; d < tables; ++d) {
        const TableShape& table = shapes[d];
        if (!table.dropped || !table.indexOf.empty() || table.rootPage <= 0 || table.sql.empty()) {
            continue;
        }
        // The table's name must name one dropped table the schema rows name, so that each
        // index row goes to the table it was made on.
        bool alone = true;
        for (std::size_t u = 1; u < tables; ++u) {
            alone = alone && (u == d || !shapes[u].dropped || !shapes[u].indexOf.empty() ||
                              shapes[u].rootPage <= 0 ||
                              platform::stricmp(shapes[u].name.c_str(), table.name.c_str()) != 0);
        }
        if (!alone) continue;
        std::map<std::string, std::int64_t> roots;
        std::vector<std::string> sqls;
        for (const auto& [key, row] : byName) {
            if (!row || platform::stricmp(row->table.c_str(), table.name.c_str()) != 0) continue;
            roots[key] = row->rootPage;
            if (!row->sql.empty()) sqls.push_back(row->sql);
        }
        if (roots.empty()) continue;
        const std::optional<Connection> declared = DeclaredTable(table.sql, sqls);
        if (!declared) continue;
        // The engine names the automatic indexes of the text as it named them then.
        AddListedIndexes(
            declared->get(), shapes, discovered,
            [&roots, d](const std::string& name, const std::string&, std::int64_t) {
                const auto root = roots.find(Lower(name));
                return root == roots.end() ? std::make_pair(std::size_t{0}, std::int64_t{0})
                                           : std::make_pair(d, root->second);
            },
            std::uint32_t{DBSALVAGE_TABLE_INDEX | DBSALVAGE_TABLE_DROPPED});
    }
}
