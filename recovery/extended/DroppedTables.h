// The tables dropped since the file was written: the schema table's deleted rows name them, with
// their root pages and CREATE TABLE statements, and the pages of their old trees lie on the
// freelist or nowhere. The schema pass of the image search finds those rows; each that names a
// table the live schema does not hold becomes a table of the run, described for delivery, and
// the freed pages of its old tree are tied to it, so that their records are its rows.
#pragma once

#include "recovery/TableCatalogue.h"
#include "recovery/extended/Collection.h"
#include "recovery/extended/PageMap.h"
#include "recovery/extended/RunShapes.h"

class PageSource;

// Adds to `shapes` (described in `discovered`) each table a schema row of `schemaRows` names
// that the run does not know, in a database of text encoding `encoding`, and ties the freed
// pages of its old tree (read from `live`, the live view) to it in `map`.
void AddDroppedTables(const Collection& schemaRows, int encoding, const PageSource& live,
                      RunShapes& shapes, TableDescriptions& discovered, PageMap& map);
