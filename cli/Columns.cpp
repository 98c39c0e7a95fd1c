/*
 * Decides what the columns of a recovered row are called and turns the row's provenance into text.
 * NameColumns prepares a table: it gives its columns unique names, finds which of them hold times
 * and lists value and reading columns in output order. ValueTime relies on the times it fills.
 * ProvenanceTexts then makes the provenance fields of a row, in the same order as
 * kProvenanceColumns, with the smaller text functions supplying single fields.
 */
#include "cli/Columns.h"

#include <set>

namespace cli {

namespace {

constexpr const char* kPrefix = "_dbs_";

// The provenance the Python frames carry besides kProvenanceColumns (every field of a row but
// its record): no value column takes these names either.
constexpr const char* kFramesProvenance[] = {"_dbs_frame",        "_dbs_state", "_dbs_transaction",
                                             "_dbs_serial_types", "_dbs_lost",  "_dbs_rebuilt",
                                             "_dbs_partial"};

}  // namespace

// The order is shared with the ProvenanceAt enum and the list ProvenanceTexts returns. A field
// added or moved in one must be added or moved in all three, or texts land under the wrong names.
const std::vector<std::string> kProvenanceColumns = {"_dbs_file",
                                                     "_dbs_table",
                                                     "_dbs_rowid",
                                                     "_dbs_rowid_status",
                                                     "_dbs_region",
                                                     "_dbs_page",
                                                     "_dbs_offset",
                                                     "_dbs_image",
                                                     "_dbs_parser",
                                                     "_dbs_header",
                                                     "_dbs_attribution",
                                                     "_dbs_status",
                                                     "_dbs_older_version_of",
                                                     "_dbs_same_as_live",
                                                     "_dbs_completeness",
                                                     "_dbs_certainty",
                                                     "_dbs_reasons",
                                                     "_dbs_also",
                                                     "_dbs_candidates",
                                                     "_dbs_readings"};

// A field counted as a number here can still have an empty text, as when a row has no established
// rowid or no live row to point to.
bool ProvenanceIsNumber(std::size_t at) {
    return at == kAtRowid || at == kAtPage || at == kAtOffset || at == kAtOlderVersionOf ||
           at == kAtSameAsLive;
}

// The names a, b"c and d,e give a,"b""c","d,e": quotes are doubled inside a quoted name, and a
// plain name stays bare.
std::string CandidatesText(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ',';
        if (name.find_first_of(",\"") == std::string::npos) {
            text += name;
            continue;
        }
        text += '"';
        for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
    }
    return text;
}

std::string LiveRowidText(const std::optional<std::int64_t>& rowid) {
    // Tests whether there is a rowid, not its value, so that rowid 0 gives "0" and stays apart
    // from none.
    return rowid ? std::to_string(*rowid) : std::string();
}

std::string ProvenanceName(const std::string& field) { return kPrefix + field; }

std::string FoldedName(std::string name) {
    for (char& c : name) {
        // Bytes outside A-Z pass unchanged, so UTF-8 sequences stay whole and two names that
        // differ in the case of an accented letter remain different, as they do for SQLite.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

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

std::vector<std::string> ProvenanceTexts(const DatabaseData& db, const TableData& table,
                                         const RowData& row, bool raw) {
    // Without a rowid, row.rowid is not printed, as its number would look like a real one.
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
            LiveRowidText(OlderVersionOf(row)),
            LiveRowidText(SameAsLive(row)),
            Completeness(row),
            dbsalvage_certainty_name(row.certainty),
            row.reasons,
            PlacesText(row.also),
            CandidatesText(row.candidates),
            ReadingsJson(row, db.encoding, raw)};
}

// Works in two rounds: first names unique within the table, then names that also avoid the
// provenance and the readings. It rebuilds names, times and columns from the start, so a second
// call replaces them and does not append.
void NameColumns(TableData& table) {
    const std::size_t count = table.fields.size();
    // Names unique among the table's own columns first, so that each reading is named after
    // one column.
    std::set<std::string> own;
    std::vector<std::string> bases;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string given =
            table.fields[i].empty() ? "column_" + std::to_string(i + 1) : table.fields[i];
        std::string name = given;
        // The test itself claims the name, folded, while the name keeps its own case. Fields a, A
        // and a_2 become a, A_2 and a_2_2: the third finds its name already claimed by the second.
        for (int n = 2; !own.insert(FoldedName(name)).second; ++n) {
            name = given + "_" + std::to_string(n);
        }
        bases.push_back(name);
    }
    std::set<std::string> taken;
    for (const std::string& name : kProvenanceColumns) taken.insert(FoldedName(name));
    // Inserted without folding, so the entries of kFramesProvenance must be written in lower case;
    // a capital there would never match a folded name.
    for (const char* name : kFramesProvenance) taken.insert(name);
    table.times.assign(count, TimeColumn{});
    for (std::size_t i = 0; i < count; ++i) {
        // There may be fewer types than fields; a field beyond them is judged with an empty type.
        const std::string type = i < table.types.size() ? table.types[i] : std::string();
        table.times[i] = TimeColumnOf(table.fields[i], type, table.name, table.parser);
        if (table.times[i].empty()) continue;
        // Reading names are reserved before a value column gets its final name, so it is the value
        // that gives way. If x is a time column, a source column called _dbs_utc_x comes out as
        // _dbs_utc_x_2.
        taken.insert(FoldedName(kPrefix + std::string("utc_") + bases[i]));
        taken.insert(FoldedName(kPrefix + std::string("epoch_") + bases[i]));
    }
    table.names.clear();
    table.columns.clear();
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = bases[i];
        // Final names join `taken` as they are given. Columns _dbs_page and _dbs_page_2 become
        // _dbs_page_2 and _dbs_page_2_2, since the first takes the name the second had.
        for (int n = 2; !taken.insert(FoldedName(name)).second; ++n) {
            name = bases[i] + "_" + std::to_string(n);
        }
        table.names.push_back(name);
        // The last member is the index of the field, which differs from the position in `columns`
        // once a time column comes earlier: if field 0 is a time, field 1 stands at position 3.
        // Values must be looked up by it.
        table.columns.push_back({ValueColumn::Kind::Value, name, i});
        if (table.times[i].empty()) continue;
        // The reading is named after bases[i], not the final name, to match what was reserved
        // above; the two places must build the name alike.
        table.columns.push_back(
            {ValueColumn::Kind::Utc, kPrefix + std::string("utc_") + bases[i], i});
        table.columns.push_back(
            {ValueColumn::Kind::Epoch, kPrefix + std::string("epoch_") + bases[i], i});
    }
}

std::optional<TimeReading> ValueTime(const TableData& table, std::size_t field,
                                     const ShownValue& value) {
    // A field past the end of `times` is accepted and has no reading, like a column that holds no
    // times.
    if (field >= table.times.size() || table.times[field].empty()) return std::nullopt;
    if (value.kind == ValueKind::Integer) return ReadTime(table.times[field], value.integer);
    if (value.kind == ValueKind::Real) return ReadTime(table.times[field], value.real);
    // Values of other kinds, such as text, get no reading even in a time column.
    return std::nullopt;
}

}  // namespace cli
