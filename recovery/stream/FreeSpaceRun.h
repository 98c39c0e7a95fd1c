// The streaming interface's walk of the bytes no live record holds (dbsalvage_free_space) and
// its view of one page image's bytes (dbsalvage_view_page), over every image of the opened
// database: its file's pages, the log's frames and the journal's records.
#pragma once

#include <cstdint>

#include "dbsalvage_stream.h"
#include "recovery/stream/OpenedDatabase.h"
#include "recovery/stream/Status.h"

using FreeSpaceVisit = int (*)(void* context, const dbsalvage_page_image* image);
using PageViewVisit = void (*)(void* context, const dbsalvage_page_image* image, uint32_t partCount,
                               const dbsalvage_part* parts);

int WalkFreeSpace(const OpenedDatabase& database, FreeSpaceVisit visit, void* context,
                  StreamStatus& status);

int ViewPage(const OpenedDatabase& database, std::int32_t image, std::int64_t frame,
             std::int64_t page, std::int64_t offset, PageViewVisit visit, void* context,
             StreamStatus& status);
