// A record the extended recovery found: as the search reads it (FoundRecord: the carved
// record, the table it was given to and how, every place that held it), and as the stages after
// the search hold it once kept (KeptRecord: a compact head, its carved record in the run's
// spill file, and what the later stages note of it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    std::int64_t spilled = -1;     // where its record is in the spill file; -1: in `record`
    std::uint64_t valuesHash = 0;  // of every serial type and value byte
    // What the merge of copies asks (recovery/extended/Merge.h): the hash of every value after
    // the first (serial type and bytes) and of the first one's bytes (all a rebuilt first value
    // is sure of); that of the serial types after the first; the first value's serial type, and
    // whether it was rebuilt.
    std::uint64_t matchHash = 0;
    std::uint64_t laterTypesHash = 0;
    std::uint64_t firstType = 0;
    bool firstRebuilt = false;
    bool whole = false;  // no value cut or lost
    std::size_t valueCount = 0;
};

// What the stages after the search read of a kept record's carved record, in memory; the rest
// of it (serial types, values, overflow pages, readings, and how its cell ended) is in the
// spill file. Offsets are within one page, which 32 bits hold.
struct KeptHead {
    std::int64_t rowid = 0;
    std::int32_t cellStart = 0;
    std::int32_t valuesStart = 0;
    std::int32_t end = 0;
    RowidStatus rowidStatus = RowidStatus::None;
    HeaderStatus header = HeaderStatus::Intact;
    bool partial = false;
    bool wholeCell = false;
    bool exactBlock = false;
    bool ambiguousReading = false;
};

// The places that held a kept record: the first (where it was read) packed in place, the
// others, which few records have, apart. A place is answered by value.
class Places {
public:
    Places() = default;
    explicit Places(const std::vector<CarvedPlace>& places);
    Places(const Places& other) { *this = other; }
    Places(Places&&) noexcept = default;
    Places& operator=(const Places& other);
    Places& operator=(Places&&) noexcept = default;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    CarvedPlace operator[](std::size_t i) const;
    CarvedPlace front() const { return (*this)[0]; }
    void push_back(const CarvedPlace& place);
    // Adds the places of `other` after these.
    void Append(const Places& other);

    class const_iterator {
    public:
        const_iterator(const Places& places, std::size_t at) : places_(&places), at_(at) {}
        CarvedPlace operator*() const { return (*places_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

    private:
        const Places* places_;
        std::size_t at_;
    };
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, count_}; }

private:
    // The first place, in the widths its fields take in any file (a page number and a frame
    // number of 32 bits, small codes); one that does not fit them is the first of rest_.
    std::int64_t offset_ = 0;
    std::uint32_t page_ = 0;
    std::uint32_t frame_ = 0;
    std::int32_t transaction_ = 0;
    RowRegion region_ = RowRegion::Gap;
    std::int8_t image_ = 0;
    std::int8_t state_ = 0;
    bool wide_ = false;  // the first place is rest_'s first
    std::uint32_t count_ = 0;
    std::unique_ptr<std::vector<CarvedPlace>> rest_;  // the places after the first
};

// The tables a kept record fits when it fits several and is given none; most records have
// none, and hold a null pointer for them; the others one allocation, their count first.
class Candidates {
public:
    Candidates() = default;
    Candidates(const Candidates& other) { *this = other; }
    Candidates(Candidates&&) noexcept = default;
    Candidates& operator=(const Candidates& other) { return *this = other.tables(); }
    Candidates& operator=(Candidates&&) noexcept = default;
    Candidates& operator=(const std::vector<int>& tables);

    std::vector<int> tables() const { return {begin(), end()}; }
    operator std::vector<int>() const { return tables(); }  // NOLINT: as the vector it was
    std::size_t size() const { return tables_ ? static_cast<std::size_t>(tables_[0]) : 0; }
    bool empty() const { return size() == 0; }
    const int* begin() const { return tables_ ? tables_.get() + 1 : nullptr; }
    const int* end() const { return tables_ ? begin() + size() : nullptr; }
    void clear() { tables_.reset(); }

private:
    std::unique_ptr<int[]> tables_;
};

// A record the search kept, as the stages after it (settling owners, merging copies, the live
// check, plausibility, delivery) hold it: what they read of each record often, in a few
// machine words; its carved record waits in the spill file (ValuesOf reads it back), or, where
// no spill file took it (the schema pass, a full disk), in `held`.
struct KeptRecord {
    KeptHead record;
    int target = kUnattributed;
    int attribution = DBSALVAGE_TABLE_NONE;
    std::uint32_t flags = 0;
    std::uint32_t valueFacts = 0;
    std::uint32_t doubts = 0;
    std::uint32_t valueCount = 0;
    bool merged = false;
    bool doubted = false;
    bool whole = false;
    bool firstRebuilt = false;
    const char* parser = "generic";
    std::int64_t liveRowid = 0;
    std::int64_t sameAsLive = 0;
    std::int64_t spilled = -1;
    std::uint64_t valuesHash = 0;
    std::uint64_t matchHash = 0;
    std::uint64_t laterTypesHash = 0;
    std::uint64_t firstType = 0;
    Places places;
    Candidates candidates;
    std::unique_ptr<CarvedRecord> held;

    KeptRecord() = default;
    // Keeps `found`, whose record Stash spilled or which holds it still.
    explicit KeptRecord(FoundRecord&& found);

    // The values held in memory: a schema row's of the schema pass; none once spilled.
    const std::vector<CarvedValue>& values() const;
};

// The ValueFacts of a record's values in a database of text encoding `encoding`; `ofWhole`,
// when given, receives those of its values that are not cut.
std::uint32_t ValueFactsOf(const CarvedRecord& record, int encoding,
                           std::uint32_t* ofWhole = nullptr);
// Notes what a found record's values show (its ValueFacts) and whether they leave it in doubt.
void NoteValues(FoundRecord& found, int encoding);
// What a found record says of itself as a row of `table`, and what its certainty is judged from.
RowFacts FactsOf(const FoundRecord& found, const dbsalvage_table* table = nullptr);
RowFacts FactsOf(const KeptRecord& found, const dbsalvage_table* table = nullptr);

// Notes what the later stages ask of a kept record's values, and moves them to `spill` when it
// takes them.
void Stash(FoundRecord& found, RecordSpill& spill);
// The kept record with its values, in `scratch`, filled from `spill` or from what it holds,
// with what the stages since noted in its head (a rowid another copy read); null when the
// spill file cannot give them back.
const CarvedRecord* ValuesOf(const KeptRecord& found, const RecordSpill& spill,
                             CarvedRecord& scratch);

// Lets a record's serial types, values and overflow pages go, with the memory they held.
void DropValues(CarvedRecord& record);
// Cuts a record's values at page offset `cut`, where another cell's bytes begin: a value that
// begins there or later is lost, one that runs past it keeps its bytes before it (partial).
void CutValuesAt(CarvedRecord& record, std::int64_t cut);
