/*
 * Gives every page of the file one role by walking what the live file points to, starting with all
 * pages unreached. Build marks the pages with a fixed place first, then walks the b-trees with
 * their overflow chains, then the roots only the schema rows name, and the freelist last. Each
 * walk takes a page only while it is still unreached, so the first claim stands, and this same
 * test ends chains that loop. The b-tree walks also note the narrowest record of each owner.
 */
#include "recovery/extended/PageMap.h"

#include <algorithm>

#include "format/BtreeCell.h"
#include "format/BtreePage.h"
#include "format/FreelistTrunk.h"
#include "recovery/extended/CellCarver.h"

std::optional<std::uint32_t> LeftChild(const BtreePage& page, std::size_t cell) {
    ByteReader::Cursor at = page.bytes().At(cell);
    const std::uint32_t child = at.U32();
    if (!at) return std::nullopt;
    return child;
}

// Checks no bounds: callers pass only pages from 1 to pageCount().
void PageMap::Mark(std::int64_t page, PageRole role, int owner) {
    roles_[static_cast<std::size_t>(page)] = role;
    owners_[static_cast<std::size_t>(page)] = owner;
}

std::uint32_t PageMap::TrunkLeafCount(std::int64_t page) const {
    const auto found = trunkLeaves_.find(page);
    return found != trunkLeaves_.end() ? found->second : 0;
}

void PageMap::Build(const PageSource& source, std::uint32_t usableSize,
                    const std::vector<BtreeRoot>& roots, std::int64_t firstTrunk, bool autoVacuum) {
    const std::int64_t pages = source.pageCount();
    // One slot more than there are pages, so that a page number is its own index; slot 0 stands
    // for no page.
    roles_.assign(static_cast<std::size_t>(pages + 1), PageRole::Unreached);
    owners_.assign(static_cast<std::size_t>(pages + 1), -1);
    queued_.assign(static_cast<std::size_t>(pages + 1), false);
    trunkLeaves_.clear();
    freelistOrder_.clear();
    autoVacuum_ = autoVacuum;

    // The page that holds the byte at offset 2^30 is never used, in files that reach it.
    const std::int64_t lockByte = (std::int64_t{1} << 30) / source.pageSize() + 1;
    // With 4096-byte pages this is page 262145, so smaller files have none.
    if (lockByte <= pages) Mark(lockByte, PageRole::LockByte, -1);
    // Pointer-map pages: page 2 and every (U / 5 + 1)-th page after it.
    if (autoVacuum) {
        // Each entry takes 5 bytes, and the map page itself adds one: with 4096 usable bytes the
        // step is 820, giving pages 2, 822, 1642.
        const std::int64_t step = usableSize / 5 + 1;
        for (std::int64_t page = 2; page <= pages; page += step) {
            if (page == lockByte) ++page;
            if (page <= pages) Mark(page, PageRole::PointerMap, -1);
        }
    }
    for (const BtreeRoot& root : roots) WalkBtree(source, usableSize, root);
    // This needs the walk above to have reached page 1, so `roots` must include it for the schema
    // rows to be read.
    for (const std::int64_t root : SchemaRoots(source, usableSize)) {
        WalkBtree(source, usableSize, {root, -1, true});
    }
    // Last, so that a page both a b-tree and the freelist claim stays live.
    WalkFreelist(source, firstTrunk);
}

// A schema row is a record of five values: type, name, tbl_name, rootpage (an integer), sql.
std::vector<std::int64_t> PageMap::SchemaRoots(const PageSource& source,
                                               std::uint32_t usable) const {
    std::vector<std::int64_t> found;
    if (Role(1) != PageRole::TableLeaf && Role(1) != PageRole::TableInterior) return found;
    const CellCarver carver(
        source.pageSize(), usable,
        [&source](std::int64_t page, std::vector<unsigned char>& buffer) {
            return source.Read(page, buffer);
        },
        [](std::int64_t) { return true; });
    std::vector<unsigned char> buffer;
    for (std::int64_t pageNo = 1; pageNo <= pageCount(); ++pageNo) {
        // The schema table's leaves are known by sharing page 1's owner number.
        if (Role(pageNo) != PageRole::TableLeaf || Owner(pageNo) != Owner(1) ||
            !source.Read(pageNo, buffer)) {
            continue;
        }
        const BtreePage page(buffer.data(), buffer.size(), BtreePage::HeaderOffsetOf(pageNo));
        for (std::size_t i = 0; i < page.cellPointerCount(); ++i) {
            const std::optional<CarvedRecord> row =
                carver.IntactCell(buffer.data(), page.CellPointer(i), source.pageSize());
            if (!row || row->values.size() < 5) continue;
            const CarvedValue& rootPage = row->values[3];
            // Serial type 9 is the constant 1 and stores no bytes. Types 1 to 6 are big-endian
            // integers: bytes 01 2C give 1 * 256 + 44 = 300. Anything else, such as the NULL or 0
            // of a view or trigger, stays 0 and is dropped below.
            std::int64_t root = rootPage.serialType == 9 ? 1 : 0;
            if (rootPage.serialType >= 1 && rootPage.serialType <= 6) {
                for (const char c : rootPage.bytes)
                    root = root << 8 | static_cast<unsigned char>(c);
            }
            if (root > 1 && root <= pageCount() && Role(root) == PageRole::Unreached) {
                found.push_back(root);
            }
        }
    }
    return found;
}

void PageMap::WalkBtree(const PageSource& source, std::uint32_t usable, const BtreeRoot& root) {
    // Each page is waited for once, however many cells point to it: the pages waiting are never
    // more than the file holds, whatever cell counts and child numbers a damaged page gives.
    std::vector<std::int64_t> pending;
    // queued_ outlives a single walk: a page that two trees point to is waited for only by the
    // first, whose owner it keeps.
    auto wait = [&](std::int64_t page) {
        if (page < 1 || page > pageCount() || queued_[static_cast<std::size_t>(page)]) return;
        queued_[static_cast<std::size_t>(page)] = true;
        pending.push_back(page);
    };
    wait(root.page);
    std::vector<unsigned char> buffer;
    while (!pending.empty()) {
        const std::int64_t pageNo = pending.back();
        pending.pop_back();
        if (Role(pageNo) != PageRole::Unreached || !source.Read(pageNo, buffer)) continue;
        const BtreePage page(buffer.data(), buffer.size(), BtreePage::HeaderOffsetOf(pageNo));
        // A page without a b-tree header is left unreached, and nothing in it is followed.
        if (!page.isBtree()) continue;
        const bool interior = page.isInterior();
        PageRole role = interior ? PageRole::IndexInterior : PageRole::IndexLeaf;
        if (page.isTable()) role = interior ? PageRole::TableInterior : PageRole::TableLeaf;
        Mark(pageNo, role, root.owner);
        if (interior) wait(page.rightChild());
        for (std::size_t i = 0; i < page.cellPointerCount(); ++i) {
            const std::size_t at = page.CellPointer(i);
            if (at >= page.size()) break;
            if (interior) {
                const std::optional<std::uint32_t> child = LeftChild(page, at);
                if (!child) continue;
                wait(*child);
                if (page.isTable()) continue;  // an interior table cell holds no payload
            }
            // Reached by leaf cells and by interior index cells, which carry a key that may
            // overflow as well as a child.
            const std::optional<BtreeCell> cell = BtreeCell::Read(page, at, usable);
            if (cell && root.owner >= 0 && page.isTable()) NoteValueCount(page, *cell, root.owner);
            if (!cell || cell->overflowPointerAt < 0) continue;
            // The length is capped while still unsigned, so that a damaged, huge one cannot turn
            // negative when converted. What the page does not hold locally is the chain's share.
            const auto payload = static_cast<std::int64_t>(std::min<std::uint64_t>(
                cell->payload, static_cast<std::uint64_t>(BtreeCell::kMostPayload)));
            WalkOverflow(source, usable, cell->firstOverflow, payload - cell->local);
        }
    }
}

void PageMap::NoteValueCount(const BtreePage& page, const BtreeCell& cell, int owner) {
    // A record begins with its header: the header's length (a varint that counts itself), then
    // one serial type (a varint) per value. Only a header the cell keeps in the page is read.
    const std::size_t end = std::min<std::size_t>(
        page.size(),
        cell.payloadAt + static_cast<std::size_t>(std::max<std::int64_t>(cell.local, 0)));
    ByteReader::Cursor at = page.bytes().At(cell.payloadAt);
    const std::uint64_t headerLength = at.VarintValue();
    // A header that runs on into an overflow page is not counted.
    if (!at || headerLength > end - cell.payloadAt) return;
    const std::size_t headerEnd = cell.payloadAt + static_cast<std::size_t>(headerLength);
    std::size_t values = 0;
    while (at && at.offset() < headerEnd) {
        at.VarintValue();
        ++values;
    }
    // The last serial type must end exactly where the header does; otherwise the count is not to
    // be relied on. A header of length 4 with three one-byte types ends at offset 4 and gives 3
    // values.
    if (!at || at.offset() != headerEnd || values == 0) return;
    const auto [known, inserted] = narrowest_.emplace(owner, values);
    if (!inserted) known->second = std::min(known->second, values);
}

void PageMap::WalkOverflow(const PageSource& source, std::uint32_t usable, std::int64_t first,
                           std::int64_t bytes) {
    std::vector<unsigned char> buffer;
    std::int64_t page = first;
    // Each page carries usable - 4 bytes of payload: 8184 bytes at 4096 usable take two pages,
    // 4092 each. The length ends the walk even if the last page names another.
    for (std::int64_t left = bytes; left > 0 && page >= 1 && page <= pageCount();
         left -= usable - 4) {
        if (Role(page) != PageRole::Unreached || !source.Read(page, buffer)) return;
        // Marked before the next number is followed, so a chain that returns to this page stops
        // there.
        Mark(page, PageRole::Overflow, -1);
        // An overflow page begins with the next one's number, 0 on the last.
        page = ByteReader(buffer.data(), buffer.size()).At(0).U32();
    }
}

void PageMap::WalkFreelist(const PageSource& source, std::int64_t firstTrunk) {
    std::vector<unsigned char> buffer;
    for (std::int64_t trunk = firstTrunk; trunk >= 1 && trunk <= pageCount();) {
        if (Role(trunk) != PageRole::Unreached || !source.Read(trunk, buffer)) return;
        Mark(trunk, PageRole::FreelistTrunk, -1);
        freelistOrder_.push_back(trunk);
        const FreelistTrunk page(buffer.data(), buffer.size());
        // The count includes numbers skipped below, since they too take up bytes of the trunk.
        trunkLeaves_[trunk] = page.leafCount();
        for (std::uint32_t i = 0; i < page.leafCount(); ++i) {
            const std::int64_t leaf = page.Leaf(i);
            // A leaf number that is out of range, already claimed or listed twice is passed over,
            // so the order holds each page once.
            if (leaf >= 1 && leaf <= pageCount() && Role(leaf) == PageRole::Unreached) {
                Mark(leaf, PageRole::FreelistLeaf, -1);
                freelistOrder_.push_back(leaf);
            }
        }
        // The leaves are marked without being read, so the buffer still holds this trunk here.
        trunk = page.next();
    }
}
