// Dropped tables, from the deleted rows of the schema table. A schema row is
//   type TEXT | name TEXT | tbl_name TEXT | rootpage INTEGER | sql TEXT
// and one whose type is "table" names a table, its root page and its CREATE TABLE statement.
// The statement is parsed by the SQLite engine itself, in a private in-memory database that
// runs nothing else: one CREATE TABLE statement and no other, with an authorizer that refuses
// every other action, so no text from the evidence can reach a file or run a query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recovery/Connection.h"
#include "recovery/TableShape.h"

// The shape records of the schema table are matched against.
TableShape SchemaTableShape();

// A private in-memory database holding only the table `tableSql` declares (with the automatic
// indexes of its constraints) and those of the CREATE INDEX statements `indexSqls` the engine
// accepts on it, each run alone under an authorizer that lets it create its index and nothing
// else; nothing when `tableSql` is not exactly one CREATE TABLE statement the engine accepts.
std::optional<Connection> DeclaredTable(const std::string& tableSql,
                                        const std::vector<std::string>& indexSqls);

// The table a CREATE TABLE statement declares, with its columns as the engine reads them;
// nothing when the text is not exactly one such statement the engine accepts.
// A WITHOUT ROWID table (whose rows are in an index b-tree) only with `withoutRowidToo`.
std::optional<TableShape> ParseCreateTable(const std::string& sql, std::int64_t rootPage,
                                           bool withoutRowidToo = false);

// Text of the database's encoding (1 UTF-8, 2 UTF-16le, 3 UTF-16be) as UTF-8, converted by the
// engine; nothing when it does not convert.
std::optional<std::string> TextAsUtf8(const std::string& bytes, int encoding);
