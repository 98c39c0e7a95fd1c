// The bytes of a page image that no live record holds: the regions an examiner searches for
// what deleted rows left behind. On the page as the live view holds it, those are the
// freeblocks and the unallocated gap of a b-tree page, a freelist trunk's bytes past its leaf
// numbers, and the whole of a freelist leaf or of a page nothing points to (a freed overflow
// page among them). An older image of a page (a log frame, a journal record, a database page
// the log has replaced) holds its own freeblocks and gap, and cells no live cell equals; an
// older image of a page that is free now is free whole. On a freed page, the cells its old
// b-tree header still points to that a live cell equals are left out: copies a balance left
// behind when it moved them, which hold no deleted row. Overflow pages of live cells, pointer-
// map pages, the lock-byte page and the database header hold nothing of a deleted row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/extended/PageMap.h"

// A range of page offsets [lo, hi) and what it is (DBSALVAGE_REGION_*).
struct FreeRange {
    int region = DBSALVAGE_REGION_GAP;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
};

// What FreeRanges needs to know of the page an image is of.
struct ImageFacts {
    std::int64_t page = 0;                // the database page it is an image of, from 1
    PageRole role = PageRole::Unreached;  // that page's role in the live view
    bool beyondLive = false;              // the live view has no such page
    bool liveImage = false;               // the image is the page as the live view holds it
    std::uint32_t trunkLeaves = 0;        // leaf numbers a live freelist trunk lists
    std::uint32_t usableSize = 0;
};

// Whether the bytes of a cell are those of a cell of the live view.
using LiveCellTest = std::function<bool(const unsigned char* bytes, std::size_t size)>;

// The ranges of the image `page` (`size` bytes) that no live record holds, in page order,
// never overlapping. `isLive` tells the cells of an older image that a live cell equals.
std::vector<FreeRange> FreeRanges(const unsigned char* page, std::size_t size,
                                  const ImageFacts& facts, const LiveCellTest& isLive);

// The page offsets of the cells of a b-tree page image, each [lo, hi) over its bytes in the
// page (its local payload and overflow page number); cells that leave the page are left out.
std::vector<FreeRange> CellSpans(const unsigned char* page, std::size_t size, std::int64_t pageNo,
                                 std::uint32_t usableSize);
