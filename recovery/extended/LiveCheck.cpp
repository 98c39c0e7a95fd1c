#include "recovery/extended/LiveCheck.h"

#include <map>

#include "recovery/Connection.h"
#include "recovery/extended/Parallel.h"

namespace {

// Marks a found record as what its table's live rows say it is.
void NoteLiveMatch(FoundRecord& found, LiveMatch match) {
    if (match == LiveMatch::Copy) found.flags |= DBSALVAGE_ROW_LIVE_COPY;
    if (match == LiveMatch::OlderVersion) found.flags |= DBSALVAGE_ROW_OLDER_VERSION;
}

// Gives a record that fits no table to table t, a live row of which it copies.
void GiveCopy(FoundRecord& found, std::size_t t) {
    found.target = static_cast<int>(t);
    found.attribution = DBSALVAGE_TABLE_BY_FIT;
    found.flags |= DBSALVAGE_ROW_LIVE_COPY;
}

}  // namespace

void LiveCheck::Fit() const {
    if (rows_.size() < shapes_.size()) rows_.resize(shapes_.size());
    if (unread_.size() < shapes_.size()) unread_.resize(shapes_.size());
}

const LiveRows& LiveCheck::Of(int target) const {
    const auto t = static_cast<std::size_t>(target);
    Fit();
    if (!rows_[t]) {
        rows_[t].emplace();
        if (!shapes_[t].dropped && !rows_[t]->Load(evidence_, shapes_[t], encoding_)) {
            unread_[t] = 1;
        }
    }
    return *rows_[t];
}

bool LiveCheck::Read(int target) const {
    const auto t = static_cast<std::size_t>(target);
    return t >= unread_.size() || unread_[t] == 0;
}

void LiveCheck::Load(std::size_t threads, const std::vector<std::size_t>& tables) {
    Fit();
    InParallel(threads, tables.size(), [this, &tables](std::size_t k) {
        const std::size_t t = tables[k];
        if (rows_[t]) return;
        LiveRows rows;
        if (!shapes_[t].dropped) {
            const Connection connection = Connection::Immutable(livePath_);
            if (connection.get() == nullptr ||
                !rows.Load(connection.get(), shapes_[t], encoding_)) {
                unread_[t] = 1;
            }
        }
        rows_[t].emplace(std::move(rows));
    });
}

void LiveCheck::Check(Collection& found, const RecordSpill& spill, std::size_t threads) {
    std::vector<std::vector<std::size_t>> byTarget(shapes_.size());
    std::map<std::size_t, std::vector<std::size_t>> unattributed;  // by value count
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        const FoundRecord& record = found.rows[i];
        if (record.merged) continue;  // another reading of its bytes stands for it
        if (record.target == kUnattributed) {
            unattributed[record.valueCount].push_back(i);
        } else {
            byTarget[static_cast<std::size_t>(record.target)].push_back(i);
        }
    }
    // The tables whose live rows are held together, each group in table order. With one thread,
    // the tables of one column count at a time, so that only their live rows are held; with
    // more, every table at once, so that the threads have tables to share.
    std::map<std::size_t, std::vector<std::size_t>> byWidth;
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        if (!shapes_[t].dropped) byWidth[threads == 1 ? shapes_[t].columns.size() : 0].push_back(t);
    }
    for (const auto& [width, tables] : byWidth) {
        // A record that fits no table may still be a copy of a live row of one of them.
        std::vector<std::size_t> candidates;
        for (const auto& [count, records] : unattributed) {
            if (threads > 1 || count == width) {
                candidates.insert(candidates.end(), records.begin(), records.end());
            }
        }
        Load(threads, tables);
        CheckGroup(found, spill, threads, tables, byTarget, candidates);
        for (const std::size_t t : tables) rows_[t].reset();
    }
}

void LiveCheck::CheckGroup(Collection& found, const RecordSpill& spill, std::size_t threads,
                           const std::vector<std::size_t>& tables,
                           const std::vector<std::vector<std::size_t>>& byTarget,
                           const std::vector<std::size_t>& candidates) {
    InParallel(threads, tables.size(), [&](std::size_t k) {
        const std::size_t t = tables[k];
        const LiveRows& live = *rows_[t];
        CarvedRecord scratch;
        for (const std::size_t i : byTarget[t]) {
            FoundRecord& record = found.rows[i];
            const CarvedRecord* values = ValuesOf(record, spill, scratch);
            if (values == nullptr) continue;
            NoteLiveMatch(record, live.Check(*values, shapes_[t]));
        }
    });
    // A record that fits no table and copies a live row is the first such table's. Each such
    // record is read once, for the tables it may copy.
    InParallel(threads, candidates.size(), [&](std::size_t k) {
        FoundRecord& record = found.rows[candidates[k]];
        CarvedRecord scratch;
        const CarvedRecord* values = ValuesOf(record, spill, scratch);
        if (values == nullptr) return;
        for (const std::size_t t : tables) {
            if (shapes_[t].columns.size() == record.valueCount &&
                rows_[t]->Check(*values, shapes_[t]) == LiveMatch::Copy) {
                GiveCopy(record, t);
                break;
            }
        }
    });
}
