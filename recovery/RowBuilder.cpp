/*
 * Turns a record a host decoder kept into a dbsalvage_row. A caller fills the builder's values and
 * places, gathers a RowFacts whose value facts come from FactsOfValues, and calls Finish. Finish
 * points the row at the builder's own vectors and strings and has it rated on the evidence
 * EvidenceOf draws from the facts. Since the row owns none of that storage, changing the values,
 * places or readings after Finish can leave it with stale pointers.
 */
#include "recovery/RowBuilder.h"

#include "DeletedRecord.h"
#include "recovery/Codes.h"

namespace {

// Whether a candidate names value bytes: an empty field of such a candidate lost its value.
bool NamesValueBytes(const FieldCandidate& candidate) {
    // SQLite keeps NULL and the integers 0 and 1 in the serial type alone, so an empty field is
    // complete for them; a 5-byte text without bytes is not.
    return candidate.size > 0 && candidate.type != ValueType::Null &&
           candidate.type != ValueType::Int0 && candidate.type != ValueType::Int1;
}

}  // namespace

RowEvidence EvidenceOf(const RowFacts& facts) {
    RowEvidence evidence;
    evidence.header = HeaderCode(facts.header);
    evidence.attribution = facts.attribution;
    evidence.wholeCell = facts.wholeCell;
    evidence.verified = facts.verified;
    evidence.values = facts.values;
    evidence.doubts = facts.doubts;
    evidence.ambiguousReading = facts.ambiguousReading;
    return evidence;
}

void AppendHostValues(const DeletedRecord& record, const RecordOrigin& origin,
                      std::vector<dbsalvage_value>& values) {
    const std::vector<FieldCandidate>* candidates = origin.candidates;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        const RecordField* field = record.fields[i];
        const int index = static_cast<int>(i);
        dbsalvage_value value{};
        // A missing or empty field still gets an entry, with null data and length 0, so that value
        // i stays field i.
        if (field != nullptr && field->data != nullptr) {
            value.data = field->data;
            value.length = static_cast<std::uint32_t>(field->length);
        }
        value.serial_type = -1;
        if (candidates != nullptr && i < candidates->size()) {
            const FieldCandidate& candidate = (*candidates)[i];
            value.serial_type = static_cast<std::int64_t>(candidate.serialType);
            if (value.data == nullptr && NamesValueBytes(candidate)) {
                value.flags |= DBSALVAGE_VALUE_LOST;
            }
        } else if (index == origin.onlyText && value.data != nullptr) {
            // A text of n bytes has serial type 13 + 2n in SQLite's record format: 5 bytes give
            // 23.
            value.serial_type = 13 + 2 * std::int64_t{value.length};
        }
        if (index == origin.rebuiltField || index == origin.onlyText) {
            value.flags |= DBSALVAGE_VALUE_REBUILT;
        }
        values.push_back(value);
    }
}

std::uint32_t FactsOfValues(const std::vector<dbsalvage_value>& values, int encoding) {
    std::uint32_t facts = 0;
    for (const dbsalvage_value& value : values) {
        facts |= FactsOfValue(value.serial_type, value.data, value.length, value.flags, encoding);
    }
    return facts;
}

const dbsalvage_row& RowBuilder::Finish(const RowFacts& facts) {
    dbsalvage_row& row = row_;
    row = dbsalvage_row{};
    row.table = facts.table;
    row.parser = facts.parser;
    row.rowid_status = RowidCode(facts.rowidStatus);
    // The rowid is forced to 0 where none was established, so a leftover in the facts cannot pass
    // for one.
    row.rowid = row.rowid_status == DBSALVAGE_ROWID_NONE ? 0 : facts.rowid;
    row.region = places_.front().region;
    row.header = HeaderCode(facts.header);
    row.attribution = facts.attribution;
    row.page = places_.front().page;
    row.offset = places_.front().offset;
    row.value_count = static_cast<std::uint32_t>(values_.size());
    row.values = values_.data();
    row.flags = facts.flags;
    row.place_count = static_cast<std::uint32_t>(places_.size());
    row.places = places_.data();
    shownReadings_.clear();
    // Done once the readings are complete: each entry keeps a count and a bare pointer into a
    // reading, which adding values to that reading could move.
    for (const std::vector<dbsalvage_value>& reading : readings_) {
        shownReadings_.push_back({static_cast<std::uint32_t>(reading.size()), reading.data()});
    }
    row.reading_count = static_cast<std::uint32_t>(shownReadings_.size());
    row.readings = shownReadings_.empty() ? nullptr : shownReadings_.data();
    const Rating rating = RateRow(EvidenceOf(facts));
    reasons_ = ReasonWords(rating.reasons);
    row.certainty = rating.certainty;
    row.reasons = reasons_.c_str();
    row.candidates = facts.candidates != nullptr ? facts.candidates : "";
    // Without one of these flags live_rowid stays 0 from the reset above. As 0 is also a possible
    // rowid, a reader must go by the flags.
    if ((facts.flags & (DBSALVAGE_ROW_OLDER_VERSION | DBSALVAGE_ROW_LIVE_COPY)) != 0) {
        row.live_rowid = facts.liveRowid;
    }
    if ((facts.flags & DBSALVAGE_ROW_SAME_AS_LIVE) != 0) row.same_as_live = facts.sameAsLive;
    return row;
}
