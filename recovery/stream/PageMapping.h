// What the pages of an opened database are, for dbsalvage_page_map and
// dbsalvage_table_page_count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/extended/PageMap.h"
#include "recovery/stream/OpenedDatabase.h"

// The DBSALVAGE_PAGE_* of a role.
std::int32_t PageKind(PageRole role);

// The live view's pages mapped: the walk, and the b-trees it began from (the schema table's
// first) with the names the schema gives them; a page's owner in the map is its b-tree's
// place in those lists.
struct LiveMap {
    PageMap map;
    std::vector<std::int64_t> rootPages;
    std::vector<std::string> names;
};
std::optional<LiveMap> MapLivePages(const OpenedDatabase& database);

// What every page of the live view is: its b-trees (those of the schema table and of every
// schema row with a root page), their overflow chains and the freelist, walked as the extended
// recovery walks them. Nothing when the live view's first page cannot be read.
std::optional<std::vector<dbsalvage_page>> MapPages(const OpenedDatabase& database);

// The pages of `table`'s b-tree, as the host's freeblock scan collects them: 0 for a table
// without a root page, -1 when the database file cannot be opened.
std::int64_t TablePageCount(const OpenedDatabase& database, const dbsalvage_table& table);
