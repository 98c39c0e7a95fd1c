// Databases with WITHOUT ROWID tables, made by the engine as apps make their key-value and sync
// stores (text, integer and composite keys, rows deleted one by one and in bulk), with what was
// deleted, whether each deleted row's record still stands whole in the file, and a score of what
// the extended recovery reports of each table: deleted rows found, rows found in part, live rows
// reported, rows no one wrote.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/DbBuilder.h"
#include "tests/support/StreamRows.h"

struct KeyedTruth {
    std::string path;
    std::string table;
    std::vector<std::size_t> keyColumns;  // table positions, in key order
    std::vector<SqlRow> deleted;          // values in table order
    std::vector<SqlRow> live;
    // Of each deleted row: its record (key columns first) stands whole somewhere in the file.
    std::vector<bool> survives;
};

struct KeyedSituation {
    std::string name;
    std::function<KeyedTruth(const std::string& dir)> build;
};

const std::vector<KeyedSituation>& KeyedSituations();

struct KeyedScore {
    std::size_t deleted = 0;
    std::size_t survive = 0;         // deleted rows whose record stands whole
    std::size_t found = 0;           // deleted rows reported with every value as written
    std::size_t foundSurviving = 0;  // of those, the ones whose record stands whole
    std::size_t partial = 0;         // deleted rows reported with the values held as written
    std::size_t liveReported = 0;    // reported rows with the key of a live row
    std::size_t invented = 0;        // reported rows that hold no written row's values
    std::size_t withRowid = 0;       // reported rows that claim a rowid
    std::vector<std::string> wrong;  // the live and invented rows, described
};

// The extended recovery of the database at `path`, every row kept.
StreamRun ExtendedRun(const std::string& path);

// Scores the rows `run` delivered under the situation's table (live copies left out).
KeyedScore ScoreKeyed(const KeyedTruth& truth, const StreamRun& run);

// A table with indexes (ordinary, composite, UNIQUE, partial, on an expression), rows deleted and
// the space their cells left written over by new long rows, so that for many of them only index
// entries remain: what each index held of the deleted rows, and whether each entry's record
// still stands whole in the file.
struct IndexTruth {
    std::string index;
    std::vector<SqlRow> deleted;  // the entries of deleted rows: indexed values, then the rowid
    std::vector<bool> survives;
};

struct IndexedTruth {
    std::string path;
    std::string table;
    std::vector<std::int64_t> deletedRows;  // rowids
    std::vector<std::int64_t> liveRows;
    std::vector<IndexTruth> indexes;
};

struct IndexedSituation {
    std::string name;
    std::function<IndexedTruth(const std::string& dir)> build;
};

const std::vector<IndexedSituation>& IndexedSituations();

struct IndexScore {
    std::size_t deletedRows = 0;
    std::size_t rowsFound = 0;  // deleted rows reported under the table
    std::size_t entries = 0;    // entries of deleted rows
    std::size_t survive = 0;    // whose record stands whole
    std::size_t found = 0;      // reported with every value as written
    std::size_t foundSurviving = 0;
    std::size_t onlyEntry = 0;     // found entries whose row was not found under the table
    std::size_t liveReported = 0;  // entries of live rows
    std::size_t invented = 0;      // entries that hold no written entry's values
    std::vector<std::string> wrong;
};

IndexScore ScoreIndexed(const IndexedTruth& truth, const StreamRun& run);
