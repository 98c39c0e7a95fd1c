#include "recovery/extended/Attribution.h"

#include <algorithm>

std::ptrdiff_t ValuesNotNull(const CarvedRecord& record) {
    return std::count_if(record.serialTypes.begin(), record.serialTypes.end(),
                         [](std::uint64_t type) { return type != 0; });
}

std::string CandidateNames(const RunShapes& shapes, const std::vector<int>& candidates) {
    std::string names;
    for (const int t : candidates) {
        if (t < 0 || static_cast<std::size_t>(t) >= shapes.size()) continue;
        const std::string& name = shapes[t].name;
        if (!names.empty()) names += ',';
        if (name.find_first_of(",\"") == std::string::npos) {
            names += name;
            continue;
        }
        names += '"';
        for (const char c : name) {
            if (c == '"') names += '"';
            names += c;
        }
        names += '"';
    }
    return names;
}

namespace {

// The tables of `tied` that `pageCandidates` leaves, where it leaves any.
std::vector<int> Narrowed(const std::vector<int>& tied, const std::vector<int>* pageCandidates) {
    if (pageCandidates == nullptr || pageCandidates->empty()) return tied;
    std::vector<int> left;
    for (const int t : tied) {
        if (std::find(pageCandidates->begin(), pageCandidates->end(), t) != pageCandidates->end()) {
            left.push_back(t);
        }
    }
    return left.empty() ? tied : left;
}

}  // namespace

std::vector<int> Attribution::BestFits(const std::vector<std::uint64_t>& serialTypes,
                                       int& score) const {
    std::vector<int> best;
    score = -1;
    for (const int t : targets_) {
        const TableShape& shape = shapes_[t];
        const int fit = shape.Score(serialTypes, shape.ShowsGainedColumns(), true);
        if (fit < 0 || fit < score) continue;
        if (fit > score) best.clear();
        score = fit;
        best.push_back(t);
    }
    return best;
}

bool Attribution::Give(const CarvedRecord& record, int owner, int ownerAttribution, bool viaPointer,
                       FoundRecord& found, const std::vector<int>* pageCandidates) const {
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
    // and every value must be of the class its column holds as a rule (it may hold fewer values
    // than a table whose live records show it gained columns); a record that fits several
    // tables as well as each other is given none.
    const std::ptrdiff_t values = ValuesNotNull(record);
    const bool sureEnough =
        viaPointer || (values >= 2 && (record.header == HeaderStatus::Intact || record.endsAtCell));
    int bestScore = -1;
    const std::vector<int> best =
        sureEnough ? Narrowed(BestFits(record.serialTypes, bestScore), pageCandidates)
                   : std::vector<int>();
    if (best.size() == 1 && bestScore >= kMinFitScore) {
        found.target = best.front();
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
    if (best.size() > 1 && bestScore >= kMinFitScore) found.candidates = best;
    return true;
}

void Attribution::Settle(const CarvedRecord& record, FoundRecord& found, const PageVerdict* page,
                         bool inOwnChain) const {
    const std::vector<int>* pageCandidates = page != nullptr ? &page->candidates : nullptr;
    const bool inRun = page != nullptr && page->keyed &&
                       record.rowidStatus == RowidStatus::Decoded && record.rowid >= page->lo &&
                       record.rowid <= page->hi;
    if (found.attribution == DBSALVAGE_TABLE_BY_PAGE && !inRun && !inOwnChain) {
        int score = -1;
        const std::vector<int> best = BestFits(record.serialTypes, score);
        if (best.size() == 1 && score >= kMinFitScore) {
            found.target = best.front();
            found.attribution = DBSALVAGE_TABLE_BY_FIT;
        } else {
            found.target = kUnattributed;
            found.attribution = DBSALVAGE_TABLE_NONE;
            if (best.size() > 1) found.candidates = best;
        }
        return;
    }
    if (found.attribution != DBSALVAGE_TABLE_BY_FIT || found.target < 0) return;
    const TableShape& target = shapes_[found.target];
    const int given = target.Score(record.serialTypes, target.ShowsGainedColumns(), true);
    std::vector<int> tied;
    for (const int t : targets_) {
        if (t == found.target ||
            shapes_[t].Score(record.serialTypes, shapes_[t].ShowsGainedColumns(), true) == given) {
            tied.push_back(t);
        }
    }
    if (given < 0 || tied.size() < 2) return;
    tied = Narrowed(tied, pageCandidates);
    if (tied.size() == 1) {
        found.target = tied.front();
        return;
    }
    found.target = kUnattributed;
    found.attribution = DBSALVAGE_TABLE_NONE;
    found.candidates = tied;
}

bool Attribution::FitsAsARule(const CarvedRecord& record, int target) const {
    return target >= 0 && shapes_[target].Score(record.serialTypes, true, true) >= 0;
}
