// The page size of a database whose header does not give one SQLite writes, found from the pages
// the file holds: b-tree pages begin on page boundaries, and their headers (cell count, start of
// the cell content, cell pointers) only hold together when read with the page's own size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The page size whose page boundaries show b-tree page headers that hold together, for the file
// at `path` of `fileSize` bytes; nothing when no size shows any. Each size is tried on at most a
// few hundred pages spread over the file, so the search reads a few megabytes at most.
std::optional<std::uint32_t> PageSizeFromPages(const std::string& path, std::int64_t fileSize);
