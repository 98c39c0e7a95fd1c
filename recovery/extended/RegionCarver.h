// The search of one region of a page image (a freeblock, the unallocated gap, the free space of
// an interior page, a freed page past its header) for the records that stood there: at every
// byte offset, a whole cell, or else every reading of a freed cell whose first four bytes a
// freeblock header overwrote (recovery/extended/CellCarver.h), of which the best stands. A
// record is given its table (Attribution), cut where a later cell was written over its tail, and
// kept; the search goes on past a record it believes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "parser/ScanObserver.h"
#include "recovery/extended/Attribution.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/PageOwners.h"

class ValuePlausibility;

// A region of a page image, and whose records it holds.
struct PageRegion {
    const unsigned char* page = nullptr;
    std::int64_t lo = 0;  // page offsets of its first byte and just past its last
    std::int64_t hi = 0;
    RowRegion kind = RowRegion::Gap;
    int owner = -1;  // the table the page is believed to be of, or -1
    int ownerAttribution = DBSALVAGE_TABLE_BY_BTREE;
    // Page offsets where a freeblock of the page's own chain begins, whose header is the page's
    // current word rather than a stale copy; null for none.
    const std::set<std::int64_t>* freeblocks = nullptr;
    std::uint32_t doubts = 0;  // RowDoubt bits every record found in it carries (noise)
    // What the page's own evidence says of its table (PageOwners), or null.
    const PageVerdict* verdict = nullptr;
};

class RegionCarver {
public:
    // `model` judges the readings of a freed cell by what the tables' live rows hold.
    RegionCarver(const CellCarver& cells, const Attribution& attribution, ImageKeeper& keeper,
                 int encoding, const ValuePlausibility& model)
        : cells_(cells),
          attribution_(attribution),
          keeper_(keeper),
          encoding_(encoding),
          model_(model) {}

    void Carve(const PageRegion& region);

private:
    // The record that stood at page offset `at`, given its table; nothing when none did.
    std::optional<FoundRecord> ReadAt(const PageRegion& region, std::int64_t at) const;
    // The best reading of a freed cell at `at`, started in start_: with the record header
    // whole, then as a row of the table the page belongs to, then of every table it may fit;
    // the other readings of it as a row of the same table go with it.
    std::optional<FoundRecord> BestFreedReading(const PageRegion& region, std::int64_t at) const;
    // Whether a reading of the freed cell at `at` as a row of table `t` holds; gives it that
    // table in `found`.
    bool AsRowOf(const PageRegion& region, std::int64_t at, int t, const CarvedRecord& record,
                 FoundRecord& found) const;
    // Cuts `record` where a cell of its own begins inside it.
    void CutWhereOverwritten(const PageRegion& region, CarvedRecord& record) const;
    // Whether `inner`, found inside another record, is surely a later cell of table `owner`.
    bool SurelyACell(const CarvedRecord& inner, const TableShape& owner) const;

    const CellCarver& cells_;
    const Attribution& attribution_;
    ImageKeeper& keeper_;
    int encoding_;
    const ValuePlausibility& model_;
    // The freed cell at the offset searched, read once for every table tried there.
    mutable CellCarver::FreedStart start_;
    // The tables a freed cell is read as a row of there, and the shapes it is read with.
    mutable std::vector<int> readAs_;
    mutable std::vector<std::pair<int, const TableShape*>> readings_;
};
