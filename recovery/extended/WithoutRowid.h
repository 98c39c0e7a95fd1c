// The rows of WITHOUT ROWID tables. Such a table keeps its rows in an index b-tree (page types 2
// and 10), each row one record of its PRIMARY KEY columns in key order followed by its other
// columns in table order, with no rowid; unlike a table b-tree, the cells of its interior pages
// hold whole records too. For each such table the search reads the free space of its live pages
// (freeblocks, the unallocated gap, freed interior cells, whose freeblock header overwrote only
// their child number), every other image of them (log frames, journal records, database pages
// the log replaced) through their cell pointers, and the freed index pages whose cells are its
// rows. Each record found is put back into table order, checked against the live rows by its
// primary key through the engine, and kept under its table for delivery, keyed by its primary
// key (it has no rowid).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "format/BtreePage.h"
#include "recovery/TableShape.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/ExtendedScan.h"
#include "recovery/extended/Images.h"
#include "recovery/extended/PageMap.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RunControl.h"
#include "recovery/extended/RunShapes.h"

class WithoutRowidSearch {
public:
    // `evidence`: the engine's connection to the live view, which gives the live rows.
    WithoutRowidSearch(const ExtendedRun& run, const Images& images, const PageMap& map,
                       const CellCarver& cells, const RunShapes& shapes, sqlite3* evidence,
                       RunControl& control, RecordSpill& spill);

    // Whether the run has any table or index this search reads.
    bool Searches() const { return !trees_.empty(); }
    // Searches image `index` for rows into `keeper`, which is at that image; `bytes`: the
    // image, read by the caller.
    void SearchImage(std::size_t index, const std::vector<unsigned char>& bytes,
                     ImageKeeper& keeper) const;

    // Appends the rows of the run's WITHOUT ROWID tables to `into`, checked against the live
    // rows and with their copies merged: those of `searched`, what SearchImage found in every
    // image in image order, or else what a search of every image here finds.
    void Run(Collection& into, Collection* searched = nullptr);

private:
    // A WITHOUT ROWID table as its records hold it.
    struct Tree {
        int target = 0;                    // its number among the run's tables
        TableShape record;                 // its columns in record order
        std::vector<std::size_t> tableAt;  // of each record position, the delivered position
        std::size_t keyCount = 0;          // the primary key columns, which come first
        // An index's entries: the record positions that name the table's row (the rowid, or
        // the key of a WITHOUT ROWID table), never NULL, and the rowid's position or -1.
        bool index = false;
        std::vector<std::size_t> naming;
        int rowidAt = -1;
        // The live rows it is checked against: their table, and of each delivered position the
        // column (empty for an expression) and whether it names the row.
        std::string from;
        std::vector<std::string> columns;
        std::vector<bool> key;
        int fromTarget = -1;   // an index's table among the run's
        bool dropped = false;  // an index of a dropped table, named by a deleted schema row
    };

    // Ties the freed pages of a dropped index's old tree at `root` to trees_[`tree` - 1].
    void TieOldTree(std::int64_t root, std::size_t tree);
    // The same, reading the image (null `bytes`) where it may hold any of these rows.
    void Search(std::size_t index, const std::vector<unsigned char>* bytes,
                ImageKeeper& keeper) const;
    // The free space of a page of `tree`: its freeblocks and its gap.
    void FreeSpace(const BtreePage& page, const Tree& tree, int attribution,
                   ImageKeeper& keeper) const;
    // The records of `tree` in page offsets [lo, hi); `freed`: the region is a freeblock, whose
    // first cell may have lost its first bytes.
    void Carve(const BtreePage& page, std::int64_t lo, std::int64_t hi, RowRegion kind, bool freed,
               const Tree& tree, int attribution, ImageKeeper& keeper) const;
    // The first page offset in [from, to) where a later cell of `tree` begins; with
    // `anyFreed`, also any freeblock header (a later cell freed since). -1 for none.
    std::int64_t LaterCell(const BtreePage& page, std::int64_t from, std::int64_t to, bool anyFreed,
                           const Tree& tree) const;
    // Whether a cell of `tree` begins at page offset `at`.
    bool CellAt(const BtreePage& page, std::int64_t at, const Tree& tree) const;
    // Whether the block whose freeblock header is at `at` ends where a cell of `tree`, another
    // freeblock, the page's content area or the page ends.
    bool EndsAtCell(const BtreePage& page, std::int64_t at, const Tree& tree) const;
    // The cells a page's pointers point to.
    std::vector<CarvedRecord> PointedCells(const BtreePage& page) const;
    // The tree whose rows more than half of a freed page's cells surely are; null for none.
    const Tree* OwnerByCells(const std::vector<CarvedRecord>& cells) const;
    // The one table `record`, found where no page says whose it is, is surely a row of; null
    // for none.
    const Tree* SurelyOf(const CarvedRecord& record) const;
    // The records in page offsets [lo, hi) of a page no header says anything of (a freelist
    // trunk), each given to the table it is surely a row of.
    void Unowned(const BtreePage& page, std::int64_t lo, std::int64_t hi,
                 ImageKeeper& keeper) const;
    // Whether `record` can be a row of `tree`: its values fit the columns (as they hold values
    // as a rule, with `strict`) and its key is whole and not NULL.
    bool IsRowOf(const CarvedRecord& record, const Tree& tree, bool strict) const;
    // Whether `record`, found in a gap, ends in a number whose last byte, zero, may be the
    // engine's zeroing of unused space rather than the record's.
    bool EndsInZeroedSpace(const BtreePage& page, const CarvedRecord& record, RowRegion kind) const;
    // Whether the key of `record`, read in free space, is one a program wrote: no text of it
    // holds control characters or is malformed.
    bool KeyReadsAsWritten(const CarvedRecord& record, const Tree& tree) const;
    // Keeps `record`, a row of `tree`, with its values in table order; answers whether the
    // search may go on past its end.
    bool Keep(CarvedRecord record, const Tree& tree, int attribution, RowRegion kind,
              ImageKeeper& keeper) const;
    // Marks each row of `found` that copies a live row or is an older version of one (the same
    // key, other values), and notes that it was compared.
    void Check(Collection& found) const;
    // Marks each deleted index entry of `entries` whose row, by its rowid, is among the table
    // rows of `rows`, and that row (DBSALVAGE_ROW_ENTRY_OF_ROW, DBSALVAGE_ROW_INDEXED).
    void LinkEntries(Collection& entries, Collection& rows) const;

    const ExtendedRun& run_;
    const Images& images_;
    const PageMap& map_;
    const CellCarver& cells_;
    sqlite3* evidence_;
    RunControl& control_;
    RecordSpill& spill_;
    std::vector<Tree> trees_;
    std::vector<std::size_t> treeOf_;  // of each run table, its tree's index + 1, or 0
    std::vector<TableShape> indexes_;  // the live indexes' records, which a freed page may hold
    // Of each freed page of a dropped index's old tree, its tree's index + 1.
    std::map<std::int64_t, std::size_t> oldTreeOf_;
};
