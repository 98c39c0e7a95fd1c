// A recovered record as the row the row callback receives (dbsalvage_row), for the faithful scan
// and the extended recovery alike: its values, every place that held it, what it says of itself,
// and its certainty by the rules of recovery/Certainty.h. The row's pointers point into the
// builder, which is reused from row to row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "parser/ScanObserver.h"
#include "recovery/Certainty.h"

struct DeletedRecord;

// What a row says of itself besides its values and places, and what its certainty is judged
// from.
struct RowFacts {
    const dbsalvage_table* table = nullptr;
    const char* parser = "generic";
    RowidStatus rowidStatus = RowidStatus::None;
    std::int64_t rowid = 0;  // shown only where rowidStatus says one was established
    HeaderStatus header = HeaderStatus::Intact;
    int attribution = DBSALVAGE_TABLE_BY_BTREE;  // DBSALVAGE_TABLE_BY_*
    std::uint32_t flags = 0;                     // DBSALVAGE_ROW_*
    bool wholeCell = false;                      // read as a whole cell (RowEvidence)
    bool verified = true;           // its lengths checked against each other (RowEvidence)
    std::uint32_t values = 0;       // ValueFacts of its values, or-ed
    std::uint32_t doubts = 0;       // RowDoubt bits (the extended recovery's checks)
    bool ambiguousReading = false;  // (RowEvidence)
    const char* candidates = "";    // the tables an unattributed row fits, separated by ','
    std::int64_t liveRowid = 0;     // the live row it is an older version or a copy of
    std::int64_t sameAsLive = 0;    // the live row that holds its values under another rowid
};

// What the certainty of a row with those facts is judged from.
RowEvidence EvidenceOf(const RowFacts& facts);

// The values of a record one of the host's decoders kept, one per field, appended to `values`:
// its bytes where the field holds them; the serial type its candidate was read as, or -1 where
// no record header gave one (but for the one text a headerless decode fills); REBUILT on the
// field whose serial type was rebuilt and on that one text; LOST on a field whose serial type
// names value bytes the field does not hold (the value ran past its region or the page).
void AppendHostValues(const DeletedRecord& record, const RecordOrigin& origin,
                      std::vector<dbsalvage_value>& values);

// The ValueFacts of `values`, or-ed, in a database of text encoding `encoding`.
std::uint32_t FactsOfValues(const std::vector<dbsalvage_value>& values, int encoding);

class RowBuilder {
public:
    // The row being built: fill its values and places, then Finish it.
    std::vector<dbsalvage_value>& values() { return values_; }
    std::vector<dbsalvage_place>& places() { return places_; }
    // The other readings of the row's bytes: each a list of values, as values() is.
    std::vector<std::vector<dbsalvage_value>>& readings() { return readings_; }
    // Starts another row: no values, no places, no other readings.
    void Clear() {
        values_.clear();
        places_.clear();
        readings_.clear();
    }
    // The row, its first place (at least one is needed) standing for where it was found. Valid
    // until the builder is cleared or finishes another.
    const dbsalvage_row& Finish(const RowFacts& facts);

private:
    std::vector<dbsalvage_value> values_;
    std::vector<dbsalvage_place> places_;
    std::vector<std::vector<dbsalvage_value>> readings_;
    std::vector<dbsalvage_reading> shownReadings_;
    std::string reasons_;
    dbsalvage_row row_{};
};
