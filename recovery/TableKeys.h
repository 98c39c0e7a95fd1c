// What the SQLite engine says of a table's columns beyond their names and types, for the
// extended recovery: which columns ALTER TABLE ADD COLUMN can have added (and so which records
// of fewer values are the table's), what the engine reads for such a column from a record that
// ends before it, and the PRIMARY KEY and UNIQUE columns that tie an old record to the live row
// it was a version of.
//
// The DEFAULT text comes from the evidence, so it is never run: only its literal forms are
// read, as SQLite's parser reads them (NULL, numbers, strings, blobs, TRUE and FALSE, a bare or
// quoted name read as a string), and the column's affinity applied as the engine applies it.
// ALTER TABLE ADD COLUMN refuses any other default (an expression in parentheses,
// CURRENT_TIMESTAMP), so a column with one was in the table from the start.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>

#include "recovery/TableShape.h"

// What the engine reads for a column of `affinity` whose DEFAULT is the SQL text `text` (as
// PRAGMA table_xinfo gives it), from a record that ends before the column; nothing when the text
// is not one of the literal forms.
std::optional<EngineValue> DefaultValueOf(const std::string& text, Affinity affinity);

// Fills `shape`'s addable columns, their missing values and its keys from what the engine
// connected by `db` says of table `shape.name` in schema "main" (PRAGMA table_xinfo, index_list
// and index_xinfo, each with the name bound, never written into the SQL). Leaves the shape as
// it is (undescribed) when the engine cannot say.
void DescribeKeys(sqlite3* db, TableShape& shape);
