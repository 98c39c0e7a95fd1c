// Which table a record the search found is given to: the table of the b-tree page it stood in,
// or of the old tree a dropped table's schema row names, or the one its freed page's evidence
// names (recovery/extended/PageOwners.h); else the one table its values fit by SQLite's
// affinity rules; else none ("unattributed"), when it is surely a record all the same. A record
// that fits several tables as well as each other (tables of one shape) is given none of them:
// it is unattributed and names them as its candidates.
#pragma once

#include <string>
#include <vector>

#include "recovery/extended/FoundRecord.h"
#include "recovery/extended/PageOwners.h"
#include "recovery/extended/RunShapes.h"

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
    // was read through a cell pointer, so it is surely a record. `pageCandidates`, when given:
    // the tables the page's evidence leaves it to, where it names none.
    bool Give(const CarvedRecord& record, int owner, int ownerAttribution, bool viaPointer,
              FoundRecord& found, const std::vector<int>* pageCandidates = nullptr) const;
    // A record given to its table by fit alone that fits other tables as well (a reading of a
    // freed cell as a row of each table of one shape) is given none: it is unattributed and
    // names them, or the one of them `page`'s candidates leave. The evidence that gave a freed
    // page to one of several tables of one shape speaks for its cells and its own freeblock
    // chain (`inOwnChain`: the record stands at one of the chain's blocks): a record elsewhere
    // on it (its gap, bytes older than its last table's header) whose rowid is unknown or lies
    // outside the page's run of keys may have stood there before, and its fit decides.
    void Settle(const CarvedRecord& record, FoundRecord& found, const PageVerdict* page,
                bool inOwnChain) const;
    // Whether the record's values fit table `target`'s columns as those columns hold values as
    // a rule (an integer in an INTEGER column, text in a TEXT one), not only as their affinity
    // lets them.
    bool FitsAsARule(const CarvedRecord& record, int target) const;

private:
    // The tables of `targets_` the serial types fit best, as their columns hold values as a
    // rule, with that score (-1: none).
    std::vector<int> BestFits(const std::vector<std::uint64_t>& serialTypes, int& score) const;

    const RunShapes& shapes_;
    const std::vector<int>& targets_;
};

// How many of a record's values are not NULL.
std::ptrdiff_t ValuesNotNull(const CarvedRecord& record);

// The names of tables `candidates`, separated by ','; a name holding ',' or '"' is quoted as SQL
// quotes one.
std::string CandidateNames(const RunShapes& shapes, const std::vector<int>& candidates);
