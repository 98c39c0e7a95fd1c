// Whether a found record is plausible as a row of the table it was given to, judged against
// what that table's live rows hold (recovery/extended/ValueModel.h), before it is reported. What
// it finds doubtful lowers the row's certainty (RowDoubt, recovery/Certainty.h); no row is left
// out for it.
//   implausible-value  a value of a storage class its column's live values never take; an
//                      integer or real far out of their range (a date column's dates, a count's
//                      small numbers); a real no column holds (not finite, or of a magnitude
//                      past 10^100 either way). Lengths are not held against a row: a message
//                      longer than every live one is still a message.
//   schema-text        a text that is a piece of the schema's SQL (in a table other than the
//                      schema table, whose column's live texts hold none)
//   weak-values        nothing but NULL, 0, 1 and one-character texts or blobs; in a loosely
//                      typed table of two columns or more (whose header fits most bytes), fewer
//                      than two values that say more and are whole
//   overflow-reused    the overflow chain goes on past the record's payload: a page of it was
//                      written over since and holds another record's bytes
//   overlapped         a later cell, freed in turn, lies inside the reading (a freeblock header
//                      among its values names a block ending where its own does): the bytes
//                      past it are that cell's
//   rebuilt-length     the first value's length came from a rebuilt header and the reading ends
//                      neither where its freed space does nor where another cell begins: what
//                      the header was is a guess the bytes do not bear out (a text cut short)
// A text with control characters where its column's live texts have some too is not held
// against the row (ValueFacts' control-characters is cleared for it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "recovery/extended/Collection.h"
#include "recovery/extended/RunShapes.h"
#include "recovery/extended/ValueModel.h"

class RecordSpill;

class Plausibility {
public:
    Plausibility(const RunShapes& shapes, const ValueModels& models, int encoding)
        : shapes_(shapes), models_(models), encoding_(encoding) {}

    // The RowDoubt bits of `record` as a row of table `target` (kUnattributed: of none);
    // `valueFacts` receives the ValueFacts of
    // its values, control characters left out where its column's live texts hold them too.
    std::uint32_t DoubtsOf(const CarvedRecord& record, int target, std::uint32_t& valueFacts) const;
    // Notes the doubts of every record of `found` that another copy does not stand for.
    void Check(Collection& found, const RecordSpill& spill, std::size_t threads) const;

private:
    // The doubts of one value of column model `column` (null: none known).
    std::uint32_t ValueDoubts(const CarvedValue& value, const ColumnLiveValues* column,
                              bool schemaTable) const;

    const RunShapes& shapes_;
    const ValueModels& models_;
    int encoding_;
};

// The columns of a table a record holds a value of: all but the rowid alias.
std::size_t NonAliasColumns(const TableShape& shape);
// Whether a table's record header tells little of its bytes, so that the serial types of most
// bytes fit it: as many untyped columns (no affinity) as typed ones, or two columns or fewer
// besides the rowid alias, each untyped or numeric (a pair of integers).
bool LooselyTyped(const TableShape& shape);
// How many of a record's values tell it from stray bytes: integers other than 0 and 1, reals,
// texts of two characters or more, blobs of two bytes or more; `wholeOnly`: of those not cut.
std::size_t TellingValues(const CarvedRecord& record, int encoding, bool wholeOnly = false);
