// The JSON objects `dbsalvage tables --json` and `dbsalvage info --json` print, which the Python
// module's tables() and info() read too, so that both say the same: a table (its kind, root
// page, pages, live rows, the profile that searches it, its columns with their affinities, and
// the host's column model), and the facts of a database file (its header, free space, live rows
// per table, log and journal, how it was decrypted, what could not be read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbsalvage_stream.h"

namespace cli {

// "table", "virtual" or "without rowid".
std::string TableKind(const dbsalvage_table& table);
// The affinity by which the extended recovery reads column `column`, or "".
const char* Affinity(const dbsalvage_table& table, std::uint32_t column);
// The profile whose signature search runs for the table, or nothing: the generic search alone.
std::optional<std::string> Profile(const dbsalvage_table& table);

std::string TableJson(const dbsalvage_table& table, std::int64_t pages, std::int64_t liveRows);

// "none", "full", "incremental" for dbsalvage_info.auto_vacuum.
const char* AutoVacuumName(std::int32_t mode);

// What the database holds of the live view: its free space and each table's live rows.
struct Contents {
    bool measured = false;
    dbsalvage_space space{};
    std::vector<std::pair<std::string, std::int64_t>> liveRows;  // -1: not counted
};
Contents ReadContents(dbsalvage* db);

std::vector<dbsalvage_image> ImagesOf(const dbsalvage* db);
// The distinct pages the images of one file (DBSALVAGE_IMAGE_*) are of, in order.
std::vector<std::int64_t> Pages(const std::vector<dbsalvage_image>& images, int image);

// The facts of `db`, every frame and record listed when `frames`.
std::string InfoJson(dbsalvage* db, const std::vector<dbsalvage_image>& images, bool frames,
                     const Contents& contents);
// The member ",\"encryption\":{...}" of an encrypted database's facts; empty for a plain one.
std::string CipherInfoJson(const dbsalvage_cipher_info& info);

}  // namespace cli
