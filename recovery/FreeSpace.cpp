#include "recovery/FreeSpace.h"

#include <algorithm>

#include "parser/ByteReader.h"

namespace {

// b-tree page header (big-endian), at offset 0 (100 on page 1):
//   0  1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   1  2  offset of the first freeblock, 0 for none
//   3  2  number of cells
//   5  2  start of the cell content area; 0 stands for 65536
//   7  1  number of fragmented free bytes in the content area
//   8  4  right-most child page (interior pages only)
// The cell pointer array (2 bytes a cell) follows the 8-byte (leaf) or 12-byte (interior)
// header; the unallocated gap lies between its end and the content area.
//
// Freeblock header, at the freeblock's offset within the page (big-endian):
//   0  2  offset of the next freeblock in the chain, 0 for the last
//   2  2  size of this freeblock in bytes, header included

void MeasurePage(const std::vector<unsigned char>& page, std::int64_t pageNo, std::uint32_t usable,
                 dbsalvage_space& space) {
    const ByteReader reader(page.data(), std::min<std::size_t>(page.size(), usable));
    const std::size_t at = pageNo == 1 ? 100 : 0;
    const std::optional<std::uint8_t> type = reader.U8(at);
    const std::optional<std::uint16_t> cells = reader.U16(at + 3);
    const std::optional<std::uint16_t> content = reader.U16(at + 5);
    const std::optional<std::uint8_t> fragments = reader.U8(at + 7);
    if (!type || !cells || !content || !fragments) return;
    const std::size_t header = *type == 2 || *type == 5 ? 12 : 8;
    const std::size_t pointersEnd = at + header + 2 * std::size_t{*cells};
    const std::size_t contentStart = *content == 0 ? 65536 : *content;
    if (contentStart > pointersEnd && contentStart <= reader.size()) {
        space.gap_bytes += static_cast<std::int64_t>(contentStart - pointersEnd);
    }
    space.fragment_bytes += *fragments;
    // A chain runs forward through the page: each freeblock after the one before, so the walk
    // ends within the page whatever its bytes say.
    std::size_t previous = 0;
    for (std::optional<std::uint16_t> next = reader.U16(at + 1); next && *next != 0;) {
        const std::size_t offset = *next;
        const std::optional<std::uint16_t> size = reader.U16(offset + 2);
        if (offset <= previous || offset < pointersEnd || !size || *size < 4 ||
            !reader.Contains(offset, *size)) {
            break;
        }
        space.freeblock_bytes += *size;
        previous = offset;
        next = reader.U16(offset);
    }
}

}  // namespace

dbsalvage_space MeasureFreeSpace(const PageSource& source, std::uint32_t usable,
                                 const std::vector<dbsalvage_page>& pages) {
    dbsalvage_space space{};
    std::vector<unsigned char> buffer;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::int32_t kind = pages[i].kind;
        const auto pageNo = static_cast<std::int64_t>(i + 1);
        if (kind == DBSALVAGE_PAGE_FREELIST_TRUNK || kind == DBSALVAGE_PAGE_FREELIST_LEAF) {
            ++space.freelist_pages;
        } else if (kind == DBSALVAGE_PAGE_ORPHAN) {
            ++space.orphan_pages;
        } else if (kind >= DBSALVAGE_PAGE_TABLE_INTERIOR && kind <= DBSALVAGE_PAGE_INDEX_LEAF) {
            ++space.btree_pages;
            if (source.Read(pageNo, buffer)) MeasurePage(buffer, pageNo, usable, space);
        }
    }
    space.free_bytes = space.freeblock_bytes + space.gap_bytes + space.fragment_bytes +
                       (space.freelist_pages + space.orphan_pages) * source.pageSize();
    return space;
}
