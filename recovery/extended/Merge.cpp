#include "recovery/extended/Merge.h"

#include <unordered_map>
#include <utility>

#include "recovery/extended/RowHash.h"

namespace {

// How well a copy of a record was read: an intact header and a key read from the cell win.
int Quality(const FoundRecord& found) {
    const CarvedRecord& r = found.record;
    return (r.header == HeaderStatus::Intact      ? 8
            : r.header == HeaderStatus::TypesOnly ? 4
                                                  : 0) +
           (r.rowidStatus == RowidStatus::Decoded     ? 2
            : r.rowidStatus == RowidStatus::Estimated ? 1
                                                      : 0) +
           (r.partial ? 0 : 16);
}

// Merges `copy` into `kept`, another copy of the same record found before it.
void MergeInto(FoundRecord& kept, FoundRecord& copy) {
    if (Quality(copy) > Quality(kept)) {
        std::swap(kept.record, copy.record);
        std::swap(kept.spilled, copy.spilled);
        std::swap(kept.places, copy.places);
        std::swap(kept.attribution, copy.attribution);
        std::swap(kept.parser, copy.parser);
        std::swap(kept.valueFacts, copy.valueFacts);
    }
    kept.places.insert(kept.places.end(), copy.places.begin(), copy.places.end());
    kept.flags |= copy.flags & DBSALVAGE_ROW_OLDER_VERSION;
    if ((copy.flags & DBSALVAGE_ROW_LIVE_COPY) == 0) {
        kept.flags &= ~std::uint32_t{DBSALVAGE_ROW_LIVE_COPY};
    }
    copy.merged = true;
}

}  // namespace

void MergeCopies(Collection& found) {
    std::unordered_map<std::uint64_t, std::size_t> first;
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        FoundRecord& copy = found.rows[i];
        if (!copy.whole || copy.merged) continue;
        RowHash hash;
        hash.AddInteger(copy.target);
        hash.AddInteger(static_cast<std::int64_t>(copy.valuesHash));
        const auto [at, inserted] = first.emplace(hash.value(), i);
        if (inserted) continue;
        FoundRecord& kept = found.rows[at->second];
        const bool bothKeyed = kept.record.rowidStatus == RowidStatus::Decoded &&
                               copy.record.rowidStatus == RowidStatus::Decoded;
        if (bothKeyed && kept.record.rowid != copy.record.rowid) continue;
        MergeInto(kept, copy);
    }
}
