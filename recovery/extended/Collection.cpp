/*
 * Turns the records a search finds into rows numbered by their position in a deque, with
 * RecordKeys holding those numbers. ImageKeeper::Keep, which needs an earlier call of At, filters
 * a record, asks Standing whether another reading holds its key, and only then adds it. A replaced
 * row is marked merged and left in place, so the numbers of the rows after it stay valid.
 */
#include "recovery/extended/Collection.h"

#include <algorithm>

std::size_t RecordKeys::Find(std::int64_t key, const std::deque<KeptRecord>& rows) const {
    const std::int64_t image = ImageOf(key);
    const auto at = std::lower_bound(
        images_.begin(), images_.end(), image,
        [](const Image& entry, std::int64_t wanted) { return entry.image < wanted; });
    if (at != images_.end() && at->image == image) {
        // A key of 2097252 is 2 << 20 | 100: image 2, offset 100.
        const std::int64_t offset = OffsetOf(key);
        for (std::size_t row = at->first; row < at->end; ++row) {
            const KeptRecord& kept = rows[row];
            // Erase does not shrink an image's range, so a replaced row is still met here and must
            // be passed over.
            if (!kept.merged && kept.record.valuesStart == offset) return row;
        }
    }
    const auto other = others_.find(key);
    return other == others_.end() ? kNone : other->second;
}

void RecordKeys::Add(std::int64_t key, std::size_t row) {
    const std::int64_t image = ImageOf(key);
    // The bound on `row` is strict so that `row + 1`, the range's end, also fits 32 bits.
    const bool fits = image <= std::int64_t{UINT32_MAX} && row < std::size_t{UINT32_MAX};
    if (fits && !images_.empty() && images_.back().image == image && images_.back().end == row) {
        ++images_.back().end;
    } else if (fits && (images_.empty() || images_.back().image < image)) {
        images_.push_back({static_cast<std::uint32_t>(image), static_cast<std::uint32_t>(row),
                           static_cast<std::uint32_t>(row + 1)});
    } else {
        // Also takes a row that does not directly follow its image's range, since a range cannot
        // have a gap.
        others_.emplace(key, row);
    }
}

void RecordKeys::Append(const RecordKeys& later, const std::deque<KeptRecord>& laterRows,
                        std::size_t base) {
    for (const Image& entry : later.images_) {
        for (std::size_t row = entry.first; row < entry.end; ++row) {
            if (laterRows[row].merged) continue;
            // With base 100 and row 1 of [0, 3) merged, row 0 opens the range [100, 101) and row
            // 2, now 102, goes into the map.
            Add(std::int64_t{entry.image} << 20 | laterRows[row].record.valuesStart, base + row);
        }
    }
    for (const auto& [key, row] : later.others_) Add(key, base + row);
}

KeptRecord* Collection::Standing(std::int64_t key, const FoundRecord& found) {
    const std::size_t existing = byKey.Find(key, rows);
    if (existing == RecordKeys::kNone) return nullptr;
    KeptRecord& kept = rows[existing];
    if (!kept.doubted || found.doubted) return &kept;
    // The mark frees a key held by a range, the Erase one held in the map.
    kept.merged = true;
    byKey.Erase(key);
    return nullptr;
}

void Collection::Add(std::int64_t key, FoundRecord found) {
    byKey.Add(key, rows.size());
    rows.emplace_back(std::move(found));
}

void Collection::Append(Collection& later) {
    // Must come before the rows move: it needs the old size as base and reads the offsets from
    // `later.rows`.
    byKey.Append(later.byKey, later.rows, rows.size());
    for (KeptRecord& row : later.rows) rows.push_back(std::move(row));
    later = Collection();
}

bool ImageKeeper::Keep(FoundRecord found, RowRegion region) {
    // A record of NULLs alone tells nothing, and is what stray bytes most often read as; one
    // whose values were all overwritten holds nothing of its row.
    if (std::none_of(found.record.values.begin(), found.record.values.end(),
                     [](const CarvedValue& value) {
                         // Serial types 8 and 9 are the constants 0 and 1, which store no bytes
                         // yet are values.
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
    // Goes first because Standing's row is compared, and rows are sorted for delivery, by
    // `places.front()`.
    found.places.insert(found.places.begin(), place);
    if (spill_ != nullptr) {
        Stash(found, *spill_);
    } else if (found.target != kSchema) {
        // The schema pass reads only schema rows; another table's row stays to stand for its
        // place, without its values.
        DropValues(found.record);
    }
    // Read before `found` is moved from.
    const bool believed = !found.doubted;
    into_.Add(key, std::move(found));
    if (counted_ != nullptr) ++*counted_;
    return believed;
}
