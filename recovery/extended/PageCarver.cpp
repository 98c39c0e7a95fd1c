#include "recovery/extended/PageCarver.h"

#include <algorithm>
#include <set>

#include "format/ByteReader.h"

namespace {

// b-tree page header (big-endian), at offset 0 (100 on page 1):
//   0  1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   1  2  offset of the first freeblock, 0 for none
//   3  2  number of cells
//   5  2  start of the cell content area (0 stands for 65536)
// The header takes 8 bytes on leaf pages and 12 on interior pages; the cell pointers follow.
constexpr unsigned char kTableLeaf = 13;
constexpr unsigned char kTableInterior = 5;

}  // namespace

void PageCarver::TablePage(std::int64_t pageNo, const std::vector<unsigned char>& page, int owner) {
    const std::size_t headerAt = pageNo == 1 ? 100 : 0;
    const ByteReader reader(page.data(), page.size());
    const unsigned char type = page[headerAt];
    const bool interior = type == kTableInterior;
    const std::int64_t pageSize = static_cast<std::int64_t>(page.size());
    PageRegion region;
    region.page = page.data();
    region.owner = owner;
    region.ownerAttribution = DBSALVAGE_TABLE_BY_BTREE;

    // The freeblock chain, followed only forwards, so that it ends on any input.
    region.kind = interior ? RowRegion::Interior : RowRegion::Freeblock;
    std::int64_t block = *reader.U16(headerAt + 1);
    while (block > static_cast<std::int64_t>(headerAt) && block + 4 <= pageSize) {
        const std::int64_t size = *reader.U16(static_cast<std::size_t>(block + 2));
        const std::set<std::int64_t> ownBlock{block};
        region.lo = block;
        region.hi = std::min(block + size, pageSize);
        region.freeblocks = &ownBlock;
        regions_.Carve(region);
        const std::int64_t next = *reader.U16(static_cast<std::size_t>(block));
        if (next <= block) break;
        block = next;
    }
    const std::int64_t cells = *reader.U16(headerAt + 3);
    std::int64_t contentStart = *reader.U16(headerAt + 5);
    if (contentStart == 0) contentStart = 65536;
    const std::int64_t gapStart =
        static_cast<std::int64_t>(headerAt) + (interior ? 12 : 8) + 2 * cells;
    if (gapStart < contentStart) {
        region.kind = interior ? RowRegion::Interior : RowRegion::Gap;
        region.lo = gapStart;
        region.hi = std::min(contentStart, pageSize);
        region.freeblocks = nullptr;
        regions_.Carve(region);
    }
}

void PageCarver::OlderImage(std::int64_t pageNo, const std::vector<unsigned char>& page,
                            int owner) {
    const ByteReader reader(page.data(), page.size());
    const std::size_t headerAt = pageNo == 1 ? 100 : 0;
    const auto pageSize = static_cast<std::int64_t>(page.size());
    if (page[headerAt] == kTableLeaf) {
        const std::int64_t cells = *reader.U16(headerAt + 3);
        const std::int64_t start = static_cast<std::int64_t>(headerAt) + 8 + 2 * cells;
        for (std::int64_t i = 0; i < cells && start <= pageSize; ++i) {
            const std::int64_t cell = *reader.U16(headerAt + 8 + 2 * static_cast<std::size_t>(i));
            if (cell < start || cell >= pageSize) continue;
            std::optional<CarvedRecord> record = cells_.IntactCell(page.data(), cell, pageSize);
            if (!record) continue;
            FoundRecord found;
            if (!attribution_.Give(*record, owner, DBSALVAGE_TABLE_BY_BTREE, true, found)) {
                continue;
            }
            found.record = std::move(*record);
            keeper_.Keep(std::move(found), RowRegion::Cell);
        }
    }
    TablePage(pageNo, page, owner);
}

void PageCarver::PointedCells(const std::vector<unsigned char>& page, std::int64_t start,
                              RowRegion region, int& owner, int& ownerAttribution) {
    const ByteReader reader(page.data(), page.size());
    const std::int64_t pageSize = static_cast<std::int64_t>(page.size());
    const std::int64_t cells = *reader.U16(3);
    // A freed leaf still holds its cells where its pointers say.
    std::vector<CarvedRecord> pointed;
    for (std::int64_t i = 0; page[0] == kTableLeaf && i < cells; ++i) {
        const std::int64_t cell = *reader.U16(static_cast<std::size_t>(8 + 2 * i));
        if (cell < start || cell >= pageSize) continue;
        if (std::optional<CarvedRecord> record = cells_.IntactCell(page.data(), cell, pageSize)) {
            pointed.push_back(std::move(*record));
        }
    }
    // The table those cells fit is the table the page belonged to: the rest of the page (its
    // freeblocks and gap, cells whose values fit less typically) is read as its.
    if (owner < 0) {
        if (const std::optional<int> table = attribution_.OwnerByCells(pointed, live_)) {
            owner = *table;
            ownerAttribution = DBSALVAGE_TABLE_BY_FIT;
        }
    }
    for (CarvedRecord& record : pointed) {
        FoundRecord found;
        if (!attribution_.Give(record, owner, ownerAttribution, true, found)) continue;
        found.record = std::move(record);
        keeper_.Keep(std::move(found), region);
    }
}

void PageCarver::FreedPage(std::int64_t pageNo, const std::vector<unsigned char>& page,
                           bool liveImage) {
    const PageRole role = liveImage ? map_.Role(pageNo) : PageRole::FreelistLeaf;
    const RowRegion kind =
        map_.Role(pageNo) == PageRole::Unreached ? RowRegion::Orphan : RowRegion::Freelist;
    int owner = map_.IsFree(pageNo) ? map_.Owner(pageNo) : -1;
    int ownerAttribution = DBSALVAGE_TABLE_BY_ROOT_PAGE;
    const ByteReader reader(page.data(), page.size());
    const std::int64_t pageSize = static_cast<std::int64_t>(page.size());
    std::int64_t start = 0;
    if (role == PageRole::FreelistTrunk) {
        // A trunk's next-trunk number, leaf count and leaf numbers overwrote the page's first
        // bytes; what follows them is old content.
        start = 8 + 4 * std::int64_t{map_.TrunkLeafCount(pageNo)};
    } else if (page[0] == kTableLeaf || page[0] == kTableInterior) {
        const std::int64_t cells = *reader.U16(3);
        const std::int64_t headerSize = page[0] == kTableLeaf ? 8 : 12;
        if (headerSize + 2 * cells <= pageSize) {
            start = headerSize + 2 * cells;
            PointedCells(page, start, kind, owner, ownerAttribution);
        }
    } else if (page[0] == 2 || page[0] == 10) {
        // A freed index page: its cells are index keys, not rows.
        return;
    }
    // The freeblock chain of a freed leaf whose header still stands, followed only forwards.
    std::set<std::int64_t> freeblocks;
    if (role != PageRole::FreelistTrunk && page[0] == kTableLeaf) {
        for (std::int64_t block = *reader.U16(1); block >= start && block + 4 <= pageSize;) {
            freeblocks.insert(block);
            const std::int64_t next = *reader.U16(static_cast<std::size_t>(block));
            if (next <= block) break;
            block = next;
        }
    }
    PageRegion region;
    region.page = page.data();
    region.lo = start;
    region.hi = pageSize;
    region.kind = kind;
    region.owner = owner;
    region.ownerAttribution = ownerAttribution;
    region.freeblocks = &freeblocks;
    regions_.Carve(region);
}
