// Which table a freed table leaf belonged to, by the evidence of the page as a whole rather than
// of each record: the cells its old pointers still point to were, when it was freed, rows of one
// b-tree, a run of that table's keys. Apps keep many tables of one shape (a table per contact or
// account, with the same columns), and a freed leaf's rows fit every one of them; what tells the
// owner is the rowids:
//   - a cell that equals a live row of one table (rowid and values) is a row the page held when
//     a rebalance moved it: that table's page;
//   - the rowids of the page's cells are holes among the live rowids of its owner (its rows
//     were deleted since, or are the live rows it copies) and no live rowid of the owner lies
//     between them (a leaf holds a run of its table's keys); a table that has live rows of
//     those rowids with other values, or live rows between them, did not hold that run.
// A page is given to a table among several only when that table's rowids take the page and
// every other's contradict it; otherwise the tables that stay possible are its candidates, and
// its records are reported unattributed, naming them. A wrong table is worse than none.
#pragma once

#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/extended/CarvedRecord.h"
#include "recovery/extended/RunShapes.h"

class LiveCheck;

struct PageVerdict {
    int owner = -1;                            // the table the page was of, or -1
    int attribution = DBSALVAGE_TABLE_BY_FIT;  // DBSALVAGE_TABLE_BY_*: how it was told
    std::vector<int> candidates;               // without an owner: the tables it may be of
};

class PageOwners {
public:
    // `targets`: the tables a page may be given to.
    PageOwners(const RunShapes& shapes, const std::vector<int>& targets, const LiveCheck& live)
        : shapes_(shapes), targets_(targets), live_(live) {}

    // The owner of a freed table leaf whose cell pointers point to `cells`.
    PageVerdict OfCells(const std::vector<CarvedRecord>& cells) const;

private:
    // How the rowids of `cells` stand to the live rowids of table `t`.
    struct RowidEvidence {
        std::size_t copies = 0;   // cells equal to a live row of t
        std::size_t clashes = 0;  // cells with the rowid of a live row of t and other values
        std::size_t inside = 0;   // live rowids of t between the cells' that no cell has
        bool consistent() const { return clashes == 0 && inside == 0; }
    };
    RowidEvidence EvidenceFor(int t, const std::vector<const CarvedRecord*>& keyed) const;
    // The tables most of `cells` fit: by the classes their columns hold as a rule where any
    // does, else by what their columns can hold at all. `typical` says which.
    std::vector<int> Fitting(const std::vector<CarvedRecord>& cells, bool& typical) const;

    const RunShapes& shapes_;
    const std::vector<int>& targets_;
    const LiveCheck& live_;
};
