// Where a search of the extended recovery keeps what it finds: the rows of the run, or the
// schema rows its first pass looks for. Each record is kept once, under a key of the image and
// the offset of its first value byte in it; another reading of the same value bytes is the same
// record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include "recovery/extended/FoundRecord.h"
#include "recovery/extended/Images.h"

class RecordSpill;

// The key of a record whose first value byte is at page offset `valuesStart` of image number
// `image` (images_ order: page N of the database file is image N - 1).
inline std::int64_t RecordKey(std::int64_t image, std::int64_t valuesStart) {
    return image << 20 | valuesStart;
}

// The rows of a collection by their keys. A search keeps the rows of its images in image order,
// so the rows kept under the keys of one image mostly follow each other: for those, only the
// image's range of rows is held (12 bytes an image), and a key is found among the few rows of
// its image by their first value's offset. A row merged is under no key (Collection::Standing
// marks the reading it replaces merged). A key of an earlier image (the profiles' searches,
// after the image search) goes into a map.
class RecordKeys {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The row of `rows` kept under `key`, or kNone.
    std::size_t Find(std::int64_t key, const std::deque<KeptRecord>& rows) const;
    // Keeps row `row` under `key`, which holds none.
    void Add(std::int64_t key, std::size_t row);
    // Frees `key`, whose row was merged.
    void Erase(std::int64_t key) { others_.erase(key); }
    // Takes the keys of `later`, whose rows `laterRows` now follow `base` rows.
    void Append(const RecordKeys& later, const std::deque<KeptRecord>& laterRows, std::size_t base);

private:
    static std::int64_t ImageOf(std::int64_t key) { return key >> 20; }
    static std::int64_t OffsetOf(std::int64_t key) { return key & ((1 << 20) - 1); }

    struct Image {
        std::uint32_t image;
        std::uint32_t first;  // its rows: [first, end)
        std::uint32_t end;
    };
    std::vector<Image> images_;  // by image, ascending
    std::unordered_map<std::int64_t, std::size_t> others_;
};

struct Collection {
    std::deque<KeptRecord> rows;  // a deque: growing it never moves what it holds
    RecordKeys byKey;

    // Another reading under `key` of the same value bytes as `found`: the one its values leave
    // in no doubt stands. Answers the row kept under `key` that stands instead of `found`; null
    // when `found` may be kept, the reading it replaces (if any) then marked merged and its key
    // freed.
    KeptRecord* Standing(std::int64_t key, const FoundRecord& found);
    // Keeps `found` under `key`, which holds no row (Standing answered null).
    void Add(std::int64_t key, FoundRecord found);
    // Takes the rows of `later`, found after those held here, and empties it.
    void Append(Collection& later);
};

// Keeps what a search finds in the images into a collection, with the place of the image it
// reads.
class ImageKeeper {
public:
    // `spill` receives the values of the rows kept; null in the schema pass, which keeps the
    // values of schema rows in memory and those of other rows not at all. `counted`, when not
    // null, counts the rows kept (for the progress reports).
    ImageKeeper(Collection& into, RecordSpill* spill, int encoding,
                std::atomic<std::uint64_t>* counted = nullptr)
        : into_(into), spill_(spill), encoding_(encoding), counted_(counted) {}

    // The image the search reads now: number `index`.
    void At(std::size_t index, const ImageRef& image) {
        index_ = index;
        image_ = &image;
    }
    // Keeps a record found in `region` of the image. Answers whether the search may go on past
    // its end: false when it was not kept (another reading of the same bytes stands) or when
    // what its values hold leaves it in doubt, so that what may begin inside its bytes is still
    // looked for.
    bool Keep(FoundRecord found, RowRegion region);

private:
    Collection& into_;
    RecordSpill* spill_;
    int encoding_;
    std::atomic<std::uint64_t>* counted_;
    std::size_t index_ = 0;
    const ImageRef* image_ = nullptr;
};
