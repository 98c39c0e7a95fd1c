// A record the extended recovery found, as it goes from stage to stage: what was read (the
// carved record), the table it was given to and how, every place that held it, and what the
// later stages note of it. Once kept, its serial types and values wait in the run's spill file,
// and only what the later stages ask of them stays here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/RowBuilder.h"
#include "recovery/extended/CarvedRecord.h"

class RecordSpill;

// The tables of a run are numbered (RunShapes): the schema table first, then the live tables,
// then the dropped ones. A record that fits no table is given to none.
constexpr int kSchema = 0;
constexpr int kUnattributed = -1;

struct FoundRecord {
    CarvedRecord record;
    int target = kUnattributed;              // the table it was given to
    int attribution = DBSALVAGE_TABLE_NONE;  // DBSALVAGE_TABLE_BY_*: how
    std::vector<CarvedPlace> places;         // the first is where it was read
    const char* parser = "generic";
    std::uint32_t flags = 0;       // DBSALVAGE_ROW_*
    std::int64_t liveRowid = 0;    // OLDER_VERSION or LIVE_COPY: of that live row
    std::int64_t sameAsLive = 0;   // SAME_AS_LIVE: the live row that holds its values
    bool merged = false;           // another copy of the same record stands for it
    bool doubted = false;          // what its values hold takes it down to "possible"
    std::uint32_t valueFacts = 0;  // ValueFacts of its values
    std::uint32_t doubts = 0;      // RowDoubt bits: what the plausibility checks doubt
    std::vector<int> candidates;   // the tables it fits, when it fits several and is given none
    // Once kept (Stash):
    std::int64_t spilled = -1;     // where its values are in the spill file; -1: in `record`
    std::uint64_t valuesHash = 0;  // of every serial type and value byte
    // What the merge of copies asks (recovery/extended/Merge.h): the hash of every value after
    // the first (serial type and bytes) and of the first one's bytes alone, which is all a
    // rebuilt first value is sure of; that of the serial types after the first; the first
    // value's serial type, and whether it was rebuilt.
    std::uint64_t matchHash = 0;
    std::uint64_t laterTypesHash = 0;
    std::uint64_t firstBytesHash = 0;
    std::uint64_t firstType = 0;
    bool firstRebuilt = false;
    bool whole = false;  // no value cut or lost
    std::size_t valueCount = 0;
};

// The ValueFacts of a record's values in a database of text encoding `encoding`; `ofWhole`,
// when given, receives those of its values that are not cut.
std::uint32_t ValueFactsOf(const CarvedRecord& record, int encoding,
                           std::uint32_t* ofWhole = nullptr);
// Notes what a found record's values show (its ValueFacts) and whether they leave it in doubt.
void NoteValues(FoundRecord& found, int encoding);
// What a found record says of itself as a row of `table`, and what its certainty is judged from.
RowFacts FactsOf(const FoundRecord& found, const dbsalvage_table* table = nullptr);

// Notes what the later stages ask of a kept record's values, and moves them to `spill` when it
// takes them.
void Stash(FoundRecord& found, RecordSpill& spill);
// The found record with its values: `found.record` itself, or `scratch` filled from `spill`;
// null when the spill file cannot give them back.
const CarvedRecord* ValuesOf(const FoundRecord& found, const RecordSpill& spill,
                             CarvedRecord& scratch);

// Lets a record's serial types, values and overflow pages go, with the memory they held.
void DropValues(CarvedRecord& record);
// Cuts a record's values at page offset `cut`, where another cell's bytes begin: a value that
// begins there or later is lost, one that runs past it keeps its bytes before it (partial).
void CutValuesAt(CarvedRecord& record, std::int64_t cut);
