// The same record found in several places (a freed cell and the copy a page rebuild left, a
// freed page and the leaf it was copied from, a page and the log frames that rewrote it) is one
// row: the best-read copy stands for it, with every place. Two readings are of one record when
// they hold the same values (a rebuilt first value: the same bytes, whatever type was rebuilt
// for it) and no two different rowids; a reading cut short (a broken overflow chain, a tail a
// later cell overwrote) is of the record whose values it holds the beginnings of, which stands.
// A record that fits no table is the same record as one of a table with those values.
#pragma once

#include "recovery/extended/Collection.h"

class RecordSpill;

// Merges the copies among the rows of `found`, whose values `spill` holds: each merged copy is
// marked so, and the copy that stands holds its places.
void MergeCopies(Collection& found, const RecordSpill& spill);
