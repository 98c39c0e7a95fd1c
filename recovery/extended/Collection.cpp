#include "recovery/extended/Collection.h"

#include <algorithm>
#include <iterator>

FoundRecord* Collection::Standing(std::int64_t key, const FoundRecord& found) {
    const auto existing = byKey.find(key);
    if (existing == byKey.end()) return nullptr;
    FoundRecord& kept = rows[existing->second];
    if (!kept.doubted || found.doubted) return &kept;
    kept.merged = true;
    byKey.erase(existing);
    return nullptr;
}

void Collection::Add(std::int64_t key, FoundRecord found) {
    byKey.emplace(key, rows.size());
    rows.push_back(std::move(found));
}

void Collection::Append(Collection& later) {
    const std::size_t base = rows.size();
    for (const auto& [key, index] : later.byKey) byKey.emplace(key, base + index);
    std::move(later.rows.begin(), later.rows.end(), std::back_inserter(rows));
    later = Collection();
}

bool ImageKeeper::Keep(FoundRecord found, RowRegion region) {
    // A record of NULLs alone tells nothing, and is what stray bytes most often read as; one
    // whose values were all overwritten holds nothing of its row.
    if (std::none_of(found.record.values.begin(), found.record.values.end(),
                     [](const CarvedValue& value) {
                         return value.hasBytes || value.serialType == 8 || value.serialType == 9;
                     })) {
        return false;
    }
    const ImageRef& image = *image_;
    const std::int64_t key = RecordKey(static_cast<std::int64_t>(index_), found.record.valuesStart);
    CarvedPlace place{region, image.page, image.offset + found.record.cellStart};
    place.image = image.image;
    place.frame = image.number;
    place.state = image.state;
    place.transaction = image.transaction;
    if (found.record.partial) found.flags |= DBSALVAGE_ROW_PARTIAL;
    NoteValues(found, encoding_);
    if (FoundRecord* kept = into_.Standing(key, found)) {
        if (!found.doubted && (kept->places.front().offset != place.offset ||
                               kept->places.front().region != region)) {
            kept->places.push_back(place);
        }
        return false;
    }
    found.places.insert(found.places.begin(), place);
    if (spill_ != nullptr) {
        Stash(found, *spill_);
    } else if (found.target != kSchema) {
        // The schema pass reads only schema rows; another table's row stays to stand for its
        // place, without its values.
        DropValues(found.record);
    }
    const bool believed = !found.doubted;
    into_.Add(key, std::move(found));
    if (counted_ != nullptr) ++*counted_;
    return believed;
}
