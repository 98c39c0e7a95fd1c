// Which table a freed table leaf belonged to, by the evidence of the page as a whole rather than
// of each record: the cells its old pointers still point to were, when it was freed, rows of one
// b-tree, a run of that table's keys. Apps keep many tables of one shape (a table per contact or
// account, with the same columns), and a freed leaf's rows fit every one of them; what tells the
// owner is the rowids:
//   - a cell that equals a live row of one table (rowid and values) is a row the page held when
//     a rebalance moved it: that table's page;
//   - the rowids of the page's cells are holes among the live rowids of its owner (its rows
//     were deleted since, or are the live rows it copies) and no live rowid of the owner lies
//     between them (a leaf holds a run of its table's keys); an AUTOINCREMENT table, which
//     never gives a rowid twice, that has live rows of those rowids with other values, or live
//     rows between them, or has never used rowids as high, did not hold that run. Another
//     table's live rows say nothing of the kind: after its last rows are deleted it gives their
//     rowids again to the rows it takes next.
// A page is given to a table among several only when that table's rowids take the page and
// every other's contradict it; otherwise the tables that stay possible are its candidates, and
// its records are reported unattributed, naming them. A wrong table is worse than none.
//
// Once every page is searched, the same record found elsewhere speaks for a page still in doubt:
// a record a rebalance or a root page's split copied stands both on the freed page and in a
// page whose table is known (its own b-tree's free space, a freed page its rowids named). Where
// the records of a page in doubt that stand elsewhere too stand there under one of its
// candidates alone, the page is that table's (SettleByCopies). And pages freed together stand
// side by side on the freelist in the order they were freed: a table emptied or dropped frees
// its leaves in key order, so each leaf's keys follow on from the one freed before it. A page in
// doubt whose keys follow on exactly from those of its neighbour on the freelist, a page of a
// known table among its candidates, is that table's (SettleByFreelistRuns).
#pragma once

#include <cstdint>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/extended/CarvedRecord.h"
#include "recovery/extended/RunShapes.h"

class LiveCheck;
class RecordSpill;
class ValueModels;
struct Collection;

struct PageVerdict {
    int owner = -1;                            // the table the page was of, or -1
    int attribution = DBSALVAGE_TABLE_BY_FIT;  // DBSALVAGE_TABLE_BY_*: how it was told
    std::vector<int> candidates;               // without an owner: the tables it may be of
    // The run of keys its cells hold (where any rowid was read): what the verdict speaks for.
    bool keyed = false;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

class PageOwners {
public:
    // `targets`: the tables a page may be given to; `models`, when given, say which tables
    // never give a rowid twice.
    PageOwners(const RunShapes& shapes, const std::vector<int>& targets, const LiveCheck& live,
               const ValueModels* models)
        : shapes_(shapes), targets_(targets), live_(live), models_(models) {}

    // The owner of a freed table leaf whose cell pointers point to `cells`.
    PageVerdict OfCells(const std::vector<CarvedRecord>& cells) const;
    // Gives the records of each page still in doubt (unattributed, naming candidates) to the
    // one candidate that copies of its records found on pages of known tables name, in a
    // database of text encoding `encoding`.
    static void SettleByCopies(Collection& found, const RecordSpill& spill, int encoding);
    // Gives the records of each freelist page still in doubt to the table of a neighbour on the
    // freelist (`freelist`, in its order) whose keys its own follow on from exactly.
    static void SettleByFreelistRuns(Collection& found, const std::vector<std::int64_t>& freelist);

private:
    // How the rowids of `cells` stand to the live rowids of table `t`.
    struct RowidEvidence {
        std::size_t copies = 0;   // cells equal to a live row of t
        std::size_t clashes = 0;  // cells with the rowid of a live row of t and other values
        std::size_t inside = 0;   // live rowids of t between the cells' that no cell has
        std::size_t beyond = 0;   // cells of rowids past the last t ever used
        bool unique = false;      // t never gives a rowid twice (AUTOINCREMENT)
        bool consistent() const { return clashes == 0 && inside == 0 && beyond == 0; }
        // How many times the cells' rowids say the page was not t's.
        std::size_t contradictions() const { return (unique ? clashes + inside : 0) + beyond; }
    };
    RowidEvidence EvidenceFor(int t, const std::vector<const CarvedRecord*>& keyed) const;
    // The tables most of `cells` fit: by the classes their columns hold as a rule where any
    // does, else by what their columns can hold at all. `typical` says which.
    std::vector<int> Fitting(const std::vector<CarvedRecord>& cells, bool& typical) const;

    const RunShapes& shapes_;
    const std::vector<int>& targets_;
    const LiveCheck& live_;
    const ValueModels* models_;
};
