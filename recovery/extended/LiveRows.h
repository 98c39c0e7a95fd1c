// The live rows of a table as the SQLite engine reads them, kept as hashes of their values, so
// that a record found in free space can be told apart: a copy of a live row (a cell a page
// rebuild left behind), an older version of one (the same rowid, other values), or a deleted
// row.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "recovery/TableShape.h"
#include "recovery/extended/CarvedRecord.h"

enum class LiveMatch { None, Copy, OlderVersion };

class LiveRows {
public:
    // Reads every row of the live table `shape` through `db`, whose text encoding is
    // `encoding` (1 UTF-8, 2 UTF-16le, 3 UTF-16be). False when the engine cannot read it.
    bool Load(sqlite3* db, const TableShape& shape, int encoding);

    LiveMatch Check(const CarvedRecord& record, const TableShape& shape) const;
    // Whether a live row has this rowid.
    bool HasRowid(std::int64_t rowid) const;

private:
    std::vector<std::pair<std::int64_t, std::uint64_t>> byRowid_;  // sorted by rowid
    std::vector<std::uint64_t> whole_;                             // hash of every column, sorted
    std::vector<std::uint64_t> tail_;  // hash of every column but the first, sorted
};
