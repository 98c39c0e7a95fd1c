/*
 * Supplies what the output writers share: the provenance columns with their texts for a row, and
 * the handling of errors and notes. Texts are built from the database, table and row alone,
 * without touching the writer. Errors and notes gather in members until a caller takes them, which
 * empties the member.
 */
#include "cli/Writer.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/Values.h"

namespace cli {

// Matches ProvenanceTexts position by position, so a column added, moved or removed here needs the
// same change there.
const std::vector<std::string> kProvenanceColumns = {"file",
                                                     "table",
                                                     "rowid",
                                                     "rowid_status",
                                                     "region",
                                                     "page",
                                                     "offset",
                                                     "image",
                                                     "parser",
                                                     "header",
                                                     "attribution",
                                                     "status",
                                                     "older_version_of",
                                                     "same_as_live",
                                                     "completeness",
                                                     "certainty",
                                                     "reasons",
                                                     "also",
                                                     "readings"};

namespace {

std::string RowidText(const std::optional<std::int64_t>& rowid) {
    return rowid ? std::to_string(*rowid) : std::string();
}

}  // namespace

// Each place reads region:page:offset, with @ and the image added when it is not the main one.
// Places are separated by single spaces, and an empty list gives an empty text.
std::string PlacesText(const std::vector<dbsalvage_place>& places) {
    std::string text;
    for (const dbsalvage_place& place : places) {
        if (!text.empty()) text += ' ';
        text += std::string(dbsalvage_region_name(place.region)) + ":" +
                std::to_string(place.page) + ":" + std::to_string(place.offset);
        if (place.image != DBSALVAGE_IMAGE_MAIN) text += "@" + ImageText(place);
    }
    return text;
}

// The values stand in the order of kProvenanceColumns. A row without a rowid gets an empty text,
// so its stored number is not mistaken for a real one.
std::vector<std::string> ProvenanceTexts(const DatabaseData& db, const TableData& table,
                                         const RowData& row, bool raw) {
    return {db.path,
            table.name,
            row.rowidStatus == DBSALVAGE_ROWID_NONE ? std::string() : std::to_string(row.rowid),
            dbsalvage_rowid_status_name(row.rowidStatus),
            dbsalvage_region_name(row.region),
            std::to_string(row.page),
            std::to_string(row.offset),
            ImageText(row.place),
            row.parser,
            dbsalvage_header_name(row.header),
            dbsalvage_attribution_name(row.attribution),
            RowStatus(row),
            RowidText(OlderVersionOf(row)),
            RowidText(SameAsLive(row)),
            Completeness(row),
            dbsalvage_certainty_name(row.certainty),
            row.reasons,
            PlacesText(row.also),
            ReadingsJson(row, db.encoding, raw)};
}

// Remembers in errorTaken_ that an error was once present, since error_ itself is empty after this
// call. A later call without an error leaves that mark set.
std::string Writer::TakeError() {
    errorTaken_ = errorTaken_ || !error_.empty();
    return std::exchange(error_, std::string());
}

std::string Writer::TakeItemError() { return std::exchange(itemError_, std::string()); }

std::vector<std::string> Writer::TakeNotes() {
    return std::exchange(notes_, std::vector<std::string>());
}

// The stream's error flag stays set until cleared, so one call can cover several earlier writes.
bool Writer::Check(std::FILE* out, const std::string& name) {
    if (std::ferror(out) == 0) return true;
    // Saved at once, because building the message may change errno. When it is zero, a general
    // wording takes the place of the system's.
    const int error = errno;
    return Fail((name.empty() ? outputName_ : name) + ": " +
                (error != 0 ? std::strerror(error) : "cannot be written"));
}

}  // namespace cli
