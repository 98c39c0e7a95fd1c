// Which table a record the search found is given to: the table of the b-tree page it stood in,
// or of the old tree a dropped table's schema row names; else the one table its values fit by
// SQLite's affinity rules; else none ("unattributed"), when it is surely a record all the same.
// A freed page whose header still stands is given to the table its cells are rows of.
#pragma once

#include <optional>
#include <vector>

#include "recovery/extended/FoundRecord.h"
#include "recovery/extended/RunShapes.h"

class LiveCheck;

// A fit to a table other than the one a record stood in needs at least one value of the class
// its column holds as a rule: a record of NULLs and untyped columns fits anything.
constexpr int kMinFitScore = 2;

class Attribution {
public:
    // `targets`: the tables a record may be given to by its fit.
    Attribution(const RunShapes& shapes, const std::vector<int>& targets)
        : shapes_(shapes), targets_(targets) {}

    const RunShapes& shapes() const { return shapes_; }
    const std::vector<int>& targets() const { return targets_; }

    // Gives a record found on a page of table `owner` (-1: none known), which is that table's
    // by `ownerAttribution`, its table in `found`; false when it is left out. `viaPointer`: it
    // was read through a cell pointer, so it is surely a record.
    bool Give(const CarvedRecord& record, int owner, int ownerAttribution, bool viaPointer,
              FoundRecord& found) const;
    // Whether the record's values fit table `target`'s columns as those columns hold values as
    // a rule (an integer in an INTEGER column, text in a TEXT one), not only as their affinity
    // lets them.
    bool FitsAsARule(const CarvedRecord& record, int target) const;
    // The table a freed leaf belonged to, by the cells its pointers still point to: the one
    // table more than half of them vote for.
    std::optional<int> OwnerByCells(const std::vector<CarvedRecord>& cells,
                                    const LiveCheck& live) const;

private:
    // The table `record` votes for, if any (OwnerByCells).
    std::optional<int> VoteOf(const CarvedRecord& record, const LiveCheck& live) const;

    const RunShapes& shapes_;
    const std::vector<int>& targets_;
};

// How many of a record's values are not NULL.
std::ptrdiff_t ValuesNotNull(const CarvedRecord& record);
