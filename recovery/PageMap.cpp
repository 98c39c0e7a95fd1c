#include "recovery/PageMap.h"

#include <algorithm>

#include "parser/ByteReader.h"
#include "parser/Varint.h"
#include "recovery/CellCarver.h"

namespace {

// b-tree page header (big-endian), at offset 0 (100 on page 1):
//   0  1  page type: 2 interior index, 5 interior table, 10 leaf index, 13 leaf table
//   3  2  number of cells
//   8  4  right-most child page (interior pages only)
// Cell pointers (2 bytes each) follow the 8- or 12-byte header. An interior table cell is a
// child page number (4 bytes) and a rowid varint; an interior index cell a child page number
// and a leaf index cell's payload; a leaf table cell payload length, rowid and payload; a leaf
// index cell payload length and payload.
bool IsInterior(unsigned char type) { return type == 2 || type == 5; }
bool IsBtreePage(unsigned char type) { return type == 2 || type == 5 || type == 10 || type == 13; }

}  // namespace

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
    roles_.assign(static_cast<std::size_t>(pages + 1), PageRole::Unreached);
    owners_.assign(static_cast<std::size_t>(pages + 1), -1);
    queued_.assign(static_cast<std::size_t>(pages + 1), false);
    trunkLeaves_.clear();

    // The page that holds the byte at offset 2^30 is never used, in files that reach it.
    const std::int64_t lockByte = (std::int64_t{1} << 30) / source.pageSize() + 1;
    if (lockByte <= pages) Mark(lockByte, PageRole::LockByte, -1);
    // Pointer-map pages: page 2 and every (U / 5 + 1)-th page after it.
    if (autoVacuum) {
        const std::int64_t step = usableSize / 5 + 1;
        for (std::int64_t page = 2; page <= pages; page += step) {
            if (page == lockByte) ++page;
            if (page <= pages) Mark(page, PageRole::PointerMap, -1);
        }
    }
    for (const BtreeRoot& root : roots) WalkBtree(source, usableSize, root);
    for (const std::int64_t root : SchemaRoots(source, usableSize)) {
        WalkBtree(source, usableSize, {root, -1, true});
    }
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
    for (std::int64_t page = 1; page <= pageCount(); ++page) {
        if (Role(page) != PageRole::TableLeaf || Owner(page) != Owner(1) ||
            !source.Read(page, buffer)) {
            continue;
        }
        const std::size_t headerAt = page == 1 ? 100 : 0;
        const ByteReader reader(buffer.data(), buffer.size());
        const unsigned cells = *reader.U16(headerAt + 3);
        for (unsigned i = 0; i < cells; ++i) {
            const std::optional<std::uint16_t> cell = reader.U16(headerAt + 8 + 2 * i);
            if (!cell) break;
            const std::optional<CarvedRecord> row =
                carver.IntactCell(buffer.data(), *cell, source.pageSize());
            if (!row || row->values.size() < 5) continue;
            const CarvedValue& rootPage = row->values[3];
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
    const std::uint32_t pageSize = source.pageSize();
    // Each page is waited for once, however many cells point to it: the pages waiting are never
    // more than the file holds, whatever cell counts and child numbers a damaged page gives.
    std::vector<std::int64_t> pending;
    auto wait = [&](std::int64_t page) {
        if (page < 1 || page > pageCount() || queued_[static_cast<std::size_t>(page)]) return;
        queued_[static_cast<std::size_t>(page)] = true;
        pending.push_back(page);
    };
    wait(root.page);
    std::vector<unsigned char> buffer;
    while (!pending.empty()) {
        const std::int64_t page = pending.back();
        pending.pop_back();
        if (Role(page) != PageRole::Unreached) continue;
        if (!source.Read(page, buffer)) continue;
        const std::size_t headerAt = page == 1 ? 100 : 0;
        const ByteReader reader(buffer.data(), buffer.size());
        const unsigned char type = buffer[headerAt];
        if (!IsBtreePage(type)) continue;
        const bool table = type == 5 || type == 13;
        PageRole role = IsInterior(type) ? PageRole::IndexInterior : PageRole::IndexLeaf;
        if (table) role = IsInterior(type) ? PageRole::TableInterior : PageRole::TableLeaf;
        Mark(page, role, root.owner);
        const std::size_t headerSize = IsInterior(type) ? 12 : 8;
        const unsigned cells = *reader.U16(headerAt + 3);
        if (IsInterior(type)) wait(*reader.U32(headerAt + 8));

        const std::int64_t maxLocal = table ? usable - 35 : (usable - 12) * 64 / 255 - 23;
        const std::int64_t minLocal = (usable - 12) * 32 / 255 - 23;
        for (unsigned i = 0; i < cells; ++i) {
            const std::optional<std::uint16_t> cell = reader.U16(headerAt + headerSize + 2 * i);
            if (!cell || *cell >= pageSize) break;
            std::int64_t at = *cell;
            if (IsInterior(type)) {
                const std::optional<std::uint32_t> child = reader.U32(static_cast<std::size_t>(at));
                if (!child) continue;
                wait(*child);
                if (table) continue;  // an interior table cell holds no payload
                at += 4;
            }
            const unsigned char* end = buffer.data() + pageSize;
            const Varint payload = GetVarint(buffer.data() + at, end);
            if (payload.width == 0) continue;
            at += payload.width;
            if (type == 13) {
                const Varint rowid = GetVarint(buffer.data() + at, end);
                if (rowid.width == 0) continue;
                at += rowid.width;
            }
            const auto p =
                static_cast<std::int64_t>(std::min<std::uint64_t>(payload.value, 1u << 30));
            if (p <= maxLocal) continue;
            std::int64_t local = minLocal + (p - minLocal) % (usable - 4);
            if (local > maxLocal) local = minLocal;
            const std::optional<std::uint32_t> first =
                reader.U32(static_cast<std::size_t>(at + local));
            if (first) WalkOverflow(source, usable, *first, p - local);
        }
    }
}

void PageMap::WalkOverflow(const PageSource& source, std::uint32_t usable, std::int64_t first,
                           std::int64_t bytes) {
    std::vector<unsigned char> buffer;
    std::int64_t page = first;
    for (std::int64_t left = bytes; left > 0 && page >= 1 && page <= pageCount();
         left -= usable - 4) {
        if (Role(page) != PageRole::Unreached || !source.Read(page, buffer)) return;
        Mark(page, PageRole::Overflow, -1);
        page = *ByteReader(buffer.data(), buffer.size()).U32(0);
    }
}

// Freelist trunk page (big-endian, 4 bytes each): the next trunk (0 for the last), the number L
// of leaf page numbers it lists, then those L numbers.
void PageMap::WalkFreelist(const PageSource& source, std::int64_t firstTrunk) {
    std::vector<unsigned char> buffer;
    const std::uint32_t room = (source.pageSize() - 8) / 4;
    for (std::int64_t trunk = firstTrunk; trunk >= 1 && trunk <= pageCount();) {
        if (Role(trunk) != PageRole::Unreached || !source.Read(trunk, buffer)) return;
        Mark(trunk, PageRole::FreelistTrunk, -1);
        const ByteReader reader(buffer.data(), buffer.size());
        const std::uint32_t count = std::min(*reader.U32(4), room);
        trunkLeaves_[trunk] = count;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int64_t leaf = *reader.U32(8 + 4 * std::size_t{i});
            if (leaf >= 1 && leaf <= pageCount() && Role(leaf) == PageRole::Unreached) {
                Mark(leaf, PageRole::FreelistLeaf, -1);
            }
        }
        trunk = *reader.U32(0);
    }
}
