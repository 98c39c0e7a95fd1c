#include "recovery/TableCatalogue.h"

#include <sqlite3.h>

#include <cstdlib>
#include <map>

#include "dbfile/TableParser.h"
#include "platform/AsciiCase.h"
#include "recovery/Connection.h"
#include "recovery/TableShape.h"

namespace {

struct EngineTable {
    bool isVirtual = false;
    bool withoutRowid = false;
};

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

// The engine's view of the schema, through an immutable read-only connection: which tables are
// virtual or WITHOUT ROWID, and the declared columns of each. Empty where the engine cannot
// tell (an unreadable schema, a virtual table whose module is not present).
class EngineSchema {
public:
    explicit EngineSchema(const std::string& pathBytes) : db_(Connection::Immutable(pathBytes)) {}
    EngineSchema(const EngineSchema&) = delete;
    EngineSchema& operator=(const EngineSchema&) = delete;

    // Every table of the main schema by name, with its kind.
    std::map<std::string, EngineTable> ListTables() const {
        std::map<std::string, EngineTable> tables;
        sqlite3_stmt* statement =
            Prepare("SELECT name, type, wr FROM pragma_table_list WHERE schema = 'main'");
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            EngineTable& table = tables[ColumnText(statement, 0)];
            table.isVirtual = ColumnText(statement, 1) == "virtual";
            table.withoutRowid = sqlite3_column_int(statement, 2) != 0;
        }
        sqlite3_finalize(statement);
        return tables;
    }

    // The columns a row's record holds, in their order: the declared ones and the generated
    // ones that are STORED (hidden 3), not the VIRTUAL ones (hidden 2), which no record holds,
    // nor a virtual table's hidden ones (hidden 1). The name travels as a bound value, so that
    // none can change what the statement does.
    std::vector<ColumnDescription> Columns(const std::string& table) const {
        std::vector<ColumnDescription> columns;
        sqlite3_stmt* statement = Prepare(
            "SELECT name, type, pk FROM pragma_table_xinfo(?1, 'main') WHERE hidden IN (0, 3)");
        if (statement == nullptr) return columns;
        sqlite3_bind_text(statement, 1, table.c_str(), static_cast<int>(table.size()),
                          SQLITE_TRANSIENT);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            columns.push_back({ColumnText(statement, 0), ColumnText(statement, 1),
                               sqlite3_column_int(statement, 2)});
        }
        sqlite3_finalize(statement);
        return columns;
    }

private:
    sqlite3_stmt* Prepare(const char* sql) const {
        sqlite3_stmt* statement = nullptr;
        if (db_.get() == nullptr ||
            sqlite3_prepare_v2(db_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            return nullptr;
        }
        return statement;
    }
    Connection db_;
};

}  // namespace

const char* AffinityName(const std::string& declaredType) {
    static constexpr const char* kNames[] = {"INTEGER", "TEXT", "BLOB", "REAL", "NUMERIC"};
    return kNames[static_cast<int>(AffinityOf(declaredType))];
}

namespace {

// Points `d`'s two table views at its storage; call once its fields are filled.
void LinkDescription(TableDescription& d) {
    // The model reads the column list from the CREATE TABLE text: a quoted name keeps its
    // quotes (and a newline or tab in it), a "(" in the table's name moves the list's start.
    // When it read one typed column for each of the engine's, in the same number, its value
    // positions are the engine's columns, and each is named as the engine names it; otherwise
    // the model's own names stand.
    const std::size_t count = d.columnNames.size();
    const bool linedUp =
        count != 0 && d.model.names.size() == count && d.model.typedNames.size() == count;
    const std::vector<std::string>& labels = linedUp ? d.columnNames : d.model.typedNames;
    for (const std::string& name : labels) d.fieldNames.push_back(name.c_str());
    for (const std::string& type : d.model.types) d.fieldTypes.push_back(type.c_str());
    for (std::size_t i = 0; i < d.columnNames.size(); ++i) {
        d.columns[i].name = d.columnNames[i].c_str();
        d.columns[i].declared_type = d.declaredTypes[i].c_str();
    }
    dbsalvage_table& t = d.table;
    t.name = d.name.c_str();
    t.sql = d.sql.c_str();
    t.column_count = static_cast<std::uint32_t>(d.columns.size());
    t.columns = d.columns.data();
    t.field_count = static_cast<std::uint32_t>(d.fieldNames.size());
    t.field_names = d.fieldNames.data();
    t.field_types = d.fieldTypes.data();
    const ParserChoice parsers = ChooseParsers(d.name);
    t.parser = parsers.name;
    t.freeblock_parser = parsers.freeBlockClass;
    t.freelist_parser = parsers.freeListClass;

    for (std::size_t i = 0; i < d.columnNames.size(); ++i) {
        d.affinityNames.emplace_back(AffinityName(d.declaredTypes[i]));
    }
    for (std::size_t i = 0; i < d.columnNames.size(); ++i) {
        d.columnNamePointers.push_back(d.columnNames[i].c_str());
        d.affinityPointers.push_back(d.affinityNames[i].c_str());
    }
    t.column_affinities = d.affinityPointers.data();
    d.extended = t;
    d.extended.field_count = static_cast<std::uint32_t>(d.columnNames.size());
    d.extended.field_names = d.columnNamePointers.data();
    d.extended.field_types = d.affinityPointers.data();
}

}  // namespace

std::unique_ptr<TableDescription> DescribeTable(std::string name, std::string sql,
                                                std::int64_t rootPage, std::uint32_t flags,
                                                const std::vector<ColumnDescription>& columns,
                                                const ColumnModel* model) {
    auto d = std::make_unique<TableDescription>();
    d->name = std::move(name);
    d->sql = std::move(sql);
    d->table.root_page = rootPage;
    d->table.flags = flags;
    for (const ColumnDescription& column : columns) {
        d->columnNames.push_back(column.name);
        d->declaredTypes.push_back(column.declaredType);
        d->columns.push_back({nullptr, nullptr, column.primaryKey});
    }
    if (model != nullptr) d->model = *model;
    LinkDescription(*d);
    if (model == nullptr) d->table = d->extended;
    return d;
}

namespace {

const EngineTable* FindIgnoringCase(const std::map<std::string, EngineTable>& tables,
                                    const std::string& name) {
    const auto exact = tables.find(name);
    if (exact != tables.end()) return &exact->second;
    for (const auto& [key, table] : tables) {
        if (platform::stricmp(key.c_str(), name.c_str()) == 0) return &table;
    }
    return nullptr;
}

}  // namespace

TableDescriptions DescribeTables(const CMasterTable& catalogue, const std::string& pathBytes) {
    const EngineSchema engine(pathBytes);
    const std::map<std::string, EngineTable> kinds = engine.ListTables();

    TableDescriptions tables;
    for (const auto& entry : catalogue.entries) {
        const EngineTable* kind = FindIgnoringCase(kinds, entry->name);
        // Without the engine's word, a table without a root page can only be virtual.
        const bool isVirtual = kind != nullptr ? kind->isVirtual : entry->rootPageNo == 0;
        std::uint32_t flags = isVirtual ? DBSALVAGE_TABLE_VIRTUAL : 0;
        if (kind != nullptr && kind->withoutRowid) flags |= DBSALVAGE_TABLE_WITHOUT_ROWID;
        const ColumnModel model = ParseColumnModel(entry->sql);
        tables.push_back(DescribeTable(entry->name, entry->sql, entry->rootPageNo, flags,
                                       engine.Columns(entry->name), &model));
    }
    return tables;
}

void LoadCatalogue(CMasterTable& catalogue, const std::string& pathBytes) {
    catalogue.entries.clear();
    const Connection engine = Connection::Immutable(pathBytes);
    sqlite3_stmt* statement = nullptr;
    if (engine.get() == nullptr ||
        sqlite3_prepare_v2(engine.get(),
                           "SELECT tbl_name, rootpage, sql FROM sqlite_master WHERE type = 'table'",
                           -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto entry = std::make_unique<MasterTableEntry>();
        entry->name = ColumnText(statement, 0);
        entry->rootPageNo = std::atoi(ColumnText(statement, 1).c_str());
        entry->sql = ColumnText(statement, 2);
        catalogue.entries.push_back(std::move(entry));
    }
    sqlite3_finalize(statement);
}

std::string SchemaProblem(const std::string& pathBytes) {
    const Connection engine = Connection::Strict(pathBytes);
    if (engine.get() == nullptr) return "the engine cannot open the file";
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(engine.get(), "SELECT count(*) FROM sqlite_master", -1, &statement,
                                nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    const std::string problem =
        rc == SQLITE_OK || rc == SQLITE_ROW ? std::string() : sqlite3_errmsg(engine.get());
    sqlite3_finalize(statement);
    return problem;
}
