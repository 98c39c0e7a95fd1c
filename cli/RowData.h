// What the command's writers receive: copies of the streaming interface's databases, tables and
// rows that outlive its callbacks, so that rows can cross from a scanning thread to the thread
// that writes the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Text.h"
#include "cli/Times.h"
#include "dbsalvage_stream.h"

namespace cli {

struct DatabaseData {
    std::string path;  // as the user named it, or as found under a directory named
    TextEncoding encoding = TextEncoding::Utf8;
};

// One column of a table's values as csv, sqlite and the Python frames lay them out after the
// provenance: a value, or the reading of a time value beside it (its UTC date, its epoch).
struct ValueColumn {
    enum class Kind { Value, Utc, Epoch };
    Kind kind = Kind::Value;
    std::string name;
    std::size_t field = 0;  // the value position it shows
};

struct TableData {
    std::string name;
    std::vector<std::string> fields;  // the label of each value position of a row
    std::vector<std::string> types;   // the type each is decoded by
    std::string parser;
    std::uint32_t flags = 0;  // DBSALVAGE_TABLE_*
    std::string indexOf;      // of an index (DBSALVAGE_TABLE_INDEX): its table
    // Of each value position: its name in the outputs (see cli/Columns.h), and whether and how
    // its values read as times.
    std::vector<std::string> names;
    std::vector<TimeColumn> times;
    std::vector<ValueColumn> columns;  // the value columns of csv, sqlite and the frames
};

struct ValueData {
    std::int64_t serialType = -1;
    std::uint32_t flags = 0;  // DBSALVAGE_VALUE_*
    bool hasBytes = false;
    std::string bytes;
};

struct RowData {
    std::string parser;
    std::int64_t rowid = 0;
    int rowidStatus = DBSALVAGE_ROWID_NONE;
    int region = 0;
    int header = 0;
    int attribution = 0;
    std::int64_t page = 0;
    std::int64_t offset = 0;
    dbsalvage_place place{};  // the first place: region, page and offset above, and its image
    std::vector<ValueData> values;
    std::uint32_t flags = 0;              // DBSALVAGE_ROW_*
    std::vector<dbsalvage_place> also;    // the other places that held the record
    int certainty = 0;                    // DBSALVAGE_CERTAINTY_*, 0 when not rated
    std::string reasons;                  // why it is not certain: words separated by ','
    std::int64_t liveRowid = 0;           // with OLDER_VERSION or LIVE_COPY: that live row's rowid
    std::int64_t sameAsLive = 0;          // with SAME_AS_LIVE: the live row that holds its values
    std::vector<std::string> candidates;  // an unattributed row's tables, when it fits several
    // The other readings of the row's bytes (dbsalvage_row.readings), each its values.
    std::vector<std::vector<ValueData>> readings;
};

// What the row is to its table: "deleted", "older-version", "live-copy", "dropped" (a row of a
// table dropped since), or "unchecked" (the faithful scan does not compare with live rows).
const char* RowStatus(const RowData& row);
// The image a place stood in: "main" for a page of the database file, "wal:FRAME:STATE" for a
// log frame (with ":TRANSACTION" when committed), "journal:RECORD" for a journal record.
std::string ImageText(const dbsalvage_place& place);
// The rowid of the live row the row is an older version of, and of the live row that holds its
// values under another rowid; nothing where it has none.
std::optional<std::int64_t> OlderVersionOf(const RowData& row);
std::optional<std::int64_t> SameAsLive(const RowData& row);
// "partial" when a value was cut or lost, else "complete".
const char* Completeness(const RowData& row);
// The table names of a row's candidates as the streaming interface gives them (separated by
// ',', a name holding ',' or '"' quoted as SQL quotes one).
std::vector<std::string> CandidateList(const std::string& names);
// Each word of the row's reasons.
std::vector<std::string> ReasonList(const RowData& row);

TableData CopyTable(const dbsalvage_table& table);
RowData CopyRow(const dbsalvage_row& row);
// Bytes a copied row holds, for bounding what is buffered.
std::size_t RowBytes(const RowData& row);

}  // namespace cli
