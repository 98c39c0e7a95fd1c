// The tables dropped since the file was written: the schema table's deleted rows name them, with
// their root pages and CREATE TABLE statements, and the pages of their old trees lie on the
// freelist or nowhere. The schema pass of the image search finds those rows; each that names a
// table the live schema does not hold becomes a table of the run, described for delivery, and
// the freed pages of its old tree are tied to it, so that their records are its rows.
//
// A table dropped and made again with the same schema (an app's upgrade) often leaves no schema
// row of the old one: the new row takes the old one's place, and often its root page too. Its
// old rows then fit the new table and stand on freed pages, or in the free space of pages the new
// table took over, under rowids the new table gives again. What tells them apart is the live
// rows: a record with the rowid of a live row but nothing of its values (no text or blob equal,
// not half its values) is no older version of it, and where a page's records with rowids are all
// such, with no copy of a live row among them, the page held an earlier table of that name and
// shape. Its records, and those of the freed pages freed with it (its neighbours on the freelist
// whose keys follow on), are given to a dropped table of that name (SettleEarlierNamesakes).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "recovery/TableCatalogue.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/PageMap.h"
#include "recovery/extended/RunShapes.h"

class PageSource;
class RecordSpill;
class ValueModels;

// Adds to `shapes` (described in `discovered`) each table a schema row of `schemaRows` names
// that the run does not know, in a database of text encoding `encoding`, and ties the freed
// pages of its old tree (read from `live`, the live view) to it in `map`.
void AddDroppedTables(const Collection& schemaRows, int encoding, const PageSource& live,
                      RunShapes& shapes, TableDescriptions& discovered, PageMap& map);

// Gives the records of pages that held an earlier table of a live table's name and shape to a
// dropped table of that name: the one a deleted schema row names, or one made in `shapes`
// (described in `discovered`) after the live one. `evidence`: the engine's connection to the live
// view, of text encoding `encoding`; `freelist`: the freelist's pages in its order.
void SettleEarlierNamesakes(Collection& found, const RecordSpill& spill, sqlite3* evidence,
                            int encoding, const std::vector<std::int64_t>& freelist,
                            RunShapes& shapes, TableDescriptions& discovered);

// Takes from live table `t` the records of the unallocated gap of a page of its b-tree that were
// another table's: a page freed by one table of a shape and taken by another keeps the first
// one's cells there. Where every keyed record of the gap has the rowid of a live row of `t` and
// shares nothing of it (in a table that never gives a rowid twice, or below its middle rowid),
// and none is a copy or version of one, the records go to the one other live table they fit
// without contradicting its live rows, or stay unattributed naming every such table.
void SettleForeignGapRows(Collection& found, const RecordSpill& spill, sqlite3* evidence,
                          int encoding, const ValueModels& models, const RunShapes& shapes);
