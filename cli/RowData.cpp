/*
 * Turns the streaming interface's C structures, which hold borrowed pointers, into values that own
 * their strings and bytes, and words the copied rows for the output. CopyTable and CopyRow come
 * first, inside a scan's callbacks; the functions that answer status, completeness and reasons
 * then read only the copy, so they need no database handle and can run on another thread.
 */
#include "cli/RowData.h"

#include "cli/Columns.h"

namespace cli {

TableData CopyTable(const dbsalvage_table& table) {
    TableData copy;
    copy.name = table.name;
    copy.parser = table.parser;
    copy.flags = table.flags;
    // The optional strings are tested for null first, because building a std::string from a null
    // pointer is undefined.
    if (table.index_of != nullptr) copy.indexOf = table.index_of;
    for (std::uint32_t i = 0; i < table.field_count; ++i) {
        copy.fields.emplace_back(table.field_names[i]);
        copy.types.emplace_back(table.field_types[i] != nullptr ? table.field_types[i] : "");
    }
    // Comes last, once fields and types are filled with one entry for each value position, a
    // missing type standing as an empty string so that the two stay in step.
    NameColumns(copy);
    return copy;
}

// Splits on commas outside quotes and drops the quotes: a,"b,c" gives a and b,c. An empty string
// gives no names, while "a," gives a and an empty name, since the last name is added whenever a
// character was read.
std::vector<std::string> CandidateList(const std::string& names) {
    // Names separated by ','; one holding ',' or '"' is quoted as SQL quotes one.
    std::vector<std::string> list;
    std::string name;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const char c = names[i];
        any = true;
        // Inside quotes a doubled '"' stands for one: "x""y" gives x"y. This test must precede the
        // one for a lone '"', which would end the quoting; the extra step of i passes over the
        // second of the pair.
        if (quoted && c == '"' && i + 1 < names.size() && names[i + 1] == '"') {
            name += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            list.push_back(std::move(name));
            // A moved-from string has no specified content, so it is cleared before the next name
            // is gathered.
            name.clear();
        } else {
            name += c;
        }
    }
    if (any) list.push_back(std::move(name));
    return list;
}

namespace {

void CopyValues(const dbsalvage_value* values, std::uint32_t count, std::vector<ValueData>& copy) {
    copy.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const dbsalvage_value& from = values[i];
        ValueData& to = copy[i];
        to.serialType = from.serial_type;
        to.flags = from.flags;
        // A null pointer and a value of length zero both leave bytes empty; hasBytes tells them
        // apart.
        to.hasBytes = from.data != nullptr;
        if (to.hasBytes) to.bytes.assign(reinterpret_cast<const char*>(from.data), from.length);
    }
}

}  // namespace

RowData CopyRow(const dbsalvage_row& row) {
    RowData copy;
    copy.parser = row.parser != nullptr ? row.parser : "";
    copy.rowid = row.rowid;
    copy.rowidStatus = row.rowid_status;
    copy.region = row.region;
    copy.header = row.header;
    copy.attribution = row.attribution;
    copy.page = row.page;
    copy.offset = row.offset;
    copy.flags = row.flags;
    // The first place becomes place and the rest, from index 1, go to also. A row that lists no
    // places gets one from its own region, page and offset, with the other members left zero.
    if (row.place_count > 0) {
        copy.place = row.places[0];
    } else {
        copy.place.region = row.region;
        copy.place.page = row.page;
        copy.place.offset = row.offset;
    }
    for (std::uint32_t i = 1; i < row.place_count; ++i) copy.also.push_back(row.places[i]);
    copy.certainty = row.certainty;
    if (row.reasons != nullptr) copy.reasons = row.reasons;
    if (row.candidates != nullptr) copy.candidates = CandidateList(row.candidates);
    copy.liveRowid = row.live_rowid;
    copy.sameAsLive = row.same_as_live;
    CopyValues(row.values, row.value_count, copy.values);
    for (std::uint32_t r = 0; r < row.reading_count; ++r) {
        copy.readings.emplace_back();
        CopyValues(row.readings[r].values, row.readings[r].value_count, copy.readings.back());
    }
    return copy;
}

// Frame 12 of the log in a committed state with transaction 3 gives "wal:12:", the state's name,
// then ":3". The transaction is left off when it is not above zero or the state is another one.
std::string ImageText(const dbsalvage_place& place) {
    if (place.image == DBSALVAGE_IMAGE_MAIN) return dbsalvage_image_name(place.image);
    std::string text =
        std::string(dbsalvage_image_name(place.image)) + ":" + std::to_string(place.frame);
    if (place.image == DBSALVAGE_IMAGE_WAL) {
        text += std::string(":") + dbsalvage_state_name(place.state);
        if (place.state == DBSALVAGE_STATE_COMMITTED && place.transaction > 0)
            text += ":" + std::to_string(place.transaction);
    }
    return text;
}

// The first match wins, so the order is the rule: without CHECKED the other flags are not looked
// at, and a row flagged both LIVE_COPY and OLDER_VERSION is a "live-copy".
const char* RowStatus(const RowData& row) {
    if ((row.flags & DBSALVAGE_ROW_CHECKED) == 0) return "unchecked";
    if ((row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0) return "live-copy";
    if ((row.flags & DBSALVAGE_ROW_OLDER_VERSION) != 0) return "older-version";
    if ((row.flags & DBSALVAGE_ROW_DROPPED) != 0) return "dropped";
    return "deleted";
}

std::optional<std::int64_t> OlderVersionOf(const RowData& row) {
    if ((row.flags & DBSALVAGE_ROW_OLDER_VERSION) == 0) return std::nullopt;
    return row.liveRowid;
}

std::optional<std::int64_t> SameAsLive(const RowData& row) {
    if ((row.flags & DBSALVAGE_ROW_SAME_AS_LIVE) == 0) return std::nullopt;
    return row.sameAsLive;
}

// Looks at the row's own values, not at its other readings; a row with no values counts as
// complete.
const char* Completeness(const RowData& row) {
    for (const ValueData& value : row.values) {
        if ((value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0) return "partial";
    }
    return "complete";
}

std::vector<std::string> ReasonList(const RowData& row) {
    std::vector<std::string> words;
    for (std::size_t start = 0; start < row.reasons.size();) {
        std::size_t end = row.reasons.find(',', start);
        if (end == std::string::npos) end = row.reasons.size();
        // Empty words are passed over: "a,,b" gives a and b. At the last word end is the size, so
        // start goes beyond it and the loop ends.
        if (end > start) words.push_back(row.reasons.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// An estimate: it adds the sizes of strings and vectors, not the capacity they have reserved.
std::size_t RowBytes(const RowData& row) {
    std::size_t bytes = sizeof row + row.parser.size() + row.reasons.size() +
                        row.also.size() * sizeof(dbsalvage_place);
    for (const ValueData& value : row.values) bytes += sizeof value + value.bytes.size();
    for (const std::vector<ValueData>& reading : row.readings) {
        for (const ValueData& value : reading) bytes += sizeof value + value.bytes.size();
    }
    return bytes;
}

}  // namespace cli
