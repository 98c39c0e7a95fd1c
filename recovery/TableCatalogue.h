// The tables of a database as the streaming interface describes them: the host's schema
// catalogue (name, root page, CREATE TABLE text, in the engine's order), what the SQLite engine
// says of each (virtual, WITHOUT ROWID, declared columns), the column model the scan decodes
// with and the parsers profile selection picks for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbfile/MasterTable.h"
#include "dbsalvage_stream.h"
#include "parser/PagePaser.h"

// One table, with the storage its dbsalvage_table points into. Made by DescribeTables and never
// moved afterwards, so the pointers stay valid.
struct TableDescription {
    dbsalvage_table table{};
    // The same table as the extended recovery's rows see it: one value per declared column,
    // labelled with the engine's column names and typed with their affinities.
    dbsalvage_table extended{};

    std::string name;
    std::string sql;
    std::vector<std::string> columnNames;
    std::vector<std::string> declaredTypes;
    std::vector<dbsalvage_column> columns;
    ColumnModel model;
    std::vector<const char*> fieldNames;
    std::vector<const char*> fieldTypes;
    std::vector<std::string> affinityNames;
    std::vector<const char*> columnNamePointers;
    std::vector<const char*> affinityPointers;
    std::string indexOf;  // an index's table (dbsalvage_table.index_of)
};

// "INTEGER", "TEXT", "BLOB", "REAL" or "NUMERIC".
const char* AffinityName(const std::string& declaredType);

// A column as a table's description names it.
struct ColumnDescription {
    std::string name;
    std::string declaredType;  // as written, possibly empty
    int primaryKey = 0;        // position in the primary key from 1, or 0
};

// Describes a table, with both its views pointing into the description: the one place a
// TableDescription is put together. `model`, for a table of the live schema, is the column model
// the host's scan decodes it with (from its CREATE TABLE text); a table only the extended
// recovery knows (a dropped one, the schema table's own deleted rows, the records that fit no
// table) has none, and both its views are the extended recovery's.
std::unique_ptr<TableDescription> DescribeTable(std::string name, std::string sql,
                                                std::int64_t rootPage, std::uint32_t flags,
                                                const std::vector<ColumnDescription>& columns,
                                                const ColumnModel* model);

using TableDescriptions = std::vector<std::unique_ptr<TableDescription>>;

// Describes every entry of `catalogue`, asking the engine about the database at `pathBytes`
// (opened read-only and immutable).
TableDescriptions DescribeTables(const CMasterTable& catalogue, const std::string& pathBytes);

// Fills `catalogue` with the rows of sqlite_master whose type is table, as the host's
// LoadMasterTable does (name, root page as atoi reads its text, CREATE TABLE text, in the
// engine's order), but past a schema row the engine cannot read: the host's catalogue is empty
// then, this one holds every other table. Rows are read one by one through a connection that
// keeps the schema rows it parses (Connection::Immutable).
void LoadCatalogue(CMasterTable& catalogue, const std::string& pathBytes);

// Why the engine cannot read the schema of the database at `pathBytes` whole, in its own words
// ("malformed database schema (t) - ...", "file is not a database"); empty when it can.
std::string SchemaProblem(const std::string& pathBytes);
