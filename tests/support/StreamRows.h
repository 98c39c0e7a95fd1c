// Runs the streaming interface on a database and keeps every row it delivers, so that tests can
// compare them with the host interface's rows, check their provenance and match them against
// what the engine wrote. When an option is refused the run does not take place and optionCode
// says why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "dbsalvage_stream.h"

struct StreamValue {
    std::optional<std::string> bytes;  // nothing when the value had no bytes
    std::int64_t serialType = -1;
    std::uint32_t flags = 0;
};

struct StreamRow {
    std::string table;
    std::uint32_t tableFlags = 0;  // DBSALVAGE_TABLE_*
    std::string parser;
    std::int64_t rowid = 0;
    int rowidStatus = 0;
    int region = 0;
    int header = 0;
    int attribution = 0;
    std::int64_t page = 0;
    std::int64_t offset = 0;
    std::uint32_t flags = 0;  // DBSALVAGE_ROW_*
    std::vector<StreamValue> values;
    std::vector<dbsalvage_place> places;  // every place that held the record
    int certainty = 0;                    // DBSALVAGE_CERTAINTY_*
    std::string reasons;
    std::vector<std::vector<StreamValue>> readings;  // the other readings of its bytes
    // The rowid of a live row of its table that holds the same values under another rowid, when
    // the row names one (a deleted row of a table emptied and filled again).
    std::optional<std::int64_t> sameAsLive;
    // An unattributed row's candidate tables, separated by ',' ("" for none).
    std::string candidates;
    // With DBSALVAGE_ROW_OLDER_VERSION or LIVE_COPY: the live row it is an older version or a
    // copy of.
    std::optional<std::int64_t> liveRowid;
};

struct StreamRun {
    int openCode = DBSALVAGE_OK;
    int optionCode = DBSALVAGE_OK;  // of the extended recovery and threads, when asked for
    int runCode = DBSALVAGE_OK;
    std::string message;
    int encoding = 1;  // of the database's text: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
    std::vector<StreamRow> rows;
    std::vector<dbsalvage_progress> progress;  // every report, `table` cleared
    std::vector<std::string> tablesBegun;
    std::vector<std::uint64_t> tableRows;  // rows reported at each table's end
    std::uint64_t heldBack = 0;            // the last progress report's rows_held_back
    std::vector<std::string> warnings;     // the handle's, once the run has ended
    std::int64_t pageCount = -1;           // dbsalvage_info.page_count, once opened
    std::uint32_t pageSize = 0;            // dbsalvage_info.page_size, once opened
    std::int64_t pageMapLength = -1;       // what dbsalvage_page_map answers (mapPages)
    // Whether the run ran: the file opened and the options asked for were taken.
    bool ran() const {
        return openCode == DBSALVAGE_OK && optionCode == DBSALVAGE_OK && runCode == DBSALVAGE_OK;
    }
};

struct StreamOptions {
    std::vector<std::string> tables;  // empty: the default set
    bool restricted = false;
    bool freelist = true;
    // Stop by answering non-zero from the row callback after this many rows (0: never).
    std::size_t stopAfterRows = 0;
    bool extended = false;                     // the extended recovery
    int threads = 1;                           // that search the page images (set when not 1)
    int certainty = 0;                         // DBSALVAGE_OPTION_CERTAINTY, set when not 0
    const dbsalvage_cipher* cipher = nullptr;  // the key of an encrypted database
    bool mapPages = false;                     // ask for the page map's length before the run
};

StreamRun RunStream(const std::string& path, const StreamOptions& options = {});

// Whether `row` holds exactly the fields of `record` (count and bytes) and, where the stream
// established a rowid, the host's key for it.
bool SameRow(const StreamRow& row, const DeletedRecord& record);
std::string Describe(const StreamRow& row);
