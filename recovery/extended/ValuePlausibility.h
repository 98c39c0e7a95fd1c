// How a value read from free space stands to what its column holds: what chooses among the
// readings of a freed cell whose bytes allow several (its first serial type lost with the bytes
// a freeblock header overwrote, its size then told by nothing in the cell itself), and what tells
// whether the reading chosen is clearly the right one. The carvers ask through this interface
// only, so that the model behind it can be another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recovery/extended/CarvedRecord.h"

// How one value stands to the values of its column.
enum class Likeness : std::int8_t {
    Unlike = -1,  // unlike what the column holds: a class it never holds, a number far outside
                  // its range, text with bytes its texts never have
    Unknown = 0,  // nothing tells either way (a column without live values, a NULL)
    Like = 1,     // of a class, a range and a length the column holds
};

class ValuePlausibility {
public:
    virtual ~ValuePlausibility() = default;

    // How `value` stands to what column `column` of table `table` (a RunShapes number) holds.
    virtual Likeness Judge(int table, std::size_t column, const CarvedValue& value) const = 0;
    // The serial types nearly every value of the column has, when a few do (a date's integers
    // of 4 or 6 bytes, a key's text of one length); empty when they vary or nothing is known.
    virtual std::vector<std::uint64_t> UsualTypes(int table, std::size_t column) const = 0;
};

// How a whole reading stands to the columns of its table: how many of its values are unlike
// their columns' and how many like them.
struct ReadingLikeness {
    int unlike = 0;
    int like = 0;
};

ReadingLikeness JudgeReading(const ValuePlausibility& model, int table, const CarvedRecord& record);
