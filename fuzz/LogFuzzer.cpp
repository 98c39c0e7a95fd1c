// Fuzz target: a database file and a write-ahead log or rollback journal beside it, both of
// arbitrary bytes, through the streaming interface: the log's or journal's facts and images,
// the live view the engine makes of them, and a run over every table, faithful and extended.
//
// Input: a 4-byte big-endian length N, N bytes of database, one byte whose lowest bit chooses
// a journal (1) or a log (0), then the log's or journal's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "dbsalvage_stream.h"
#include "fuzz/Input.h"
#include "fuzz/ReadRow.h"

namespace {

void Stream(const std::string& database, const std::string& wal, const std::string& journal,
            bool extended) {
    dbsalvage* db = dbsalvage_open_with(database.c_str(), wal.c_str(), journal.c_str());
    dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, extended ? 1 : 0);
    if (dbsalvage_errcode(db) == DBSALVAGE_OK) {
        unsigned sum = 0;
        for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
            sum += static_cast<unsigned>(dbsalvage_image_at(db, i)->page);
        }
        RunReadingRows(db, sum);
    }
    dbsalvage_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    const std::optional<DatabaseAndLog> parts = SplitDatabaseAndLog(input, size);
    if (!parts) return 0;
    const bool journal = (parts->flags & 1) != 0;

    static const std::string database = ScratchPath("logfuzz", ".db");
    const std::string logPath = database + (journal ? "-journal" : "-wal");
    WriteScratch(database, parts->database, parts->databaseSize);
    WriteScratch(logPath, parts->log, parts->logSize);
    Stream(database, journal ? "" : logPath, journal ? logPath : "", false);
    Stream(database, journal ? "" : logPath, journal ? logPath : "", true);
    std::remove(logPath.c_str());
    std::remove(database.c_str());
    return 0;
}
