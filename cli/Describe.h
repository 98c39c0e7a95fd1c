// `dbsalvage tables` and `dbsalvage info`: what the schema holds and how each table will be
// scanned, and the facts of the file, as text or as JSON lines.
#pragma once

#include <optional>
#include <string>

struct dbsalvage_cipher;

namespace cli {

struct InfoOptions {
    std::string database;
    std::optional<std::string> wal;  // unset: the file beside the database; "": none
    std::optional<std::string> journal;
    bool json = false;
    bool frames = false;  // every frame and record, not only their counts and pages
    const dbsalvage_cipher* cipher = nullptr;  // the key of an encrypted database
};

int RunTables(const std::string& database, const std::optional<std::string>& wal,
              const std::optional<std::string>& journal, bool json,
              const dbsalvage_cipher* cipher = nullptr);
int RunInfo(const InfoOptions& options);

}  // namespace cli
