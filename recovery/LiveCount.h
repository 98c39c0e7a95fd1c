// How many rows a table of the live view holds, as the engine counts them (dbsalvage_info's
// live rows per table).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The rows of the table `name` in the database at `pathBytes`, read-only and immutable; nothing
// when the engine cannot count them. The name is quoted as an identifier: whatever it holds, the
// statement only counts.
std::optional<std::int64_t> CountLiveRows(const std::string& pathBytes, const std::string& name);
