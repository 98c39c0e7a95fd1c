// The columns of a recovered row in every output: its provenance, under one set of names that
// begin with "_dbs_" so that none is ever a source column's (an app's own "status" or "offset"
// keeps its name, and `WHERE _dbs_status = 'deleted'` filters on the row's status alone), then
// the table's values, and beside each value of a time column its reading.
//
// Names in the outputs: the provenance's as in kProvenanceColumns; a value's as the engine names
// its column, "column_N" when it has none, with "_2", "_3", ... after it when that name (in any
// case of its ASCII letters, as SQLite compares names) is taken by another column, the
// provenance's or a reading's; the reading of the time column NAME as "_dbs_utc_NAME" (its UTC
// date) and "_dbs_epoch_NAME" (the epoch it was read in).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/RowData.h"
#include "cli/Times.h"
#include "cli/Values.h"

namespace cli {

// "_dbs_file", "_dbs_table", "_dbs_rowid", "_dbs_rowid_status", "_dbs_region", "_dbs_page",
// "_dbs_offset", "_dbs_image", "_dbs_parser", "_dbs_header", "_dbs_attribution",
// "_dbs_status", "_dbs_older_version_of", "_dbs_same_as_live" (the rowid of the live row it is
// an older version of and of the live row that holds its values, empty where there is none),
// "_dbs_completeness", "_dbs_certainty", "_dbs_reasons", "_dbs_also",
// "_dbs_candidates" (the tables an unattributed row fits when it fits several and no evidence
// gives it one), "_dbs_readings" (the other readings of its bytes, where they read several ways).
extern const std::vector<std::string> kProvenanceColumns;
// The place of each field in kProvenanceColumns and in ProvenanceTexts' list.
enum ProvenanceAt : std::size_t {
    kAtFile,
    kAtTable,
    kAtRowid,
    kAtRowidStatus,
    kAtRegion,
    kAtPage,
    kAtOffset,
    kAtImage,
    kAtParser,
    kAtHeader,
    kAtAttribution,
    kAtStatus,
    kAtOlderVersionOf,
    kAtSameAsLive,
    kAtCompleteness,
    kAtCertainty,
    kAtReasons,
    kAtAlso,
    kAtCandidates,
    kAtReadings,
};
// Whether the field at `at` is a number (the rowid, page, offset, the live rowids), which the outputs that have
// types store as an integer.
bool ProvenanceIsNumber(std::size_t at);
// What every output calls a provenance field of the row ("status" is "_dbs_status").
std::string ProvenanceName(const std::string& field);

// Table names separated by ',', a name holding ',' or '"' quoted as SQL quotes one (as the
// streaming interface gives them).
std::string CandidatesText(const std::vector<std::string>& names);
// A live rowid of older_version_of or same_as_live, "" where the row has none.
std::string LiveRowidText(const std::optional<std::int64_t>& rowid);
// Other places as "region:page:offset", with "@IMAGE" (see ImageText) when the place is a log
// frame or journal record, separated by spaces.
std::string PlacesText(const std::vector<dbsalvage_place>& places);
// The texts of kProvenanceColumns for one row; an unestablished rowid is the empty text, and
// "_dbs_readings" the JSON of the other readings of its bytes (ReadingsJson, every value as the
// hex of its bytes with `raw`), empty when it has none.
std::vector<std::string> ProvenanceTexts(const DatabaseData& db, const TableData& table,
                                         const RowData& row, bool raw = false);

// Fills the table's names, times and columns from its fields, types, name and parser.
void NameColumns(TableData& table);

// The value at `field` of `row` read as a time of its column, when it is one.
std::optional<TimeReading> ValueTime(const TableData& table, std::size_t field,
                                     const ShownValue& value);

// Lower-case ASCII, for SQLite's case-insensitive names.
std::string FoldedName(std::string name);

}  // namespace cli
