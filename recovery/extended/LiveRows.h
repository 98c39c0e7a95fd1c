// The live rows of a table as the SQLite engine reads them, kept as hashes of their values with
// their rowids, so that a record found in free space can be told apart: a copy of a live row (a
// cell a page rebuild left behind), an older version of one (the same rowid, or the same
// PRIMARY KEY or UNIQUE values, and other values), a deleted row whose values a live row holds
// under another rowid (a table emptied and filled again), or a deleted row. Only hashes and
// rowids are held, in a sorted store (recovery/extended/SortedStore.h) that keeps a small table
// in memory and a large one in a private file, so that memory does not grow with the table;
// where a hash points to a live row, that one row is fetched through the engine and compared
// value by value.
//
// A record holds the values the table had when it was written: one written before an ALTER TABLE
// ADD COLUMN ends early, and the engine reads each column it lacks as that column's DEFAULT.
// Its missing values are compared as those defaults.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recovery/TableShape.h"
#include "recovery/extended/CarvedRecord.h"
#include "recovery/extended/SortedStore.h"

enum class LiveMatch { None, Copy, OlderVersion, SameAsLive };

// What the live rows say of a record, and of which live row.
struct LiveVerdict {
    LiveMatch match = LiveMatch::None;
    std::int64_t rowid = 0;  // the live row it copies, is an older version of, or equals
};

// Reads one live row of a table at a time through the engine, for comparing a record with it.
// The statements it prepares are kept, one per table (and one per key column read by range),
// for as long as the fetcher lives.
class LiveFetch {
public:
    explicit LiveFetch(sqlite3* db) : db_(db) {}
    ~LiveFetch();
    LiveFetch(const LiveFetch&) = delete;
    LiveFetch& operator=(const LiveFetch&) = delete;

    // The live row of `rowid` in table `shape`: a statement standing on it whose columns are the
    // record's, in order; null when no live row has that rowid or the engine cannot read it.
    sqlite3_stmt* Row(const TableShape& shape, std::int64_t rowid);
    // The rowid of the one live row of table `shape` whose value in `column` (a column of a
    // unique index that compares its bytes) begins with `prefix`, a text in the database's
    // encoding (`encoding`) or with `text` false a blob: read through the index, by the range of
    // values that begin so. Nothing when none or several do.
    std::optional<std::int64_t> OnlyBeginningWith(const TableShape& shape, std::size_t column,
                                                  const std::string& prefix, bool text,
                                                  int encoding);

private:
    // The statement kept under `key`, prepared from the SQL `sql()` gives the first time; null
    // when the engine cannot prepare it.
    template <typename Sql>
    sqlite3_stmt* Kept(const std::pair<const TableShape*, std::size_t>& key, Sql sql);

    sqlite3* db_;
    // By table, and by the key column a range reads (past the table's columns: its rows by
    // rowid).
    std::map<std::pair<const TableShape*, std::size_t>, sqlite3_stmt*> statements_;
};

// Another reader of a table's live rows, handed each row LiveRows::Load reads, so that the engine
// reads them once for both.
struct LiveRowWatch {
    // Called with the statement standing on each row, and the place of the table's first
    // column in its result (the columns follow in record order).
    std::function<void(sqlite3_stmt* row, int first)> row;
    // Set by Load: every row the table has was handed to `row`, the engine's read having ended
    // at the table's end. When not, the watcher reads the rows itself.
    bool all = false;
};

class LiveRows {
public:
    // Reads every row of the live table `shape` through `db`, whose text encoding is
    // `encoding` (1 UTF-8, 2 UTF-16le, 3 UTF-16be), keeping their hashes in `space` (which
    // outlives the rows); each row is handed to `watch` too, when given. False when the engine
    // cannot read it.
    bool Load(sqlite3* db, const TableShape& shape, int encoding, StoreSpace& space,
              LiveRowWatch* watch = nullptr);
    // Whether its hashes are held in the space's file (for tests).
    bool onDisk() const { return store_.onDisk(); }

    // What the hashes alone say of a record: a copy of a live row, an older version of one (the
    // rowid of a live row, other values), or none.
    LiveMatch Check(const CarvedRecord& record, const TableShape& shape) const;
    // What the record is to the live rows, each live row a hash points to compared value by
    // value through `fetch`: every value it holds equal to a live row's (a cut one a prefix of
    // it), its missing trailing values the defaults, is a copy of that row when it has that
    // row's rowid or its rowid was not read; with other values but the rowid or the key of a
    // live row, an older version of it; with a rowid no live row has, a deleted row, which a
    // live row may equal (SameAsLive). A record without its rowid, written before the table
    // gained columns, whose every value a live row holds but whose missing ones that row does
    // not hold as the defaults, is an older version of that row: a row of before the upgrade,
    // its new columns set since.
    LiveVerdict Compare(const CarvedRecord& record, const TableShape& shape,
                        LiveFetch& fetch) const;
    // Whether a live row has this rowid.
    bool HasRowid(std::int64_t rowid) const;
    // How many live rows have a rowid in [lo, hi].
    std::size_t RowidsBetween(std::int64_t lo, std::int64_t hi) const;

private:
    // The sections of the store: of each live row its rowid (the key, its sign bit flipped so
    // that keys sort as the rowids do) with its whole hash (the value, its sign bit flipped);
    // and by hash (the key) with the rowid (the value): of every column, of every column but
    // the first, of each long text or blob's beginning, then of each of the shape's keys, then
    // of each narrower width.
    enum Section : std::size_t { kRowids, kWhole, kTail, kBeginnings, kKeys };
    std::size_t NarrowSection(std::size_t n) const { return kKeys + keyCount_ + n; }

    // A value as the hashes take it: a tag of its class, and its bytes.
    struct Canon {
        int tag = 0;
        std::string bytes;
    };
    struct Hashes {
        std::optional<std::uint64_t> whole;  // of every value, the missing ones as defaults
        std::optional<std::uint64_t> tail;   // of every value but the first
        std::optional<std::uint64_t> held;   // of the values it holds, when it lacks some
    };
    // Without `tailToo`, the tail is left out (it is asked for only where the whole is not).
    Hashes HashesOf(const CarvedRecord& record, const TableShape& shape, bool tailToo = true) const;
    // The hash of key `k`'s values in the record, when it holds them all whole and none NULL.
    std::optional<std::uint64_t> KeyHashOf(const CarvedRecord& record, const TableShape& shape,
                                           std::size_t k) const;
    // Whether the live row `row` stands at holds every value of the record (a cut one as a
    // prefix, a lost one as anything, with `skipRebuilt` a rebuilt one as anything) and, but
    // with `heldOnly`, the defaults of the columns it lacks.
    bool Consistent(const CarvedRecord& record, const TableShape& shape, sqlite3_stmt* row,
                    bool skipRebuilt, bool heldOnly = false) const;
    // Whether the live row at `row` holds key `k`'s values of the record, as the key's
    // collations compare them.
    bool KeyEquals(const CarvedRecord& record, const TableShape& shape, sqlite3_stmt* row,
                   std::size_t k) const;
    // The live row the record equals by its values (every one it holds, the missing ones as
    // defaults; with `skipRebuilt` a rebuilt one as anything): one of its whole hash, else the
    // one its cut key begins (ByKeyPrefix).
    std::optional<std::int64_t> EqualLive(const CarvedRecord& record, const TableShape& shape,
                                          const Hashes& hashes, LiveFetch& fetch,
                                          bool skipRebuilt) const;
    // The live row whose single-column key begins with the record's value there, cut short:
    // nothing when the record holds too little of it, or several live rows begin so.
    std::optional<std::int64_t> ByKeyPrefix(const CarvedRecord& record, const TableShape& shape,
                                            LiveFetch& fetch) const;
    // The one live row whose value begins as the record's first text or blob cut short does
    // (its first kBeginning bytes) and that holds every value the record holds (a rebuilt one as
    // anything): a stale copy of that row whose tail later cells wrote over. Nothing when the
    // record holds too little of that value, or no live row or several do.
    std::optional<std::int64_t> ByBeginning(const CarvedRecord& record, const TableShape& shape,
                                            LiveFetch& fetch) const;
    // The first live row of `section` with `hash` that `accept` takes; nothing when none.
    template <typename Accept>
    std::optional<std::int64_t> FirstOf(std::size_t section, std::uint64_t hash, LiveFetch& fetch,
                                        const TableShape& shape, Accept accept) const;
    // The whole hash of the live row of `rowid`; nothing when no live row has it.
    std::optional<std::uint64_t> WholeOfRowid(std::int64_t rowid) const;

    int encoding_ = 1;
    SortedStore store_;
    std::size_t keyCount_ = 0;  // of each of the shape's keys, rows with no NULL in it
    // Of the first `count` columns, for each count a record written before the table gained
    // columns may hold (at most kNarrowWidths of them, the widest).
    std::vector<std::size_t> narrowWidths_;
    std::vector<std::optional<Canon>> missing_;  // of each column: its default, if addable
};

// The columns of a record of `shape` as a SELECT lists them, and the name its rowid goes by
// there ("rowid", "_rowid_" or "oid", the first no column takes); empty when all three are
// columns' names.
std::string SelectedColumns(const TableShape& shape);
std::string RowidName(const TableShape& shape);
