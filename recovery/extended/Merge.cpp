#include "recovery/extended/Merge.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "recovery/Certainty.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RowHash.h"

namespace {

// Readings a cut record is compared with at most, of those with its serial types: past them it
// stands on its own.
constexpr std::size_t kMostCompared = 64;

constexpr std::uint32_t kLiveFlags =
    DBSALVAGE_ROW_LIVE_COPY | DBSALVAGE_ROW_OLDER_VERSION | DBSALVAGE_ROW_SAME_AS_LIVE;

// How well a copy of a record was read: whole values, an intact header and a key read from the
// cell win.
int Quality(const KeptRecord& found) {
    const KeptHead& r = found.record;
    return (r.header == HeaderStatus::Intact      ? 8
            : r.header == HeaderStatus::TypesOnly ? 4
                                                  : 0) +
           (r.rowidStatus == RowidStatus::Decoded     ? 2
            : r.rowidStatus == RowidStatus::Estimated ? 1
                                                      : 0) +
           (r.partial ? 0 : 16);
}

bool Decoded(const KeptRecord& found) { return found.record.rowidStatus == RowidStatus::Decoded; }

// Whether two readings may be of one record by what they say of themselves: as many values, no
// two rowids, and where neither rebuilt its first value's serial type, the same one.
bool Compatible(const KeptRecord& a, const KeptRecord& b) {
    if (a.valueCount != b.valueCount) return false;
    if (Decoded(a) && Decoded(b) && a.record.rowid != b.record.rowid) return false;
    return a.firstRebuilt || b.firstRebuilt || a.firstType == b.firstType;
}

// Merges `copy` into `kept`, another reading of the same record. The better read of the two
// stands (the more complete one always, with `keepKept`); a table's row stands for one that
// fits no table; a rowid read stays with the record; it copies a live row only when both do.
void MergeInto(KeptRecord& kept, KeptRecord& copy, bool keepKept = false) {
    const int copyTarget = copy.target;
    const int copyAttribution = copy.attribution;
    const bool copyDecoded = Decoded(copy);
    const std::int64_t copyRowid = copy.record.rowid;
    const std::uint32_t keptFlags = kept.flags;
    const std::uint32_t copyFlags = copy.flags;
    const std::int64_t keptLive = kept.liveRowid;
    if (!keepKept && Quality(copy) > Quality(kept)) {
        std::swap(kept.record, copy.record);
        std::swap(kept.spilled, copy.spilled);
        std::swap(kept.held, copy.held);
        std::swap(kept.places, copy.places);
        std::swap(kept.attribution, copy.attribution);
        std::swap(kept.parser, copy.parser);
        std::swap(kept.valueFacts, copy.valueFacts);
        std::swap(kept.doubts, copy.doubts);
        std::swap(kept.candidates, copy.candidates);
        std::swap(kept.doubted, copy.doubted);
        std::swap(kept.whole, copy.whole);
        std::swap(kept.firstType, copy.firstType);
        std::swap(kept.firstRebuilt, copy.firstRebuilt);
    }
    if (kept.target == kUnattributed && copyTarget != kUnattributed) {
        kept.target = copyTarget;
        kept.attribution = copyAttribution;
        kept.candidates.clear();
    }
    if (!Decoded(kept) && copyDecoded) {
        kept.record.rowid = copyRowid;
        kept.record.rowidStatus = RowidStatus::Decoded;
    }
    kept.places.Append(copy.places);
    // A record is read from noise only where every copy of it was.
    if ((copy.doubts & kDoubtNoisePage) == 0) kept.doubts &= ~std::uint32_t{kDoubtNoisePage};

    const std::uint32_t live = keptFlags & copyFlags & DBSALVAGE_ROW_LIVE_COPY;
    const std::uint32_t older = (keptFlags | copyFlags) & DBSALVAGE_ROW_OLDER_VERSION;
    const std::uint32_t same = (keptFlags | copyFlags) & DBSALVAGE_ROW_SAME_AS_LIVE;
    if (older != 0) {
        kept.liveRowid = (keptFlags & DBSALVAGE_ROW_OLDER_VERSION) != 0 ? keptLive : copy.liveRowid;
    } else if (live == 0) {
        kept.liveRowid = 0;
    }
    if ((keptFlags & DBSALVAGE_ROW_SAME_AS_LIVE) == 0 && same != 0) {
        kept.sameAsLive = copy.sameAsLive;
    }
    kept.flags = (kept.flags & ~(kLiveFlags | std::uint32_t{DBSALVAGE_ROW_PARTIAL})) | live |
                 older | same | (kept.record.partial ? std::uint32_t{DBSALVAGE_ROW_PARTIAL} : 0);
    copy.merged = true;
}

std::uint64_t KeyOf(std::initializer_list<std::int64_t> parts) {
    RowHash hash;
    for (const std::int64_t part : parts) hash.AddInteger(part);
    return hash.value();
}

// Merges the whole readings order[from, to), of the same values, in row order.
void MergeGroup(Collection& found,
                const std::vector<std::pair<std::uint64_t, std::uint32_t>>& order, std::size_t from,
                std::size_t to) {
    // The first reading kept of each kind under a key; npos for none.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Pair {
        std::size_t a = kNone;
        std::size_t b = kNone;
    };
    std::unordered_map<std::uint64_t, std::size_t> withRowid;  // by table, values and rowid
    std::unordered_map<std::uint64_t, Pair> byTable;   // by table and values: without, with rowid
    std::unordered_map<std::uint64_t, Pair> byValues;  // by values: of a table, of none
    auto standing = [&found](std::size_t at, const KeptRecord& copy) -> std::optional<std::size_t> {
        if (at == kNone) return std::nullopt;
        const KeptRecord& kept = found.rows[at];
        if (kept.merged || &kept == &copy || !Compatible(kept, copy)) return std::nullopt;
        return at;
    };
    auto first = [](const auto& index, std::uint64_t key, std::size_t Pair::*which) {
        const auto at = index.find(key);
        return at == index.end() ? kNone : at->second.*which;
    };
    for (std::size_t k = from; k < to; ++k) {
        const std::size_t i = order[k].second;
        KeptRecord& copy = found.rows[i];
        if (!copy.whole || copy.merged) continue;
        const auto count = static_cast<std::int64_t>(copy.valueCount);
        const auto values = static_cast<std::int64_t>(copy.matchHash);
        const std::uint64_t valuesKey = KeyOf({count, values});
        std::optional<std::size_t> kept;
        if (copy.target == kUnattributed)
            kept = standing(first(byValues, valuesKey, &Pair::a), copy);
        const std::uint64_t tableKey = KeyOf({copy.target, count, values});
        if (!kept && Decoded(copy)) {
            const auto at = withRowid.find(KeyOf({copy.target, count, values, copy.record.rowid}));
            if (at != withRowid.end()) kept = standing(at->second, copy);
            if (!kept) kept = standing(first(byTable, tableKey, &Pair::a), copy);
        } else if (!kept) {
            kept = standing(first(byTable, tableKey, &Pair::a), copy);
            if (!kept) kept = standing(first(byTable, tableKey, &Pair::b), copy);
        }
        const std::size_t stands = kept.value_or(i);
        if (kept) MergeInto(found.rows[stands], copy);
        KeptRecord& row = found.rows[stands];
        if (row.target != kUnattributed) {
            if (const std::optional<std::size_t> none =
                    standing(first(byValues, valuesKey, &Pair::b), row)) {
                MergeInto(row, found.rows[*none]);
            }
        }
        Pair& ofTable = byTable[KeyOf({row.target, count, values})];
        if (Decoded(row)) {
            withRowid.emplace(KeyOf({row.target, count, values, row.record.rowid}), stands);
            if (ofTable.b == kNone) ofTable.b = stands;
        } else if (ofTable.a == kNone) {
            ofTable.a = stands;
        }
        Pair& ofValues = byValues[valuesKey];
        std::size_t& slot = row.target != kUnattributed ? ofValues.a : ofValues.b;
        if (slot == kNone) slot = stands;
    }
}

// The whole readings: one record, one row. A reading with a rowid merges with one of that rowid
// or with one that has none (which then takes it); one without, with any. A reading that fits
// no table merges with a table's that holds the same values.
void MergeWhole(Collection& found) {
    // Copies hold the same values: only readings of one value count and values merge. Each such
    // group is merged on its own, in row order, with indexes of its own, so that what the merge
    // holds at once is a key a row and the indexes of one group, not indexes over every row.
    auto merging = [](const KeptRecord& row) { return row.whole && !row.merged; };
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;  // by values, then row
    order.reserve(
        static_cast<std::size_t>(std::count_if(found.rows.begin(), found.rows.end(), merging)));
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        const KeptRecord& row = found.rows[i];
        if (!merging(row)) continue;
        order.emplace_back(KeyOf({static_cast<std::int64_t>(row.valueCount),
                                  static_cast<std::int64_t>(row.matchHash)}),
                           static_cast<std::uint32_t>(i));
    }
    std::sort(order.begin(), order.end());
    for (std::size_t g = 0; g < order.size();) {
        std::size_t end = g + 1;
        while (end < order.size() && order[end].first == order[g].first) ++end;
        // A reading alone with its values has nothing to merge with.
        if (end - g > 1) MergeGroup(found, order, g, end);
        g = end;
    }
}

// Bytes a reading holds of its values.
std::size_t HeldBytes(const CarvedRecord& record) {
    std::size_t bytes = 0;
    for (const CarvedValue& value : record.values) bytes += value.bytes.size();
    return bytes;
}

// Whether `cut` holds the beginnings of `longer`'s values: of the same serial types (the first
// aside where either rebuilt it), every value both hold equal, one cut short the beginning of
// the other's, a lost one anything; and at least one value's bytes compared.
// `cutFirst`: the first value of `cut` may be cut short even where its rebuilt size filled the
// freed space exactly.
bool BeginningOf(const CarvedRecord& cut, const CarvedRecord& longer, bool cutFirst) {
    if (cut.values.size() != longer.values.size()) return false;
    bool compared = false;
    for (std::size_t i = 0; i < cut.values.size(); ++i) {
        const CarvedValue& a = cut.values[i];
        const CarvedValue& b = longer.values[i];
        const bool rebuilt = ((a.flags | b.flags) & DBSALVAGE_VALUE_REBUILT) != 0;
        if (!rebuilt && a.serialType != b.serialType) return false;
        if (((a.flags | b.flags) & DBSALVAGE_VALUE_LOST) != 0) continue;
        // A first value whose serial type was rebuilt may be cut short too, where its reading
        // did not fill the freed space exactly: the size rebuilt for it is what was left once
        // the later values were read.
        const bool aCut =
            (a.flags & DBSALVAGE_VALUE_PARTIAL) != 0 ||
            (i == 0 && (a.flags & DBSALVAGE_VALUE_REBUILT) != 0 && (cutFirst || !cut.exactBlock));
        const bool bCut =
            (b.flags & DBSALVAGE_VALUE_PARTIAL) != 0 ||
            (i == 0 && (b.flags & DBSALVAGE_VALUE_REBUILT) != 0 && !longer.exactBlock);
        if (!aCut && !bCut) {
            if (a.bytes != b.bytes) return false;
        } else if (aCut && bCut) {
            const std::string& shorter = a.bytes.size() <= b.bytes.size() ? a.bytes : b.bytes;
            const std::string& other = a.bytes.size() <= b.bytes.size() ? b.bytes : a.bytes;
            if (other.compare(0, shorter.size(), shorter) != 0) return false;
        } else {
            // A cut value is the beginning of the whole one.
            const std::string& part = aCut ? a.bytes : b.bytes;
            const std::string& full = aCut ? b.bytes : a.bytes;
            if (part.size() > full.size() || full.compare(0, part.size(), part) != 0) return false;
        }
        compared = compared || !a.bytes.empty();
    }
    return compared;
}

// Whether a reading may be cut short: a value cut or lost, or its first value's size rebuilt
// from a freed size that its reading did not fill exactly (a size that does is the value's).
bool MaybeCut(const KeptRecord& row) {
    return !row.whole || (row.firstRebuilt && !row.record.exactBlock);
}

// A whole reading whose first value's size was rebuilt to fill its freeblock exactly. The block
// may still be what is left of a larger freed space whose tail a later cell took (SQLite gives
// a new cell the end of a freeblock), so its first value may be cut short too; the bytes show
// that only where another reading stands at the same place of the same page (the page in
// another image: the database, a log frame, a journal record).
bool FilledExactly(const KeptRecord& row) {
    return row.whole && row.firstRebuilt && row.record.exactBlock;
}

bool SamePlace(const KeptRecord& a, const KeptRecord& b) {
    return !a.places.empty() && !b.places.empty() && a.places[0].page == b.places[0].page &&
           a.record.cellStart == b.record.cellStart;
}

// The readings cut short: each is of the record whose values it holds the beginnings of, the
// more complete reading standing (a whole one read with its header, else the one holding more
// bytes).
void MergeCut(Collection& found, const RecordSpill& spill) {
    auto groupOf = [](const KeptRecord& row) {
        return KeyOf({row.target, static_cast<std::int64_t>(row.valueCount),
                      static_cast<std::int64_t>(row.laterTypesHash)});
    };
    std::unordered_set<std::uint64_t> cutGroups;
    for (const KeptRecord& row : found.rows) {
        if (!row.merged && (MaybeCut(row) || FilledExactly(row)) && row.valueCount > 0) {
            cutGroups.insert(groupOf(row));
        }
    }
    if (cutGroups.empty()) return;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        const KeptRecord& row = found.rows[i];
        if (row.merged) continue;
        const std::uint64_t group = groupOf(row);
        if (cutGroups.count(group) != 0) groups[group].push_back(i);
    }
    CarvedRecord cutScratch;
    CarvedRecord otherScratch;
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        KeptRecord& cut = found.rows[i];
        if (cut.merged || cut.valueCount == 0) continue;
        const bool maybeCut = MaybeCut(cut);
        if (!maybeCut && !FilledExactly(cut)) continue;
        const std::vector<std::size_t>& members = groups[groupOf(cut)];
        const CarvedRecord* cutValues = nullptr;
        std::size_t cutBytes = 0;
        std::optional<std::size_t> best;
        std::size_t compared = 0;
        for (const std::size_t j : members) {
            if (j == i || compared >= kMostCompared) continue;
            KeptRecord& other = found.rows[j];
            if (other.merged || !Compatible(cut, other)) continue;
            if (!maybeCut && !SamePlace(cut, other)) continue;
            if (cutValues == nullptr) {
                cutValues = ValuesOf(cut, spill, cutScratch);
                if (cutValues == nullptr) break;
                cutBytes = HeldBytes(*cutValues);
            }
            const CarvedRecord* otherValues = ValuesOf(other, spill, otherScratch);
            ++compared;
            if (otherValues == nullptr) continue;
            const std::size_t otherBytes = HeldBytes(*otherValues);
            const bool moreComplete =
                !MaybeCut(other) || otherBytes > cutBytes || (otherBytes == cutBytes && j < i);
            if (!moreComplete || !BeginningOf(*cutValues, *otherValues, !maybeCut)) continue;
            best = j;
            if (!MaybeCut(other)) break;
        }
        if (best) MergeInto(found.rows[*best], cut, true);
    }
}

}  // namespace

void MergeCopies(Collection& found, const RecordSpill& spill) {
    MergeWhole(found);
    MergeCut(found, spill);
}
