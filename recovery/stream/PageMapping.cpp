/*
 * Works out what each page of an opened database is, and how many pages one table's b-tree has.
 * MapLivePages collects the b-tree roots from the live schema and has PageMap walk the pages from
 * them; MapPages turns that map into the records of the C interface, with PageKind translating the
 * roles. TablePageCount is separate: it walks the database file through the host's parser and not
 * the live view. All of it needs a database whose info is already filled in, as the page size
 * comes from there.
 */
#include "recovery/stream/PageMapping.h"

#include <sqlite3.h>

#include <utility>
#include <vector>

#include "format/DatabaseHeader.h"
#include "parser/FreeBlockPagesParser.h"
#include "recovery/Connection.h"
#include "recovery/PageSource.h"
#include "recovery/extended/PageMap.h"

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
    // The switch has no default; a value outside the enumerators it lists ends here as an orphan.
    return DBSALVAGE_PAGE_ORPHAN;
}

std::optional<LiveMap> MapLivePages(const OpenedDatabase& database) {
    const std::string& live = database.LivePath();
    const dbsalvage_info& info = database.info;
    PageSource source;
    std::vector<unsigned char> header;
    if (!source.Open(live, info.page_size, database.livePageLimit) || !source.Read(1, header)) {
        return std::nullopt;
    }
    const DatabaseHeader fields = DatabaseHeader::Read(header.data(), header.size());
    const bool autoVacuum = fields.autoVacuum();
    const std::int64_t firstTrunk = fields.firstTrunk;
    // The bytes of a page open to content: with 4096-byte pages and 80 reserved, 4016.
    const std::uint32_t usable = info.page_size - static_cast<std::uint32_t>(info.reserved_bytes);

    LiveMap mapped;
    // The schema table has no row for itself, so its root, page 1, is added by hand and becomes
    // entry 0.
    mapped.rootPages.push_back(1);
    mapped.names.emplace_back("sqlite_master");
    const Connection engine = Connection::Immutable(live);
    sqlite3_stmt* statement = nullptr;
    // When the schema cannot be queried, the map is still built, from the schema table's root
    // alone.
    if (engine.get() != nullptr &&
        sqlite3_prepare_v2(engine.get(), "SELECT rootpage, name FROM sqlite_master", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const std::int64_t root = sqlite3_column_int64(statement, 0);
            // Views and triggers have no b-tree: their rootpage is 0 or null, and null reads as 0.
            if (root < 1) continue;
            const unsigned char* name = sqlite3_column_text(statement, 1);
            // Both lists grow together, a null name included, because one index serves for both.
            mapped.rootPages.push_back(root);
            mapped.names.emplace_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
        }
    }
    sqlite3_finalize(statement);
    std::vector<BtreeRoot> roots;
    for (std::size_t i = 0; i < mapped.rootPages.size(); ++i) {
        // The index given with a root is what Owner later answers for the pages of its tree.
        roots.push_back({mapped.rootPages[i], static_cast<int>(i), true});
    }
    mapped.map.Build(source, usable, roots, firstTrunk, autoVacuum);
    return mapped;
}

std::optional<std::vector<dbsalvage_page>> MapPages(const OpenedDatabase& database) {
    std::optional<LiveMap> mapped = MapLivePages(database);
    if (!mapped) return std::nullopt;
    const PageMap& map = mapped->map;
    const std::vector<std::int64_t>& rootPages = mapped->rootPages;
    std::vector<dbsalvage_page> described(static_cast<std::size_t>(map.pageCount()));
    for (std::int64_t page = 1; page <= map.pageCount(); ++page) {
        // Pages count from 1 and the vector from 0, so page 1 is described[0].
        dbsalvage_page& one = described[static_cast<std::size_t>(page - 1)];
        one.kind = PageKind(map.Role(page));
        const int owner = map.Owner(page);
        const bool btree =
            one.kind >= DBSALVAGE_PAGE_TABLE_INTERIOR && one.kind <= DBSALVAGE_PAGE_INDEX_LEAF;
        // Pages of other kinds, overflow pages among them, keep the 0 that the vector's
        // value-initialisation gave them, even when the map knows an owner.
        if (btree && owner >= 0) one.root_page = rootPages[static_cast<std::size_t>(owner)];
    }
    return described;
}

std::int64_t TablePageCount(const OpenedDatabase& database, const dbsalvage_table& table) {
    // The parser takes an int, so a root above INT32_MAX is refused before the cast could change
    // it.
    if (table.root_page < 1 || table.root_page > INT32_MAX) return 0;
    CFreeBlockPagesParser walk(database.readWide, nullptr, nullptr);
    if (walk.GetTablePages(nullptr, table.name, static_cast<int>(table.root_page),
                           static_cast<int>(database.info.page_size)) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(walk.leafPages.size() + walk.branchPages.size());
}
