// The indexes of the live schema as the extended recovery searches their b-trees for deleted
// entries. An index entry is a record of the indexed columns (an expression's value for an
// expression) followed by the rowid of the table's row, or for an index of a WITHOUT ROWID table
// by that table's PRIMARY KEY columns; the automatic indexes behind UNIQUE and PRIMARY KEY
// constraints (sqlite_autoindex_*) are indexes like the others. Each index becomes a table of the
// run, described as the rows of its deleted entries are delivered: named as the index, its
// columns the indexed ones (an expression by its text) and then "rowid" or the key columns.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "recovery/TableCatalogue.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/RunShapes.h"

// Adds every index of the live schema (through the engine connected by `db`) whose table is one
// of the run's to `shapes`, described in `discovered`. Names travel to the engine as bound
// values only.
void AddIndexes(sqlite3* db, RunShapes& shapes, TableDescriptions& discovered);

// Adds the indexes of the dropped tables of `shapes` (those the schema table's deleted rows
// name, AddDroppedTables) that deleted schema rows of `schemaRows`, in a database of text
// encoding `encoding`, name: their CREATE INDEX texts (none for an automatic index) are read by
// the engine against the table's CREATE TABLE text in a private in-memory database, and their
// root pages are the schema rows'. Each becomes a dropped index of the run, described in
// `discovered`, whose freed pages the WithoutRowidSearch reads.
void AddDroppedIndexes(const Collection& schemaRows, int encoding, RunShapes& shapes,
                       TableDescriptions& discovered);

// The texts of the indexed terms of a CREATE INDEX statement, as written between the
// parentheses after the table's name; empty when they cannot be told apart.
std::vector<std::string> IndexedTerms(const std::string& sql);
