#include "recovery/extended/Collection.h"

#include <algorithm>

const RecordKeys::Entry* RecordKeys::InOrder(std::int64_t key) const {
    const std::int64_t image = ImageOf(key);
    auto at = std::lower_bound(
        inOrder_.begin(), inOrder_.end(), image,
        [](const Entry& entry, std::int64_t wanted) { return ImageOf(entry.key) < wanted; });
    for (; at != inOrder_.end() && ImageOf(at->key) == image; ++at) {
        if (at->key == key && at->row != kErased) return &*at;
    }
    return nullptr;
}

std::size_t RecordKeys::Find(std::int64_t key) const {
    if (const Entry* entry = InOrder(key)) return entry->row;
    const auto other = others_.find(key);
    return other == others_.end() ? kNone : other->second;
}

void RecordKeys::Add(std::int64_t key, std::size_t row) {
    ++count_;
    if ((inOrder_.empty() || ImageOf(inOrder_.back().key) <= ImageOf(key)) && row < kErased) {
        inOrder_.push_back({key, static_cast<std::uint32_t>(row)});
    } else {
        others_.emplace(key, row);
    }
}

void RecordKeys::Erase(std::int64_t key) {
    if (const Entry* entry = InOrder(key)) {
        const_cast<Entry*>(entry)->row = kErased;
        --count_;
    } else if (others_.erase(key) != 0) {
        --count_;
    }
}

void RecordKeys::Append(const RecordKeys& later, std::size_t base) {
    for (const Entry& entry : later.inOrder_) {
        if (entry.row != kErased) Add(entry.key, base + entry.row);
    }
    for (const auto& [key, row] : later.others_) Add(key, base + row);
}

KeptRecord* Collection::Standing(std::int64_t key, const FoundRecord& found) {
    const std::size_t existing = byKey.Find(key);
    if (existing == RecordKeys::kNone) return nullptr;
    KeptRecord& kept = rows[existing];
    if (!kept.doubted || found.doubted) return &kept;
    kept.merged = true;
    byKey.Erase(key);
    return nullptr;
}

void Collection::Add(std::int64_t key, FoundRecord found) {
    byKey.Add(key, rows.size());
    rows.emplace_back(std::move(found));
}

void Collection::Append(Collection& later) {
    byKey.Append(later.byKey, rows.size());
    later.byKey = RecordKeys();
    for (KeptRecord& row : later.rows) rows.push_back(std::move(row));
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
    if (KeptRecord* kept = into_.Standing(key, found)) {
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
