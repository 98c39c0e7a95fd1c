// The page map of the streaming interface: what every page of the live view is.
#include <sqlite3.h>

#include <utility>
#include <vector>

#include "parser/ByteReader.h"
#include "recovery/Connection.h"
#include "recovery/PageMap.h"
#include "recovery/PageSource.h"
#include "recovery/stream/Handle.h"

namespace {

std::int32_t PageKind(PageRole role) {
    switch (role) {
        case PageRole::Unreached:
            return DBSALVAGE_PAGE_ORPHAN;
        case PageRole::TableLeaf:
            return DBSALVAGE_PAGE_TABLE_LEAF;
        case PageRole::TableInterior:
            return DBSALVAGE_PAGE_TABLE_INTERIOR;
        case PageRole::IndexInterior:
            return DBSALVAGE_PAGE_INDEX_INTERIOR;
        case PageRole::IndexLeaf:
            return DBSALVAGE_PAGE_INDEX_LEAF;
        case PageRole::Overflow:
            return DBSALVAGE_PAGE_OVERFLOW;
        case PageRole::FreelistTrunk:
            return DBSALVAGE_PAGE_FREELIST_TRUNK;
        case PageRole::FreelistLeaf:
            return DBSALVAGE_PAGE_FREELIST_LEAF;
        case PageRole::PointerMap:
            return DBSALVAGE_PAGE_POINTER_MAP;
        case PageRole::LockByte:
            return DBSALVAGE_PAGE_LOCK_BYTE;
    }
    return DBSALVAGE_PAGE_ORPHAN;
}

}  // namespace

// What every page of the live view is: its b-trees (those of the schema table and of every
// schema row with a root page), their overflow chains and the freelist, walked as the extended
// recovery walks them.
bool dbsalvage::MapPages() {
    if (pages) return true;
    const std::string& live = view ? view->path() : readPath;
    PageSource source;
    std::vector<unsigned char> header;
    if (!source.Open(live, info.page_size, livePageLimit) || !source.Read(1, header)) {
        return false;
    }
    const ByteReader reader(header.data(), header.size());
    const bool autoVacuum = *reader.U32(52) != 0;
    const std::int64_t firstTrunk = *reader.U32(32);
    const std::uint32_t usable = info.page_size - static_cast<std::uint32_t>(info.reserved_bytes);

    std::vector<std::int64_t> rootPages{1};
    const Connection engine = Connection::Immutable(live);
    sqlite3_stmt* statement = nullptr;
    if (engine.get() != nullptr &&
        sqlite3_prepare_v2(engine.get(), "SELECT rootpage FROM sqlite_master", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const std::int64_t root = sqlite3_column_int64(statement, 0);
            if (root >= 1) rootPages.push_back(root);
        }
    }
    sqlite3_finalize(statement);
    std::vector<BtreeRoot> roots;
    for (std::size_t i = 0; i < rootPages.size(); ++i) {
        roots.push_back({rootPages[i], static_cast<int>(i), true});
    }
    PageMap map;
    map.Build(source, usable, roots, firstTrunk, autoVacuum);

    std::vector<dbsalvage_page> described(static_cast<std::size_t>(map.pageCount()));
    for (std::int64_t page = 1; page <= map.pageCount(); ++page) {
        dbsalvage_page& one = described[static_cast<std::size_t>(page - 1)];
        one.kind = PageKind(map.Role(page));
        const int owner = map.Owner(page);
        const bool btree =
            one.kind >= DBSALVAGE_PAGE_TABLE_INTERIOR && one.kind <= DBSALVAGE_PAGE_INDEX_LEAF;
        if (btree && owner >= 0) one.root_page = rootPages[static_cast<std::size_t>(owner)];
    }
    pages = std::move(described);
    return true;
}
