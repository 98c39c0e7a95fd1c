// A table as the extended recovery matches records against it: its columns with the affinity
// SQLite gives their declared types, and which column is the rowid alias (an INTEGER PRIMARY
// KEY, which a record stores as NULL because its value is the cell's rowid).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/SerialType.h"

// SQLite's column affinities. The rules, applied to the declared type in this order:
//   contains "INT"                      INTEGER
//   contains "CHAR", "CLOB" or "TEXT"   TEXT
//   contains "BLOB", or no type         BLOB (no affinity)
//   contains "REAL", "FLOA" or "DOUB"   REAL
//   anything else                       NUMERIC
enum class Affinity : std::uint8_t { Integer, Text, Blob, Real, Numeric };

Affinity AffinityOf(const std::string& declaredType);

// How a stored value's class stands to a column's affinity.
enum class Fit : std::uint8_t {
    No,        // SQLite never stores such a value in such a column (a number in a TEXT column)
    Possible,  // it can (a text that did not convert, in a NUMERIC column)
    Typical,   // what the column holds as a rule
};

Fit FitOf(StorageClass value, Affinity affinity);

struct ColumnShape {
    std::string name;
    std::string declaredType;
    Affinity affinity = Affinity::Blob;
};

struct TableShape {
    std::string name;
    std::string sql;
    std::int64_t rootPage = 0;
    bool dropped = false;
    std::vector<ColumnShape> columns;
    int rowidAlias = -1;  // the INTEGER PRIMARY KEY column, or -1
    // A WITHOUT ROWID table keeps its rows in an index b-tree, keyed by its PRIMARY KEY: its
    // columns in key order (table positions), which its records hold first.
    bool withoutRowid = false;
    std::vector<std::size_t> keyColumns;
    // An index's entries: the table it indexes. Its columns are those of a record (the indexed
    // ones, named as the table's, "" for an expression, then "rowid" or the table's key).
    std::string indexOf;

    // Whether a record of these serial types can be a row of the table, and how well it fits:
    // the count matches (or, with `allowFewer`, is smaller, as for rows written before an ALTER
    // TABLE ADD COLUMN), the rowid alias is NULL, and every value may stand in its column.
    // Answers a score: -1 for no, otherwise 2 for every value of the class its column holds as a
    // rule and 1 for every other one that may stand there (any value in a column without
    // affinity); NULLs count 0.
    // With `strict`, a value only of the class its column holds as a rule may stand in it.
    int Score(const std::vector<std::uint64_t>& serialTypes, bool allowFewer = false,
              bool strict = false) const;
};

// Builds a table's shape from the engine's column list (name, declared type, position in the
// primary key) the way SQLite decides the rowid alias: exactly one primary-key column, declared
// "INTEGER" (any case), in a table that has rowids.
TableShape MakeTableShape(std::string name, std::string sql, std::int64_t rootPage,
                          const std::vector<ColumnShape>& columns,
                          const std::vector<int>& primaryKeyPositions, bool withoutRowid);
