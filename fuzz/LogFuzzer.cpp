// Fuzz target: a database file and a write-ahead log or rollback journal beside it, both of
// arbitrary bytes, through the streaming interface: the log's or journal's facts and images,
// the live view the engine makes of them, and a run over every table, faithful and extended.
//
// Input: a 4-byte big-endian length N, N bytes of database, one byte whose lowest bit chooses
// a journal (1) or a log (0), then the log's or journal's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbsalvage_stream.h"
#include "fuzz/ReadRow.h"

namespace {

std::string ScratchPath(const char* suffix) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dbsalvage-logfuzz-" +
           std::to_string(::getpid()) + suffix;
}

void Write(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(bytes, 1, size, file);
    std::fclose(file);
}

void Stream(const std::string& database, const std::string& wal, const std::string& journal,
            bool extended) {
    dbsalvage* db = dbsalvage_open_with(database.c_str(), wal.c_str(), journal.c_str());
    dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, extended ? 1 : 0);
    if (dbsalvage_errcode(db) == DBSALVAGE_OK) {
        unsigned sum = 0;
        for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
            sum += static_cast<unsigned>(dbsalvage_image_at(db, i)->page);
        }
        dbsalvage_callbacks callbacks{};
        callbacks.row = ReadRow;
        dbsalvage_set_callbacks(db, &callbacks, &sum);
        dbsalvage_run(db);
    }
    dbsalvage_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 5) return 0;
    const std::size_t length = std::size_t{input[0]} << 24 | std::size_t{input[1]} << 16 |
                               std::size_t{input[2]} << 8 | input[3];
    if (length > size - 5) return 0;
    const std::uint8_t* log = input + 4 + length + 1;
    const std::size_t logSize = size - 4 - length - 1;
    const bool journal = (input[4 + length] & 1) != 0;

    static const std::string database = ScratchPath(".db");
    const std::string logPath = database + (journal ? "-journal" : "-wal");
    Write(database, input + 4, length);
    Write(logPath, log, logSize);
    Stream(database, journal ? "" : logPath, journal ? logPath : "", false);
    Stream(database, journal ? "" : logPath, journal ? logPath : "", true);
    std::remove(logPath.c_str());
    std::remove(database.c_str());
    return 0;
}
