/*
 * Adds up the free bytes of a database from its page map. Freelist and orphan pages are counted
 * whole, while each b-tree page that can be read is measured for its gap, freeblocks and
 * fragments; the totals are combined at the end.
 */
#include "recovery/SpaceTotals.h"

#include <algorithm>

#include "format/BtreePage.h"

namespace {

// The gap, the freeblocks and the fragments of one b-tree page (format/BtreePage.h), within the
// `usable` bytes of the page in use.
void MeasurePage(const std::vector<unsigned char>& bytes, std::int64_t pageNo, std::uint32_t usable,
                 dbsalvage_space& space) {
    // Page 1 carries the database header before its b-tree header, hence the offset that depends
    // on the page number.
    const BtreePage page(bytes.data(), std::min<std::size_t>(bytes.size(), usable),
                         BtreePage::HeaderOffsetOf(pageNo));
    if (!page.ok() || !page.isBtree()) return;
    if (page.gapEnd() > page.gapStart() &&
        page.gapEnd() <= static_cast<std::int64_t>(page.size())) {
        space.gap_bytes += page.gapEnd() - page.gapStart();
    }
    space.fragment_bytes += page.fragmentedBytes();
    for (const Freeblock& block : page.Freeblocks()) {
        // A freeblock needs 4 bytes for its own next pointer and size. The first impossible one
        // ends the count, keeping what was added before it.
        if (block.size < 4 || !page.bytes().Contains(block.offset, block.size)) break;
        space.freeblock_bytes += block.size;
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
    // Two freelist pages and one orphan of 4096 bytes with 300 free bytes inside b-tree pages give
    // 3 * 4096 + 300 = 12588.
    space.free_bytes = space.freeblock_bytes + space.gap_bytes + space.fragment_bytes +
                       (space.freelist_pages + space.orphan_pages) * source.pageSize();
    return space;
}
