// The bytes of a page image explained: which bytes are the database header, the b-tree header's
// fields, the cell pointers, the freeblocks and the gap, a freelist trunk's or an overflow
// page's numbers; and of one cell, its child, payload length and rowid varints, its record's
// header length, serial types and values, and its first overflow page. An examiner shows with
// them where a row's bytes stand and how they were read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/extended/PageMap.h"

// One part: DBSALVAGE_PART_*, page offsets [at, at + length), and what it says.
struct BytePart {
    int kind = 0;
    int index = -1;  // the cell, value or leaf it belongs to, -1 for none
    std::int64_t at = 0;
    std::int64_t length = 0;
    std::int64_t number = 0;
};

// The parts of the image `page` (`size` bytes) of database page `pageNo`, whose role in the
// live view is `role`, in page order. A page that is a freelist trunk in the live view is read
// as one; any other is read by its own b-tree header, or as an overflow page when it is one in
// the live view. Every read stays in the page.
std::vector<BytePart> PageParts(const unsigned char* page, std::size_t size, std::int64_t pageNo,
                                PageRole role);

// The parts of the cell or freeblock at page offset `offset`: a freeblock of the page's chain
// gives its header and bytes; anything else is read as a cell of the page's kind (a table leaf's
// on a page of no b-tree type): child, payload length, rowid, the record's header length, each
// serial type, each value's local bytes and the first overflow page number, as far as they lie
// in the page.
std::vector<BytePart> CellParts(const unsigned char* page, std::size_t size, std::int64_t pageNo,
                                std::int64_t offset, std::uint32_t usableSize);
