#include "recovery/extended/PageOwners.h"

#include <algorithm>

#include "recovery/extended/LiveCheck.h"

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
    const LiveRows& live = live_.Of(t);
    std::int64_t lo = keyed.front()->rowid;
    std::int64_t hi = lo;
    std::size_t liveKeys = 0;
    for (const CarvedRecord* cell : keyed) {
        lo = std::min(lo, cell->rowid);
        hi = std::max(hi, cell->rowid);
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
    if (consistent.size() == 1 && copied.empty() && !keyed.empty()) {
        const std::size_t needed = std::min<std::size_t>(2, keyed.size());
        bool contradicted = true;
        for (std::size_t i = 0; i < fitting.size(); ++i) {
            if (i != consistent.front() && evidence[i].clashes + evidence[i].inside < needed) {
                contradicted = false;
            }
        }
        if (contradicted) {
            verdict.owner = fitting[consistent.front()];
            verdict.attribution = DBSALVAGE_TABLE_BY_PAGE;
            return verdict;
        }
    }
    const std::vector<std::size_t>& left = consistent.empty() ? copied : consistent;
    if (left.empty()) {
        verdict.candidates = fitting;
    } else {
        for (const std::size_t i : left) verdict.candidates.push_back(fitting[i]);
    }
    return verdict;
}
