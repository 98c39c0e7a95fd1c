#include "recovery/extended/PageOwners.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "recovery/extended/Collection.h"
#include "recovery/extended/LiveCheck.h"
#include "recovery/extended/Plausibility.h"
#include "recovery/extended/ValueModel.h"

std::vector<int> PageOwners::Fitting(const std::vector<CarvedRecord>& cells, bool& typical) const {
    std::vector<int> asARule;
    std::vector<int> atAll;
    for (const int t : targets_) {
        const TableShape& shape = shapes_[t];
        std::size_t rule = 0;
        std::size_t any = 0;
        for (const CarvedRecord& cell : cells) {
            if (shape.Score(cell.serialTypes, true, true) >= 0) ++rule;
            if (shape.Score(cell.serialTypes, true, false) >= 0) ++any;
        }
        if (rule * 2 > cells.size()) asARule.push_back(t);
        if (any * 2 > cells.size()) atAll.push_back(t);
    }
    typical = !asARule.empty();
    return typical ? asARule : atAll;
}

PageOwners::RowidEvidence PageOwners::EvidenceFor(
    int t, const std::vector<const CarvedRecord*>& keyed) const {
    RowidEvidence evidence;
    if (keyed.empty()) return evidence;
    const std::optional<std::int64_t> last =
        models_ != nullptr ? models_->LastRowidUsed(t) : std::nullopt;
    evidence.unique = last.has_value();
    const LiveRows& live = live_.Of(t);
    std::int64_t lo = keyed.front()->rowid;
    std::int64_t hi = lo;
    std::size_t liveKeys = 0;
    for (const CarvedRecord* cell : keyed) {
        lo = std::min(lo, cell->rowid);
        hi = std::max(hi, cell->rowid);
        if (last && cell->rowid > *last) ++evidence.beyond;
        if (!live.HasRowid(cell->rowid)) continue;
        ++liveKeys;
        if (live.Check(*cell, shapes_[t]) == LiveMatch::Copy) {
            ++evidence.copies;
        } else {
            ++evidence.clashes;
        }
    }
    const std::size_t between = live.RowidsBetween(lo, hi);
    evidence.inside = between > liveKeys ? between - liveKeys : 0;
    return evidence;
}

PageVerdict PageOwners::OfCells(const std::vector<CarvedRecord>& cells) const {
    PageVerdict verdict;
    if (cells.empty()) return verdict;
    bool typical = false;
    const std::vector<int> fitting = Fitting(cells, typical);
    if (fitting.empty()) return verdict;
    // Each rowid once: a page holds a key once.
    std::vector<const CarvedRecord*> keyed;
    for (const CarvedRecord& cell : cells) {
        if (cell.rowidStatus == RowidStatus::Decoded) keyed.push_back(&cell);
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const CarvedRecord* a, const CarvedRecord* b) { return a->rowid < b->rowid; });
    keyed.erase(std::unique(keyed.begin(), keyed.end(),
                            [](const CarvedRecord* a, const CarvedRecord* b) {
                                return a->rowid == b->rowid;
                            }),
                keyed.end());
    if (!keyed.empty()) {
        verdict.keyed = true;
        verdict.lo = keyed.front()->rowid;
        verdict.hi = keyed.back()->rowid;
    }
    std::vector<RowidEvidence> evidence;
    for (const int t : fitting) evidence.push_back(EvidenceFor(t, keyed));

    // One table the cells fit: its page, unless they fit it only as its columns can hold them
    // and its live rows of their rowids hold other values.
    if (fitting.size() == 1) {
        if (typical || evidence[0].copies > 0 || evidence[0].clashes == 0) {
            verdict.owner = fitting[0];
        }
        return verdict;
    }
    // Several: the one whose live rows the cells copy...
    std::vector<std::size_t> copied;
    std::vector<std::size_t> consistent;
    for (std::size_t i = 0; i < fitting.size(); ++i) {
        if (evidence[i].copies > 0) copied.push_back(i);
        if (evidence[i].consistent()) consistent.push_back(i);
    }
    if (copied.size() == 1) {
        verdict.owner = fitting[copied.front()];
        verdict.attribution = DBSALVAGE_TABLE_BY_PAGE;
        return verdict;
    }
    // ...else the one whose live rowids leave room for the page's run of keys, where every
    // other table's contradict it twice (once, for a page of one key) and none copies.
    // Only a table that never gives a rowid twice is contradicted by its live rowids.
    if (consistent.size() == 1 && copied.empty() && !keyed.empty()) {
        const std::size_t needed = std::min<std::size_t>(2, keyed.size());
        bool contradicted = true;
        for (std::size_t i = 0; i < fitting.size(); ++i) {
            if (i != consistent.front() && evidence[i].contradictions() < needed) {
                contradicted = false;
            }
        }
        if (contradicted) {
            verdict.owner = fitting[consistent.front()];
            verdict.attribution = DBSALVAGE_TABLE_BY_PAGE;
            return verdict;
        }
    }
    // In doubt: the tables the cells' rowids do not contradict stay candidates (a clash with
    // a table that gives rowids again after its last rows are deleted says nothing). Where that
    // leaves one, it was not enough to give it the page above: every fitting table stays.
    const std::size_t needed = std::min<std::size_t>(2, std::max<std::size_t>(1, keyed.size()));
    for (std::size_t i = 0; i < fitting.size(); ++i) {
        if (evidence[i].contradictions() < needed) verdict.candidates.push_back(fitting[i]);
    }
    if (verdict.candidates.size() < 2) verdict.candidates = fitting;
    return verdict;
}

namespace {

// Whether a record's table is known by where it stood rather than by its fit.
bool PlacedByEvidence(const KeptRecord& row) {
    return row.target >= 0 && (row.attribution == DBSALVAGE_TABLE_BY_BTREE ||
                               row.attribution == DBSALVAGE_TABLE_BY_ROOT_PAGE ||
                               row.attribution == DBSALVAGE_TABLE_BY_PAGE);
}

}  // namespace

void PageOwners::SettleByCopies(Collection& found, const RecordSpill& spill, int encoding) {
    // The tables each whole record stands under where its place names its table.
    std::unordered_map<std::uint64_t, std::vector<int>> placed;
    // The records in doubt, by the page image they were read from.
    std::map<std::tuple<int, std::int64_t, std::int64_t>, std::vector<std::size_t>> inDoubt;
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        const KeptRecord& row = found.rows[i];
        if (row.merged || row.places.empty()) continue;
        if (row.whole && PlacedByEvidence(row)) {
            std::vector<int>& tables = placed[row.valuesHash];
            if (std::find(tables.begin(), tables.end(), row.target) == tables.end()) {
                tables.push_back(row.target);
            }
        } else if (row.target == kUnattributed && row.candidates.size() >= 2) {
            const CarvedPlace& place = row.places.front();
            inDoubt[{place.image, place.frame, place.page}].push_back(i);
        }
    }
    CarvedRecord scratch;
    for (const auto& [page, members] : inDoubt) {
        std::map<int, std::size_t> votes;
        bool split = false;
        for (const std::size_t i : members) {
            const KeptRecord& row = found.rows[i];
            const auto twin = placed.find(row.valuesHash);
            if (!row.whole || twin == placed.end()) continue;
            // A copy speaks only when its values tell it from other records.
            const CarvedRecord* values = ValuesOf(row, spill, scratch);
            if (values == nullptr || TellingValues(*values, encoding) < 2) continue;
            std::vector<int> named;
            for (const int t : twin->second) {
                if (std::find(row.candidates.begin(), row.candidates.end(), t) !=
                    row.candidates.end()) {
                    named.push_back(t);
                }
            }
            if (named.size() == 1) ++votes[named.front()];
            if (named.size() > 1) split = true;
        }
        if (votes.size() != 1 || split) continue;
        const int owner = votes.begin()->first;
        for (const std::size_t i : members) {
            KeptRecord& row = found.rows[i];
            if (std::find(row.candidates.begin(), row.candidates.end(), owner) ==
                row.candidates.end()) {
                continue;
            }
            row.target = owner;
            row.attribution = DBSALVAGE_TABLE_BY_PAGE;
            row.candidates.clear();
        }
    }
}

namespace {

// What the records read from one freelist page say of it.
struct FreedPageRows {
    std::int64_t lo = 0;  // its keys: the least and greatest rowid read there
    std::int64_t hi = 0;
    bool keyed = false;
    int owner = -1;  // the table its placed records agree on; -1 none, -2 several
    std::vector<std::size_t> inDoubt;
    std::vector<int> candidates;  // the tables every record in doubt may be of
};

bool Among(const std::vector<int>& tables, int t) {
    return std::find(tables.begin(), tables.end(), t) != tables.end();
}

// Notes a record of the page.
void Take(FreedPageRows& page, const KeptRecord& row, std::size_t index) {
    if (row.record.rowidStatus == RowidStatus::Decoded) {
        page.lo = page.keyed ? std::min(page.lo, row.record.rowid) : row.record.rowid;
        page.hi = page.keyed ? std::max(page.hi, row.record.rowid) : row.record.rowid;
        page.keyed = true;
    }
    if (row.target >= 0) {
        page.owner = page.owner == -1 || page.owner == row.target ? row.target : -2;
    } else if (row.candidates.size() >= 2) {
        if (page.inDoubt.empty()) {
            page.candidates = row.candidates;
        } else {
            std::vector<int> both;
            for (const int t : page.candidates) {
                if (Among(row.candidates, t)) both.push_back(t);
            }
            page.candidates = std::move(both);
        }
        page.inDoubt.push_back(index);
    }
}

}  // namespace

void PageOwners::SettleByFreelistRuns(Collection& found,
                                      const std::vector<std::int64_t>& freelist) {
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t k = 0; k < freelist.size(); ++k) position.emplace(freelist[k], k);
    std::vector<FreedPageRows> pages(freelist.size());
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        const KeptRecord& row = found.rows[i];
        if (row.merged || row.places.empty()) continue;
        const CarvedPlace& place = row.places.front();
        const auto at = position.find(place.page);
        if (place.image != DBSALVAGE_IMAGE_MAIN || place.region != RowRegion::Freelist ||
            at == position.end()) {
            continue;
        }
        Take(pages[at->second], row, i);
    }
    // The keyed pages in freelist order; a page in doubt takes the table of a neighbour whose
    // keys its own follow on from, the one freed before it ending just below its first key or
    // the one freed after it beginning just past its last. Each page settled may settle the
    // next.
    // Tables of one shape that give the same rowids free pages of the same keys: a follow-on
    // tells a page's table only where no other freed page's keys end just below its first key
    // (or begin just past its last) as its neighbour's do.
    std::vector<std::size_t> keyed;
    std::unordered_map<std::int64_t, std::size_t> ending;
    std::unordered_map<std::int64_t, std::size_t> beginning;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        if (!pages[k].keyed) continue;
        keyed.push_back(k);
        ++ending[pages[k].hi];
        ++beginning[pages[k].lo];
    }
    const auto only = [](const std::unordered_map<std::int64_t, std::size_t>& keys,
                         std::int64_t key) {
        const auto at = keys.find(key);
        return at != keys.end() && at->second == 1;
    };
    for (bool settled = true; settled;) {
        settled = false;
        for (std::size_t n = 0; n < keyed.size(); ++n) {
            FreedPageRows& page = pages[keyed[n]];
            if (page.owner != -1 || page.inDoubt.empty()) continue;
            const FreedPageRows* before = n > 0 ? &pages[keyed[n - 1]] : nullptr;
            const FreedPageRows* after = n + 1 < keyed.size() ? &pages[keyed[n + 1]] : nullptr;
            int owner = -1;
            if (before != nullptr && before->owner >= 0 && before->hi + 1 == page.lo &&
                only(ending, before->hi)) {
                owner = before->owner;
            }
            if (after != nullptr && after->owner >= 0 && page.hi + 1 == after->lo &&
                only(beginning, after->lo)) {
                owner = owner == -1 || owner == after->owner ? after->owner : -2;
            }
            if (owner < 0 || !Among(page.candidates, owner)) continue;
            for (const std::size_t i : page.inDoubt) {
                KeptRecord& row = found.rows[i];
                row.target = owner;
                row.attribution = DBSALVAGE_TABLE_BY_PAGE;
                row.candidates.clear();
            }
            page.owner = owner;
            page.inDoubt.clear();
            settled = true;
        }
    }
}
