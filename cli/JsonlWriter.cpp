// jsonl: one JSON object per line and row. The provenance comes first ("older_version_of" and
// "same_as_live", live rowids or null, follow "status"; "certainty" and "reasons", the words
// that say why it is not certain, follow "completeness"; "also" lists the other places that held
// the record; "candidates", only on a row that has them, the tables an unattributed row fits
// when it fits several and no evidence gives it one), then "columns" (the names of the values
// present), "values" (in
// column order, as long as the record went) and "serial_types"; "lost", "rebuilt" and "partial"
// list the positions of values so marked, when any are; "readings" the other readings of the
// row's bytes, each a list of values as "values" gives them, when there are any.
// Integers and reals are JSON numbers, texts strings, blobs {"blob": hex}, NULL and values that
// were not recovered null. With raw output every value is the hex string of its bytes.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "cli/Text.h"
#include "cli/Values.h"
#include "cli/Writer.h"

namespace cli {

namespace {

// Positions of the values whose flags hold `flag`, as a JSON array; empty when there are none.
std::string Positions(const RowData& row, std::uint32_t flag) {
    std::string list;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if ((row.values[i].flags & flag) == 0) continue;
        list += list.empty() ? "[" : ",";
        list += std::to_string(i);
    }
    return list.empty() ? list : list + "]";
}

class JsonlWriter final : public Writer {
public:
    JsonlWriter(std::FILE* out, WriterOptions options) : out_(out), options_(options) {}

    bool BeginTable(const DatabaseData&, const TableData&) override { return true; }
    bool EndTable(const DatabaseData&, const TableData&, std::uint64_t) override {
        return Check(out_);
    }
    bool Finish() override {
        std::fflush(out_);
        return Check(out_);
    }

    bool Row(const DatabaseData& db, const TableData& table, const RowData& row) override {
        line_.clear();
        line_ += "{\"file\":" + JsonString(db.path, true);
        line_ += ",\"table\":" + JsonString(ToUtf8(table.name, TextEncoding::Utf8));
        // An index entry names its table, and says whether that table's row with its rowid was
        // recovered too; such a row says that its entries were.
        if ((table.flags & DBSALVAGE_TABLE_INDEX) != 0) {
            line_ += ",\"index_of\":" + JsonString(ToUtf8(table.indexOf, TextEncoding::Utf8));
            line_ += (row.flags & DBSALVAGE_ROW_ENTRY_OF_ROW) != 0 ? ",\"row_found\":true"
                                                                   : ",\"row_found\":false";
        } else if ((row.flags & DBSALVAGE_ROW_INDEXED) != 0) {
            line_ += ",\"index_entries_found\":true";
        }
        line_ += ",\"rowid\":";
        line_ += row.rowidStatus == DBSALVAGE_ROWID_NONE ? "null" : std::to_string(row.rowid);
        line_ += fmt::format(
            ",\"rowid_status\":\"{}\",\"region\":\"{}\",\"page\":{},\"offset\":{},\"parser\":{},"
            "\"header\":\"{}\",\"attribution\":\"{}\",\"status\":\"{}\"",
            dbsalvage_rowid_status_name(row.rowidStatus), dbsalvage_region_name(row.region),
            row.page, row.offset, JsonString(row.parser), dbsalvage_header_name(row.header),
            dbsalvage_attribution_name(row.attribution), RowStatus(row));
        // After the status: the live row it is an older version of, and the live row that holds
        // its values under another rowid (a table emptied and filled again); null where none.
        const std::optional<std::int64_t> older = OlderVersionOf(row);
        const std::optional<std::int64_t> same = SameAsLive(row);
        line_ += fmt::format(",\"older_version_of\":{},\"same_as_live\":{},\"completeness\":\"{}\"",
                             older ? std::to_string(*older) : "null",
                             same ? std::to_string(*same) : "null", Completeness(row));
        line_ += ",\"certainty\":";
        line_ += row.certainty == 0
                     ? std::string("null")
                     : fmt::format("\"{}\"", dbsalvage_certainty_name(row.certainty));
        line_ += ",\"reasons\":[";
        const std::vector<std::string> reasons = ReasonList(row);
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            line_ += (i == 0 ? "" : ",") + JsonString(reasons[i]);
        }
        line_ += ']';
        AppendImage(row.place);
        line_ += ",\"also\":[";
        for (std::size_t i = 0; i < row.also.size(); ++i) {
            const dbsalvage_place& place = row.also[i];
            line_ +=
                fmt::format("{}{{\"region\":\"{}\",\"page\":{},\"offset\":{}", i == 0 ? "" : ",",
                            dbsalvage_region_name(place.region), place.page, place.offset);
            AppendImage(place);
            line_ += '}';
        }
        line_ += ']';
        if (!row.candidates.empty()) {
            line_ += ",\"candidates\":[";
            for (std::size_t i = 0; i < row.candidates.size(); ++i) {
                line_ +=
                    (i == 0 ? "" : ",") + JsonString(ToUtf8(row.candidates[i], TextEncoding::Utf8));
            }
            line_ += ']';
        }
        line_ += ",\"columns\":[";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            if (i != 0) line_ += ',';
            const std::string name = i < table.fields.size() ? table.fields[i] : std::string();
            line_ += JsonString(ToUtf8(name, TextEncoding::Utf8));
        }
        line_ += "],\"values\":[";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            if (i != 0) line_ += ',';
            line_ += JsonValue(row.values[i], db.encoding, options_.raw);
        }
        line_ += "],\"serial_types\":[";
        for (std::size_t i = 0; i < row.values.size(); ++i) {
            if (i != 0) line_ += ',';
            const std::int64_t type = row.values[i].serialType;
            line_ += type < 0 ? "null" : std::to_string(type);
        }
        line_ += ']';
        const std::string lost = Positions(row, DBSALVAGE_VALUE_LOST);
        if (!lost.empty()) line_ += ",\"lost\":" + lost;
        const std::string rebuilt = Positions(row, DBSALVAGE_VALUE_REBUILT);
        if (!rebuilt.empty()) line_ += ",\"rebuilt\":" + rebuilt;
        const std::string partial = Positions(row, DBSALVAGE_VALUE_PARTIAL);
        if (!partial.empty()) line_ += ",\"partial\":" + partial;
        if (!row.readings.empty()) {
            line_ += ",\"readings\":" + ReadingsJson(row, db.encoding, options_.raw);
        }
        line_ += "}\n";
        // A run stops between rows, never inside one, so the stream always ends on a whole line.
        std::fwrite(line_.data(), 1, line_.size(), out_);
        return Check(out_);
    }

private:
    // Which image held the record: "image" ("main", "wal", "journal"), then the log frame or
    // journal record number, the frame's state and a committed frame's transaction, each null
    // where it does not apply.
    void AppendImage(const dbsalvage_place& place) {
        const bool inFile = place.image != DBSALVAGE_IMAGE_MAIN;
        const bool hasState = inFile && place.state != DBSALVAGE_STATE_NONE;
        line_ += fmt::format(
            ",\"image\":\"{}\",\"frame\":{},\"state\":{},\"transaction\":{}",
            dbsalvage_image_name(place.image), inFile ? std::to_string(place.frame) : "null",
            hasState ? fmt::format("\"{}\"", dbsalvage_state_name(place.state)) : "null",
            place.transaction > 0 ? std::to_string(place.transaction) : "null");
    }

    std::FILE* out_;
    WriterOptions options_;
    std::string line_;
};

}  // namespace

std::unique_ptr<Writer> MakeJsonlWriter(std::FILE* out, WriterOptions options) {
    return std::make_unique<JsonlWriter>(out, options);
}

}  // namespace cli
