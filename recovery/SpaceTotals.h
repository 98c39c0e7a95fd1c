// How much free space a database's live b-tree pages have: what `dbsalvage info` reports as the
// room deleted rows can still stand in (dbsalvage_get_space). recovery/FreeSpace.h says where
// those bytes are, page by page.
#pragma once

#include <cstdint>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/PageSource.h"

// Counts the freeblock, gap and fragment bytes of every b-tree page `pages` (the page map, page
// 1 first) names, read from `source` with `usable` bytes of each page in use, and the freelist
// and orphan pages.
dbsalvage_space MeasureFreeSpace(const PageSource& source, std::uint32_t usable,
                                 const std::vector<dbsalvage_page>& pages);
