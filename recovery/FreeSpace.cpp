#include "recovery/FreeSpace.h"

#include <algorithm>

#include "format/BtreeCell.h"
#include "format/BtreePage.h"
#include "format/DatabaseHeader.h"
#include "format/FreelistTrunk.h"

namespace {

// Where the bytes a b-tree or free page can hold begin: behind the database header on page 1.
std::int64_t FirstByte(std::int64_t pageNo) {
    return pageNo == 1 ? static_cast<std::int64_t>(DatabaseHeader::kSize) : 0;
}

// The freeblocks and the gap of a b-tree page, as `freeblock` and `gap` regions.
void BtreeFreeSpace(const BtreePage& page, int freeblock, int gap, std::vector<FreeRange>& out) {
    const auto size = static_cast<std::int64_t>(page.size());
    // SQLite keeps freeblocks in the content area, past the cell-pointer array.
    const std::int64_t arrayEnd = std::min(page.cellPointersEnd(), size);
    for (const Freeblock& block : page.Freeblocks(static_cast<std::size_t>(arrayEnd))) {
        const auto at = static_cast<std::int64_t>(block.offset);
        const std::int64_t end =
            std::min<std::int64_t>(at + std::max<std::int64_t>(block.size, 4), size);
        out.push_back({freeblock, at, end});
    }
    const std::int64_t gapEnd = std::min<std::int64_t>(page.gapEnd(), size);
    if (page.gapStart() < gapEnd) out.push_back({gap, page.gapStart(), gapEnd});
}

// Sorts the ranges and takes out what two of them both cover (a damaged chain may run into the
// gap or into itself), so that every byte is in one range at most.
std::vector<FreeRange> Disjoint(std::vector<FreeRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const FreeRange& a, const FreeRange& b) { return a.lo < b.lo; });
    std::vector<FreeRange> out;
    std::int64_t covered = 0;
    for (FreeRange range : ranges) {
        range.lo = std::max(range.lo, covered);
        if (range.lo >= range.hi) continue;
        covered = range.hi;
        out.push_back(range);
    }
    return out;
}

// Where a page's bytes end that can hold content: the bytes reserved at the end of every page
// (an encrypted page's IV and HMAC, say) hold none.
std::int64_t UsableEnd(std::size_t size, const ImageFacts& facts) {
    const auto pageSize = static_cast<std::int64_t>(size);
    return facts.usableSize > 0 ? std::min<std::int64_t>(pageSize, facts.usableSize) : pageSize;
}

// The bytes of a freed page from `from` on, as `region`, but for the cells its old b-tree header
// still points to that a live cell equals: a copy a balance left behind when it moved the cell
// to another page is no deleted row's.
void FreedPage(const unsigned char* bytes, std::size_t size, const ImageFacts& facts,
               std::int64_t from, int region, const LiveCellTest& isLive,
               std::vector<FreeRange>& out) {
    std::int64_t at = from;
    if (isLive) {
        std::vector<FreeRange> cells = CellSpans(bytes, size, facts.page, facts.usableSize);
        std::sort(cells.begin(), cells.end(),
                  [](const FreeRange& a, const FreeRange& b) { return a.lo < b.lo; });
        for (const FreeRange& cell : cells) {
            if (cell.lo < at) continue;
            if (!isLive(bytes + cell.lo, static_cast<std::size_t>(cell.hi - cell.lo))) continue;
            if (cell.lo > at) out.push_back({region, at, cell.lo});
            at = cell.hi;
        }
    }
    const std::int64_t end = UsableEnd(size, facts);
    if (at < end) out.push_back({region, at, end});
}

}  // namespace

std::vector<FreeRange> CellSpans(const unsigned char* bytes, std::size_t size, std::int64_t pageNo,
                                 std::uint32_t usableSize) {
    std::vector<FreeRange> spans;
    const BtreePage page(bytes, size, BtreePage::HeaderOffsetOf(pageNo));
    if (!page.ok() || !page.isBtree()) return spans;
    const auto pageSize = static_cast<std::int64_t>(size);
    const std::int64_t arrayEnd = page.cellPointersEnd();
    for (std::size_t i = 0; i < page.cellPointerCount(); ++i) {
        const std::size_t at = page.CellPointer(i);
        if (static_cast<std::int64_t>(at) < arrayEnd) continue;
        const std::optional<BtreeCell> cell = BtreeCell::Read(page, at, usableSize);
        if (!cell) continue;
        std::int64_t end = static_cast<std::int64_t>(cell->payloadAt) + cell->local;
        if (cell->overflowPointerAt >= 0) end = cell->overflowPointerAt + 4;
        if (end > pageSize) continue;
        spans.push_back({DBSALVAGE_REGION_CELL, static_cast<std::int64_t>(at), end});
    }
    return spans;
}

std::vector<FreeRange> FreeRanges(const unsigned char* bytes, std::size_t size,
                                  const ImageFacts& facts, const LiveCellTest& isLive) {
    std::vector<FreeRange> ranges;
    const auto pageSize = static_cast<std::int64_t>(size);
    const std::int64_t first = FirstByte(facts.page);
    if (pageSize <= first) return ranges;
    const PageRole role = facts.role;
    if (!facts.beyondLive && (role == PageRole::PointerMap || role == PageRole::LockByte)) {
        return ranges;
    }
    const bool freePage = facts.beyondLive || role == PageRole::FreelistLeaf ||
                          role == PageRole::FreelistTrunk || role == PageRole::Unreached;
    const int freeRegion = role == PageRole::Unreached || facts.beyondLive
                               ? DBSALVAGE_REGION_ORPHAN
                               : DBSALVAGE_REGION_FREELIST;
    if (facts.liveImage) {
        if (role == PageRole::FreelistTrunk) {
            // The trunk's next-trunk number, leaf count and leaf numbers are the freelist's
            // own; what follows them is old content.
            const std::int64_t from = static_cast<std::int64_t>(FreelistTrunk::kLeavesAt) +
                                      4 * std::int64_t{facts.trunkLeaves};
            const std::int64_t end = UsableEnd(size, facts);
            if (from < end) ranges.push_back({freeRegion, from, end});
            return ranges;
        }
        if (freePage) {
            FreedPage(bytes, size, facts, first, freeRegion, isLive, ranges);
            return ranges;
        }
        if (role == PageRole::Overflow) return ranges;  // a live cell's payload
        const BtreePage page(bytes, size, BtreePage::HeaderOffsetOf(facts.page));
        if (!page.ok() || !page.isBtree()) return ranges;
        const bool interior = page.isInterior();
        BtreeFreeSpace(page, interior ? DBSALVAGE_REGION_INTERIOR : DBSALVAGE_REGION_FREEBLOCK,
                       interior ? DBSALVAGE_REGION_INTERIOR : DBSALVAGE_REGION_GAP, ranges);
        return Disjoint(std::move(ranges));
    }
    // An older image of a page that is free now holds nothing live; of a live page, the
    // image's own free space and the cells no live cell equals.
    if (freePage) {
        FreedPage(bytes, size, facts, first, freeRegion, isLive, ranges);
        return ranges;
    }
    const BtreePage page(bytes, size, BtreePage::HeaderOffsetOf(facts.page));
    if (!page.ok() || !page.isBtree()) {
        // Not a b-tree page then (an overflow page of a cell of that time, say): its content
        // past the next-page number differs from the live page's.
        const std::int64_t end = UsableEnd(size, facts);
        if (role == PageRole::Overflow && end > 4)
            ranges.push_back({DBSALVAGE_REGION_CELL, 4, end});
        return ranges;
    }
    const bool interior = page.isInterior();
    BtreeFreeSpace(page, interior ? DBSALVAGE_REGION_INTERIOR : DBSALVAGE_REGION_FREEBLOCK,
                   interior ? DBSALVAGE_REGION_INTERIOR : DBSALVAGE_REGION_GAP, ranges);
    for (const FreeRange& cell : CellSpans(bytes, size, facts.page, facts.usableSize)) {
        const auto lo = static_cast<std::size_t>(cell.lo);
        if (!isLive || !isLive(bytes + lo, static_cast<std::size_t>(cell.hi - cell.lo))) {
            ranges.push_back(cell);
        }
    }
    return Disjoint(std::move(ranges));
}
