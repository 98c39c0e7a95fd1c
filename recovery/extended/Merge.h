// The same record found in several places (a freed cell and the copy a page rebuild left, a
// freed page and the leaf it was copied from, a page and its log frames) is one row: the
// best-read copy stands for it, with every place. Copies with different rowids are different
// rows.
#pragma once

#include "recovery/extended/Collection.h"

// Merges the copies among the rows of `found` that are whole (no value cut or lost): each
// merged copy is marked so, and the copy that stands holds its places.
void MergeCopies(Collection& found);
