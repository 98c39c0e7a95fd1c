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
// so most keys come in the order of their images: those sit in one vector of 16 bytes a key,
// found by a binary search for their image and a look at the few rows of it. A key of an
// earlier image (the profiles' searches, after the image search) goes into a map.
class RecordKeys {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The row kept under `key`, or kNone.
    std::size_t Find(std::int64_t key) const;
    // Keeps row `row` under `key`, which holds none.
    void Add(std::int64_t key, std::size_t row);
    // Frees `key`.
    void Erase(std::int64_t key);
    // Takes the keys of `later`, whose rows now follow `base` rows.
    void Append(const RecordKeys& later, std::size_t base);
    std::size_t size() const { return count_; }

private:
    struct Entry {
        std::int64_t key;
        std::uint32_t row;  // kErased once the key is freed
    };
    static constexpr std::uint32_t kErased = static_cast<std::uint32_t>(-1);
    static std::int64_t ImageOf(std::int64_t key) { return key >> 20; }
    // The entry of `key` among those in image order, or null.
    const Entry* InOrder(std::int64_t key) const;

    std::vector<Entry> inOrder_;  // by image, ascending
    std::unordered_map<std::int64_t, std::size_t> others_;
    std::size_t count_ = 0;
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
