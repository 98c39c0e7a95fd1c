#include "recovery/extended/LiveCheck.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "recovery/Connection.h"
#include "recovery/extended/Parallel.h"

namespace {

// The page cache of a connection a thread fetches live rows through: 1 MB.
constexpr const char* kFetchCache = "PRAGMA cache_size=-1024";

// Marks a found record as what the live rows of its table say it is.
void NoteVerdict(KeptRecord& found, const LiveVerdict& verdict) {
    switch (verdict.match) {
        case LiveMatch::None:
            break;
        case LiveMatch::Copy:
            found.flags |= DBSALVAGE_ROW_LIVE_COPY;
            found.liveRowid = verdict.rowid;
            break;
        case LiveMatch::OlderVersion:
            found.flags |= DBSALVAGE_ROW_OLDER_VERSION;
            found.liveRowid = verdict.rowid;
            break;
        case LiveMatch::SameAsLive:
            found.flags |= DBSALVAGE_ROW_SAME_AS_LIVE;
            found.sameAsLive = verdict.rowid;
            break;
    }
}

}  // namespace

LiveCheck::Lease::Lease(const LiveCheck& check, std::size_t threads) : check_(check) {
    if (threads == 1) {
        if (!check.own_) check.own_ = std::make_unique<Fetcher>(nullptr, check.evidence_);
        fetcher_ = check.own_.get();
        return;
    }
    pooled_ = true;
    {
        const std::lock_guard<std::mutex> lock(check.poolLock_);
        if (!check.idle_.empty()) {
            fetcher_ = check.idle_.back();
            check.idle_.pop_back();
            return;
        }
    }
    auto connection = std::make_unique<Connection>(Connection::Immutable(check.livePath_));
    sqlite3* db = connection->get();
    // One such connection per thread: each keeps a small page cache (the interior pages its
    // lookups by rowid go through), so that their memory does not add up with the cores.
    if (db != nullptr) sqlite3_exec(db, kFetchCache, nullptr, nullptr, nullptr);
    auto fetcher = std::make_unique<Fetcher>(std::move(connection), db);
    fetcher_ = fetcher.get();
    const std::lock_guard<std::mutex> lock(check.poolLock_);
    check.pool_.push_back(std::move(fetcher));
}

LiveCheck::Lease::~Lease() {
    if (!pooled_) return;
    const std::lock_guard<std::mutex> lock(check_.poolLock_);
    check_.idle_.push_back(fetcher_);
}

void LiveCheck::Fit() const {
    while (slots_.size() < shapes_.size()) slots_.emplace_back();
}

void LiveCheck::ReadInto(std::size_t t, sqlite3* db, LiveRowWatch* watch) const {
    Slot& slot = slots_[t];
    if (slot.rows) return;
    LiveRows rows;
    if (!shapes_[t].dropped) {
        std::optional<Connection> own;
        if (db == nullptr) {
            own.emplace(Connection::Immutable(livePath_));
            db = own->get();
        }
        if (db == nullptr || !rows.Load(db, shapes_[t], encoding_, space_, watch)) {
            slot.unread = true;
        }
    }
    slot.rows.emplace(std::move(rows));
}

const LiveRows& LiveCheck::Of(int target) const {
    const auto t = static_cast<std::size_t>(target);
    Fit();
    Slot& slot = slots_[t];
    const std::lock_guard<std::mutex> lock(slot.lock);
    ReadInto(t, parallel_ ? nullptr : evidence_, nullptr);
    return *slot.rows;
}

bool LiveCheck::Read(int target) const {
    const auto t = static_cast<std::size_t>(target);
    return t >= slots_.size() || !slots_[t].unread;
}

bool LiveCheck::Unread(std::size_t t) const {
    return t < slots_.size() && !slots_[t].rows && !shapes_[t].dropped;
}

void LiveCheck::ReadWith(std::size_t t, sqlite3* db, LiveRowWatch& watch) {
    Slot& slot = slots_[t];
    const std::lock_guard<std::mutex> lock(slot.lock);
    ReadInto(t, db, &watch);
}

void LiveCheck::Load(std::size_t threads, const std::vector<std::size_t>& tables) {
    Fit();
    if (threads > 1) parallel_ = true;
    if (awaitModels_) return;
    InParallel(threads, tables.size(), [this, &tables](std::size_t k) {
        const std::size_t t = tables[k];
        const std::lock_guard<std::mutex> lock(slots_[t].lock);
        ReadInto(t, nullptr, nullptr);
    });
}

void LiveCheck::Check(Collection& found, const RecordSpill& spill, std::size_t threads) {
    awaitModels_ = false;  // what no read took is read now
    std::vector<std::vector<std::size_t>> byTarget(shapes_.size());
    std::vector<std::size_t> unattributed;
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        const KeptRecord& record = found.rows[i];
        if (record.merged) continue;  // another reading of its bytes stands for it
        if (record.target == kUnattributed) {
            unattributed.push_back(i);
        } else {
            byTarget[static_cast<std::size_t>(record.target)].push_back(i);
        }
    }
    // The tables whose live rows are held together, each group in table order. With one thread,
    // the tables of one column count at a time, fewest first, so that only their live rows are
    // held; with more, every table at once, so that the threads have tables to share.
    std::map<std::size_t, std::vector<std::size_t>> byWidth;
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        if (!shapes_[t].dropped) byWidth[threads == 1 ? shapes_[t].columns.size() : 0].push_back(t);
    }
    for (const auto& [width, tables] : byWidth) {
        // A record that fits no table may still equal a live row of one of them: of a table of
        // its value count, or of one with more columns, which it lacks (a table that gained
        // columns since it was written).
        std::size_t fewest = SIZE_MAX;
        for (const std::size_t t : tables) fewest = std::min(fewest, shapes_[t].FewestValues());
        std::vector<std::size_t> candidates;
        for (const std::size_t i : unattributed) {
            const KeptRecord& record = found.rows[i];
            if (record.target == kUnattributed &&
                (threads > 1 || (record.valueCount <= width && record.valueCount >= fewest))) {
                candidates.push_back(i);
            }
        }
        Load(threads, tables);
        CheckGroup(found, spill, threads, tables, byTarget, candidates);
        for (const std::size_t t : tables) slots_[t].rows.reset();
    }
}

void LiveCheck::CheckGroup(Collection& found, const RecordSpill& spill, std::size_t threads,
                           const std::vector<std::size_t>& tables,
                           const std::vector<std::vector<std::size_t>>& byTarget,
                           const std::vector<std::size_t>& candidates) {
    InParallel(threads, tables.size(), [&](std::size_t k) {
        const std::size_t t = tables[k];
        if (byTarget[t].empty()) return;
        const LiveRows& live = *slots_[t].rows;
        const Lease lease(*this, threads);
        LiveFetch& fetch = lease.fetch();
        CarvedRecord scratch;
        for (const std::size_t i : byTarget[t]) {
            KeptRecord& record = found.rows[i];
            const CarvedRecord* values = ValuesOf(record, spill, scratch);
            if (values == nullptr) continue;
            NoteVerdict(record, live.Compare(*values, shapes_[t], fetch));
        }
    });
    if (candidates.empty()) return;
    // A record that fits no table and equals a live row is the first such table's, by column
    // count and then in table order. Each such record is read once, for the tables it may copy.
    std::vector<std::size_t> order(tables);
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return shapes_[a].columns.size() < shapes_[b].columns.size();
    });
    InParallel(threads, candidates.size(), [&](std::size_t k) {
        KeptRecord& record = found.rows[candidates[k]];
        CarvedRecord scratch;
        const CarvedRecord* values = ValuesOf(record, spill, scratch);
        if (values == nullptr) return;
        const Lease lease(*this, threads);
        LiveFetch& fetch = lease.fetch();
        for (const std::size_t t : order) {
            const TableShape& shape = shapes_[t];
            if (shape.columns.size() < record.valueCount ||
                record.valueCount < shape.FewestValues()) {
                continue;
            }
            const LiveVerdict verdict = slots_[t].rows->Compare(*values, shapes_[t], fetch);
            if (verdict.match != LiveMatch::Copy && verdict.match != LiveMatch::SameAsLive) {
                continue;
            }
            record.target = static_cast<int>(t);
            record.attribution = DBSALVAGE_TABLE_BY_FIT;
            NoteVerdict(record, verdict);
            break;
        }
    });
}
