// A table as the extended recovery matches records against it: its columns with the affinity
// SQLite gives their declared types, which column is the rowid alias (an INTEGER PRIMARY KEY,
// which a record stores as NULL because its value is the cell's rowid), and, where the engine
// described them (recovery/TableKeys.h), the columns ALTER TABLE ADD COLUMN may have added
// since older records were written, what the engine reads for them from such a record, and the
// PRIMARY KEY and UNIQUE columns that tell one row from another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// A value as the engine hands it to a query.
struct EngineValue {
    enum class Kind : std::uint8_t { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // a text in UTF-8, or a blob
};

struct ColumnShape {
    ColumnShape() = default;
    ColumnShape(std::string columnName, std::string declared, Affinity columnAffinity)
        : name(std::move(columnName)),
          declaredType(std::move(declared)),
          affinity(columnAffinity) {}

    std::string name;
    std::string declaredType;
    Affinity affinity = Affinity::Blob;
    // Whether ALTER TABLE ADD COLUMN can have added the column (no PRIMARY KEY or UNIQUE
    // constraint, not STORED, a constant DEFAULT, not NOT NULL without one), so that a record
    // written before ends before it; the engine then reads `missing` for it, its DEFAULT with the
    // column's affinity applied.
    bool addable = false;
    EngineValue missing;
    // Whether the column is NOT NULL, as the engine described it: no record of the table holds
    // NULL there (the engine refuses one; a column added since is missing from older records,
    // not NULL in them).
    bool notNull = false;
};

// How a unique index compares the texts of a column.
enum class Collation : std::uint8_t { Binary, NoCase, RTrim };

// The columns of a PRIMARY KEY or UNIQUE constraint, or of a unique index on columns: no two
// live rows hold the same values there (but where one of them is NULL).
struct TableKey {
    std::vector<std::size_t> columns;  // positions in the record
    std::vector<Collation> collations;
};

struct TableShape {
    std::string name;
    std::string sql;
    std::int64_t rootPage = 0;
    bool dropped = false;
    std::vector<ColumnShape> columns;
    int rowidAlias = -1;  // the INTEGER PRIMARY KEY column, or -1
    // Whether the engine described the columns' constraints and defaults (`addable`, `missing`)
    // and the keys.
    bool described = false;
    std::vector<TableKey> keys;
    // The fewest values a live record of the table holds, as its b-tree's cells show; nothing
    // when it has no live record (or its pages were not read).
    std::optional<std::size_t> narrowestLive;

    // The fewest values a record of the table can hold. A table gains columns only by ALTER
    // TABLE ADD COLUMN, which adds none with a key, a non-constant default or NOT NULL without a
    // default: a record holds at least the columns up to the last such one. And a record holds
    // fewer values than the table has columns only where the table gained columns since it was
    // written, which its live records show: it holds at least as many as the narrowest of
    // them. A table without live records, or one the engine did not describe, is taken to have
    // gained a few columns, not most of its columns.
    std::size_t FewestValues() const;
    // Whether the table's live records show that it gained columns: one of them holds fewer
    // values than the table has columns. Only then is a record of fewer values, found where no
    // b-tree says whose it is, given to the table by its fit.
    bool ShowsGainedColumns() const {
        return narrowestLive.has_value() && *narrowestLive < columns.size();
    }
    // A WITHOUT ROWID table keeps its rows in an index b-tree, keyed by its PRIMARY KEY: its
    // columns in key order (table positions), which its records hold first.
    bool withoutRowid = false;
    std::vector<std::size_t> keyColumns;
    // An index's entries: the table it indexes. Its columns are those of a record (the indexed
    // ones, named as the table's, "" for an expression, then "rowid" or the table's key).
    std::string indexOf;

    // Whether a record of these serial types can be a row of the table, and how well it fits:
    // the count matches (or, with `allowFewer`, is smaller but at least FewestValues, as for
    // rows written before an ALTER TABLE ADD COLUMN), the rowid alias is NULL, and every value
    // may stand in its column (no NULL in a NOT NULL one).
    // Answers a score: -1 for no, otherwise 2 for every value of the class its column holds as a
    // rule and 1 for every other one that may stand there (any value in a column without
    // affinity); NULLs count 0.
    // With `strict`, a value only of the class its column holds as a rule may stand in it.
    int Score(const std::vector<std::uint64_t>& serialTypes, bool allowFewer = false,
              bool strict = false) const;
    // The table as a record of its first `count` columns reads it (count at most the columns'),
    // for readings that need the number of values a record holds.
    TableShape FirstColumns(std::size_t count) const;
};

// Builds a table's shape from the engine's column list (name, declared type, position in the
// primary key) the way SQLite decides the rowid alias: exactly one primary-key column, declared
// "INTEGER" (any case), in a table that has rowids.
TableShape MakeTableShape(std::string name, std::string sql, std::int64_t rootPage,
                          const std::vector<ColumnShape>& columns,
                          const std::vector<int>& primaryKeyPositions, bool withoutRowid);
