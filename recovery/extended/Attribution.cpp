#include "recovery/extended/Attribution.h"

#include <algorithm>
#include <map>

#include "recovery/extended/LiveCheck.h"

std::ptrdiff_t ValuesNotNull(const CarvedRecord& record) {
    return std::count_if(record.serialTypes.begin(), record.serialTypes.end(),
                         [](std::uint64_t type) { return type != 0; });
}

bool Attribution::Give(const CarvedRecord& record, int owner, int ownerAttribution, bool viaPointer,
                       FoundRecord& found) const {
    // The page's table by its own b-tree takes what may stand in its columns; a table the page is
    // only believed to have belonged to takes a rebuilt record only as its columns are used.
    const bool strictOwner =
        ownerAttribution != DBSALVAGE_TABLE_BY_BTREE && record.header != HeaderStatus::Intact;
    if (owner >= 0 && shapes_[owner].Score(record.serialTypes, true, strictOwner) >= 0) {
        found.target = owner;
        found.attribution = ownerAttribution;
        return true;
    }
    // Given to a table by its fit alone, a record must be surely a record (read through a cell
    // pointer, or with several values and its header whole or its freeblock filled exactly),
    // and every value must be of the class its column holds as a rule. It may hold fewer values
    // than a table whose live records show it gained columns.
    const std::ptrdiff_t values = ValuesNotNull(record);
    const bool sureEnough =
        viaPointer || (values >= 2 && (record.header == HeaderStatus::Intact || record.endsAtCell));
    int best = -1;
    int bestScore = -1;
    bool tie = false;
    for (const int t : sureEnough ? targets_ : std::vector<int>{}) {
        const TableShape& shape = shapes_[t];
        const int score = shape.Score(record.serialTypes, shape.ShowsGainedColumns(), true);
        if (score > bestScore) {
            best = t, bestScore = score, tie = false;
        } else if (score == bestScore && score >= 0) {
            tie = true;
        }
    }
    if (best >= 0 && bestScore >= kMinFitScore && !tie) {
        found.target = best;
        found.attribution = DBSALVAGE_TABLE_BY_FIT;
        return true;
    }
    // A record that fits no table is kept when it is surely a record: read through a cell
    // pointer, or with an intact header of several values that are not all NULL.
    const bool sure =
        viaPointer ||
        (record.header == HeaderStatus::Intact && record.serialTypes.size() >= 3 && values >= 2 &&
         record.rowidStatus == RowidStatus::Decoded && record.rowid > 0);
    if (!sure) return false;
    found.target = kUnattributed;
    found.attribution = DBSALVAGE_TABLE_NONE;
    return true;
}

bool Attribution::FitsAsARule(const CarvedRecord& record, int target) const {
    return target >= 0 && shapes_[target].Score(record.serialTypes, true, true) >= 0;
}

std::optional<int> Attribution::VoteOf(const CarvedRecord& record, const LiveCheck& live) const {
    // A cell votes for the table one of whose live rows it copies; else for the one table it
    // fits by the classes its columns hold as a rule; failing that, for the one table it fits
    // at all, unless that table has a live row of its rowid (the page was then most likely
    // another table's). It may hold fewer values than a table whose live records show it gained
    // columns.
    int typical = -1;
    int typicalCount = 0;
    int possible = -1;
    int possibleCount = 0;
    for (const int t : targets_) {
        const TableShape& shape = shapes_[t];
        const bool fewer = shape.ShowsGainedColumns();
        if (shape.Score(record.serialTypes, fewer, true) >= 0) {
            typical = t;
            ++typicalCount;
        }
        if (shape.Score(record.serialTypes, fewer) >= 0) {
            possible = t;
            ++possibleCount;
        }
    }
    const bool liveTable = possibleCount == 1 && !shapes_[possible].dropped;
    if (liveTable && live.Of(possible).Check(record, shapes_[possible]) == LiveMatch::Copy) {
        return possible;  // a copy of one of its live rows
    }
    if (typicalCount == 1) return typical;
    if (typicalCount == 0 && liveTable && !live.Of(possible).HasRowid(record.rowid)) {
        return possible;
    }
    return std::nullopt;
}

std::optional<int> Attribution::OwnerByCells(const std::vector<CarvedRecord>& cells,
                                             const LiveCheck& live) const {
    std::map<int, std::size_t> votes;
    for (const CarvedRecord& record : cells) {
        if (const std::optional<int> table = VoteOf(record, live)) ++votes[*table];
    }
    std::optional<int> owner;
    for (const auto& [table, count] : votes) {
        if (count * 2 > cells.size()) owner = table;
    }
    return owner;
}
