#include "recovery/extended/PageCarver.h"

#include <algorithm>
#include <set>

#include "format/BtreePage.h"
#include "format/FreelistTrunk.h"
#include "recovery/Certainty.h"
#include "recovery/extended/PageContent.h"

void PageCarver::TablePage(std::int64_t pageNo, const std::vector<unsigned char>& bytes,
                           int owner) {
    const BtreePage page(bytes.data(), bytes.size(), BtreePage::HeaderOffsetOf(pageNo));
    const bool interior = page.isInterior();
    const auto pageSize = static_cast<std::int64_t>(bytes.size());
    PageRegion region;
    region.page = bytes.data();
    region.owner = owner;
    region.ownerAttribution = DBSALVAGE_TABLE_BY_BTREE;

    // Every freeblock of the chain that stands past the header.
    region.kind = interior ? RowRegion::Interior : RowRegion::Freeblock;
    for (const Freeblock& block : page.Freeblocks(page.headerOffset() + 1)) {
        const auto at = static_cast<std::int64_t>(block.offset);
        const std::set<std::int64_t> ownBlock{at};
        region.lo = at;
        region.hi = std::min<std::int64_t>(at + block.size, pageSize);
        region.freeblocks = &ownBlock;
        regions_.Carve(region);
    }
    if (page.gapStart() < page.gapEnd()) {
        region.kind = interior ? RowRegion::Interior : RowRegion::Gap;
        region.lo = page.gapStart();
        region.hi = std::min<std::int64_t>(page.gapEnd(), pageSize);
        region.freeblocks = nullptr;
        regions_.Carve(region);
    }
}

void PageCarver::OlderImage(std::int64_t pageNo, const std::vector<unsigned char>& bytes,
                            int owner) {
    const BtreePage page(bytes.data(), bytes.size(), BtreePage::HeaderOffsetOf(pageNo));
    const auto pageSize = static_cast<std::int64_t>(bytes.size());
    // A leaf whose cell pointers lie in the page: its cells are where they say.
    const std::int64_t start = page.cellPointersEnd();
    const bool pointers = page.kind() == BtreePage::Kind::TableLeaf && start <= pageSize;
    for (std::size_t i = 0; pointers && i < page.cellCount(); ++i) {
        const std::int64_t cell = page.CellPointer(i);
        if (cell < start || cell >= pageSize) continue;
        std::optional<CarvedRecord> record = cells_.IntactCell(bytes.data(), cell, pageSize);
        if (!record) continue;
        FoundRecord found;
        if (!attribution_.Give(*record, owner, DBSALVAGE_TABLE_BY_BTREE, true, found)) continue;
        found.record = std::move(*record);
        keeper_.Keep(std::move(found), RowRegion::Cell);
    }
    TablePage(pageNo, bytes, owner);
}

void PageCarver::PointedCells(const BtreePage& page, RowRegion region, PageVerdict& verdict) {
    const unsigned char* bytes = page.bytes().data();
    const auto pageSize = static_cast<std::int64_t>(page.size());
    const std::int64_t start = page.cellPointersEnd();
    // A freed leaf still holds its cells where its pointers say.
    std::vector<CarvedRecord> pointed;
    for (std::size_t i = 0; page.isLeaf() && i < page.cellCount(); ++i) {
        const std::int64_t cell = page.CellPointer(i);
        if (cell < start || cell >= pageSize) continue;
        if (std::optional<CarvedRecord> record = cells_.IntactCell(bytes, cell, pageSize)) {
            pointed.push_back(std::move(*record));
        }
    }
    // The table those cells were rows of is the table the page belonged to: the rest of the
    // page (its freeblocks and gap, cells whose values fit less typically) is read as its.
    if (verdict.owner < 0) {
        const int known = verdict.attribution;
        verdict = owners_.OfCells(pointed);
        if (verdict.owner < 0) verdict.attribution = known;
    }
    for (CarvedRecord& record : pointed) {
        FoundRecord found;
        if (!attribution_.Give(record, verdict.owner, verdict.attribution, true, found,
                               &verdict.candidates)) {
            continue;
        }
        found.record = std::move(record);
        keeper_.Keep(std::move(found), region);
    }
}

void PageCarver::FreedPage(std::int64_t pageNo, const std::vector<unsigned char>& bytes,
                           bool liveImage) {
    const PageRole role = liveImage ? map_.Role(pageNo) : PageRole::FreelistLeaf;
    const RowRegion kind =
        map_.Role(pageNo) == PageRole::Unreached ? RowRegion::Orphan : RowRegion::Freelist;
    PageVerdict verdict;
    verdict.owner = map_.IsFree(pageNo) ? map_.Owner(pageNo) : -1;
    verdict.attribution = DBSALVAGE_TABLE_BY_ROOT_PAGE;
    // A freed page's old b-tree header is read at its start: page 1, whose header follows the
    // database header, is never freed.
    const BtreePage page(bytes.data(), bytes.size(), 0);
    const auto pageSize = static_cast<std::int64_t>(bytes.size());
    const bool tablePage = page.isTable() && role != PageRole::FreelistTrunk;
    std::int64_t start = 0;
    if (role == PageRole::FreelistTrunk) {
        // A trunk's next-trunk number, leaf count and leaf numbers overwrote the page's first
        // bytes; what follows them is old content.
        start = static_cast<std::int64_t>(FreelistTrunk::kLeavesAt) +
                4 * std::int64_t{map_.TrunkLeafCount(pageNo)};
    } else if (page.isIndex()) {
        return;  // a freed index page: its cells are index keys, not rows
    } else if (tablePage && page.cellPointersEnd() <= pageSize) {
        start = page.cellPointersEnd();
        PointedCells(page, kind, verdict);
    }
    // The freeblock chain of a freed leaf whose header still stands, past its cell pointers.
    std::set<std::int64_t> freeblocks;
    if (tablePage && page.isLeaf()) {
        for (const Freeblock& block : page.Freeblocks(static_cast<std::size_t>(start))) {
            freeblocks.insert(static_cast<std::int64_t>(block.offset));
        }
    }
    PageRegion region;
    region.page = bytes.data();
    region.lo = start;
    region.hi = pageSize;
    region.kind = kind;
    region.owner = verdict.owner;
    region.ownerAttribution = verdict.attribution;
    region.freeblocks = &freeblocks;
    region.verdict = &verdict;
    // Random bytes where no table page's header stands, or the schema's SQL: what is found
    // there needs more than a header that fits.
    const std::int64_t from = std::min(start, pageSize);
    const unsigned char* content = bytes.data() + from;
    const auto length = static_cast<std::size_t>(pageSize - from);
    const bool headerStands = tablePage && page.cellPointersEnd() <= pageSize;
    const bool noise = (!headerStands && ByteEntropy(content, length) >= kRandomEntropy) ||
                       HoldsSchemaSql(content, length, encoding_);
    region.doubts = noise ? std::uint32_t{kDoubtNoisePage} : 0;
    regions_.Carve(region);
}
