// jsonl: one JSON object per line, each with "kind" as its first key, so that a reader picks the
// lines it wants (`jq 'select(.kind == "row")'`):
//   "run"       the first line: the tool, its version, the command line, the options, the
//               examiner and the case, when the run began (cli/RunRecord.h)
//   "row"       a recovered row (below)
//   "database"  after the rows of each database: its evidence files with their sizes, times
//               and SHA-256, and how its scan ended
//   "end"       the last line: whether the run finished, its status, when it ended, what it
//               wrote, the problems it met; a stream without it was cut short
// A row line has the same keys whatever the row holds: the provenance ("older_version_of" and
// "same_as_live", live rowids or null, follow "status"; "certainty" and "reasons", the words
// that say why it is not certain, follow "completeness"; "also" lists the other places that
// held the record; "candidates" the tables an unattributed row fits when it fits several and no
// evidence gives it one, [] otherwise; "index_of" the table of an index whose deleted entry the
// row is, "row_found" whether that table's row with the entry's rowid was recovered too, and
// "index_entries_found" of a table's row whether entries of it were, each null where it does not
// apply), then "columns" (the names of the values present),
// "values" (in column order, as long as the record went), "row" (the same values by column
// name, as csv and sqlite name the columns), "times" (for each value read as a time, its UTC
// date and epoch, by column name), "serial_types", "lost", "rebuilt" and "partial", the
// positions of the values so marked, and "readings", the other readings of the row's bytes,
// each a list of values as "values" gives them ([] where there are none).
// Integers and reals are JSON numbers (with --big-integers-as-strings, an integer beyond 2^53
// is a string: a double, which most JSON readers make of a number, would change its last
// digits), texts strings, blobs {"blob": hex}, NULL and values that were not recovered null.
// With raw output every value is the hex string of its bytes.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "cli/Text.h"
#include "cli/Values.h"
#include "cli/Writer.h"

namespace cli {

namespace {

// Positions of the values whose flags hold `flag`, as a JSON array.
std::string Positions(const RowData& row, std::uint32_t flag) {
    std::string list = "[";
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if ((row.values[i].flags & flag) == 0) continue;
        list += (list.size() == 1 ? "" : ",") + std::to_string(i);
    }
    return list + "]";
}

// Which image held the record: "image" ("main", "wal", "journal"), then the log frame or
// journal record number, the frame's state and a committed frame's transaction, each null
// where it does not apply.
std::string ImageJson(const dbsalvage_place& place) {
    const bool inFile = place.image != DBSALVAGE_IMAGE_MAIN;
    const bool hasState = inFile && place.state != DBSALVAGE_STATE_NONE;
    return fmt::format(",\"image\":\"{}\",\"frame\":{},\"state\":{},\"transaction\":{}",
                       dbsalvage_image_name(place.image),
                       inFile ? std::to_string(place.frame) : "null",
                       hasState ? fmt::format("\"{}\"", dbsalvage_state_name(place.state)) : "null",
                       place.transaction > 0 ? std::to_string(place.transaction) : "null");
}

// A row line's keys from "kind" to "index_entries_found": where the row stood and what is known of it; the
// caller opens and closes the object.
std::string ProvenanceJson(const DatabaseData& db, const TableData& table, const RowData& row) {
    std::string json = "\"kind\":\"row\",\"file\":" + JsonString(db.path, true);
    json += ",\"table\":" + JsonString(ToUtf8(table.name, TextEncoding::Utf8));
    json += ",\"rowid\":";
    json += row.rowidStatus == DBSALVAGE_ROWID_NONE ? "null" : std::to_string(row.rowid);
    json += fmt::format(
        ",\"rowid_status\":\"{}\",\"region\":\"{}\",\"page\":{},\"offset\":{},\"parser\":{},"
        "\"header\":\"{}\",\"attribution\":\"{}\",\"status\":\"{}\"",
        dbsalvage_rowid_status_name(row.rowidStatus), dbsalvage_region_name(row.region), row.page,
        row.offset, JsonString(row.parser), dbsalvage_header_name(row.header),
        dbsalvage_attribution_name(row.attribution), RowStatus(row));
    // After the status: the live row it is an older version of, and the live row that holds its
    // values under another rowid (a table emptied and filled again); null where none.
    const std::optional<std::int64_t> older = OlderVersionOf(row);
    const std::optional<std::int64_t> same = SameAsLive(row);
    json += fmt::format(",\"older_version_of\":{},\"same_as_live\":{},\"completeness\":\"{}\"",
                        older ? std::to_string(*older) : "null",
                        same ? std::to_string(*same) : "null", Completeness(row));
    json += ",\"certainty\":";
    json += row.certainty == 0 ? std::string("null")
                               : fmt::format("\"{}\"", dbsalvage_certainty_name(row.certainty));
    json += ",\"reasons\":" + JsonStrings(ReasonList(row));
    json += ImageJson(row.place) + ",\"also\":[";
    for (std::size_t i = 0; i < row.also.size(); ++i) {
        const dbsalvage_place& place = row.also[i];
        json += fmt::format("{}{{\"region\":\"{}\",\"page\":{},\"offset\":{}{}}}",
                            i == 0 ? "" : ",", dbsalvage_region_name(place.region), place.page,
                            place.offset, ImageJson(place));
    }
    json += "],\"candidates\":" + JsonStrings(row.candidates);
    // An index entry names its table and says whether that table's row with its rowid was
    // recovered too; a table's row says whether entries of it were. Null where it does not apply.
    const bool entry = (table.flags & DBSALVAGE_TABLE_INDEX) != 0;
    json += ",\"index_of\":" +
            (entry ? JsonString(ToUtf8(table.indexOf, TextEncoding::Utf8)) : std::string("null"));
    const auto said = [](bool applies, bool value) {
        return applies ? std::string(value ? "true" : "false") : std::string("null");
    };
    json += ",\"row_found\":" + said(entry, (row.flags & DBSALVAGE_ROW_ENTRY_OF_ROW) != 0);
    json += ",\"index_entries_found\":" + said(!entry, (row.flags & DBSALVAGE_ROW_INDEXED) != 0);
    return json;
}

// "columns", "values", "row" and "times" of a row.
std::string ValuesJson(const DatabaseData& db, const TableData& table, const RowData& row,
                       const WriterOptions& options) {
    std::string columns;
    std::string values;
    std::string byName;
    std::string times;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        const std::string comma = i == 0 ? "" : ",";
        const std::string name = i < table.fields.size() ? table.fields[i] : std::string();
        const std::string key =
            JsonString(ToUtf8(i < table.names.size() ? table.names[i] : name, TextEncoding::Utf8));
        const ShownValue shown = ShowValue(row.values[i], db.encoding);
        const std::string value =
            JsonValue(shown, row.values[i], options.raw, options.bigIntegersAsStrings);
        columns += comma + JsonString(ToUtf8(name, TextEncoding::Utf8));
        values += comma + value;
        byName += comma + key + ":" + value;
        const std::optional<TimeReading> time =
            options.raw ? std::nullopt : ValueTime(table, i, shown);
        if (time) {
            times += (times.empty() ? "" : ",") + key + ":{\"utc\":\"" + time->utc +
                     "\",\"epoch\":\"" + EpochName(time->epoch) + "\"}";
        }
    }
    return ",\"columns\":[" + columns + "],\"values\":[" + values + "],\"row\":{" + byName +
           "},\"times\":{" + times + "}";
}

class JsonlWriter final : public Writer {
public:
    JsonlWriter(std::FILE* out, WriterOptions options, const RunRecord& run)
        : out_(out), options_(options), run_(run) {}

    bool BeginTable(const DatabaseData&, const TableData&) override { return Start(); }
    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override {
        return Check(out_);
    }
    bool EndDatabase(const DatabaseData& db, const DatabaseFacts& facts) override {
        return Start() && Line(DatabaseJson(db.path, facts));
    }
    bool Finish() override {
        if (!Start()) return false;
        // The end line is the last: a stream without it was cut short.
        if (!OutputFailed() && !Line(RunEndJson(run_, EndOfRun(run_, "", 0, 0)))) return false;
        std::fflush(out_);
        return Check(out_);
    }

    void Prepare(const DatabaseData& db, const TableData& table, const RowData& row,
                 PreparedRow& prepared) const override {
        std::string& line = prepared.text;
        line = "{" + ProvenanceJson(db, table, row) + ValuesJson(db, table, row, options_);
        line += ",\"serial_types\":[";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            const std::int64_t type = row.values[i].serialType;
            line += (i == 0 ? "" : ",") + (type < 0 ? std::string("null") : std::to_string(type));
        }
        line += "],\"lost\":" + Positions(row, DBSALVAGE_VALUE_LOST);
        line += ",\"rebuilt\":" + Positions(row, DBSALVAGE_VALUE_REBUILT);
        line += ",\"partial\":" + Positions(row, DBSALVAGE_VALUE_PARTIAL);
        const std::string readings =
            ReadingsJson(row, db.encoding, options_.raw, options_.bigIntegersAsStrings);
        line += ",\"readings\":" + (readings.empty() ? std::string("[]") : readings) + "}\n";
    }

    bool WritePrepared(const DatabaseData&, const TableData&, const RowData&,
                       PreparedRow& prepared) override {
        if (!Start()) return false;
        return Written(prepared.text);
    }

private:
    // The run line, before anything else.
    bool Start() {
        if (started_) return !OutputFailed();
        started_ = true;
        return Line(RunStartJson(run_));
    }

    // A run stops between lines, never inside one, so the stream always ends on a whole line.
    bool Line(std::string line) {
        line += '\n';
        return Written(line);
    }
    // A whole line, its end included.
    bool Written(const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), out_);
        return Check(out_);
    }

    std::FILE* out_;
    WriterOptions options_;
    const RunRecord& run_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonlWriter(std::FILE* out, WriterOptions options,
                                        const RunRecord& run) {
    return std::make_unique<JsonlWriter>(out, options, run);
}

}  // namespace cli
