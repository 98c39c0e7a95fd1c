// The free-space walk and the page view of the fuzz targets that run the streaming interface:
// every byte of every range the walk hands on is read, and the parts of the first pages, of the
// cells their pointers name and of a few fixed offsets, so that a range or a part reaching past
// what the library holds shows under the sanitizers.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dbsalvage_stream.h"

inline int ReadFreeRanges(void* context, const dbsalvage_page_image* image) {
    auto& sum = *static_cast<unsigned*>(context);
    for (std::uint32_t i = 0; i < image->range_count; ++i) {
        const dbsalvage_free_range& range = image->ranges[i];
        for (std::int64_t k = 0; k < range.length; ++k) sum += image->data[range.page_offset + k];
    }
    sum += static_cast<unsigned>(image->owner[0]);
    return 0;
}

inline void ReadParts(void* context, const dbsalvage_page_image* image, uint32_t count,
                      const dbsalvage_part* parts) {
    auto& sum = *static_cast<unsigned*>(context);
    for (std::uint32_t i = 0; i < count; ++i) {
        for (std::int64_t k = 0; k < parts[i].length; ++k) {
            sum += image->data[parts[i].page_offset + k];
        }
        sum += static_cast<unsigned>(parts[i].number);
    }
}

// Walks the free space of `db` and views its first pages, adding to `sum`.
inline void ReadFreeSpaceAndPages(dbsalvage* db, unsigned& sum) {
    dbsalvage_free_space(db, ReadFreeRanges, &sum);
    const dbsalvage_info* info = dbsalvage_get_info(db);
    const std::int64_t pages = std::min<std::int64_t>(info->page_count, 4);
    const std::int64_t size = info->page_size;
    for (std::int64_t page = 1; page <= pages; ++page) {
        for (const std::int64_t offset : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{8},
                                          std::int64_t{100}, size / 2, size - 1}) {
            dbsalvage_view_page(db, DBSALVAGE_IMAGE_MAIN, 0, page, offset, ReadParts, &sum);
        }
    }
    for (std::uint32_t i = 0; i < dbsalvage_image_count(db) && i < 4; ++i) {
        const dbsalvage_image* image = dbsalvage_image_at(db, i);
        dbsalvage_view_page(db, image->image, image->number, 0, -1, ReadParts, &sum);
    }
}
