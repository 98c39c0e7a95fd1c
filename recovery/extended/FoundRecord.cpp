/*
 * Carries a found record from the search into the small form that is kept in memory. NoteValues
 * sums up what its values show, Stash hashes the values and hands them to the spill file, and the
 * KeptRecord constructor takes over the head, the hashes and the places, holding the values itself
 * only where they were not spilled. ValuesOf later joins head and values again for a reader. Stash
 * has to come before the KeptRecord is made, since the hashes, the value count and the spill
 * position are set there. Places and Candidates store their lists so that the common short case
 * costs little memory.
 */
#include "recovery/extended/FoundRecord.h"

#include <algorithm>

#include "recovery/Certainty.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RowHash.h"

// Joins the fact bits of all values into one mask. `ofWhole`, which may be null, receives the same
// mask without the values flagged as partial, whose cut bytes could mislead.
std::uint32_t ValueFactsOf(const CarvedRecord& record, int encoding, std::uint32_t* ofWhole) {
    std::uint32_t facts = 0;
    if (ofWhole != nullptr) *ofWhole = 0;
    for (const CarvedValue& value : record.values) {
        // A null pointer tells a value whose bytes were not read from one that was read and is
        // empty.
        const std::uint32_t one = FactsOfValue(
            static_cast<std::int64_t>(value.serialType),
            value.hasBytes ? reinterpret_cast<const unsigned char*>(value.bytes.data()) : nullptr,
            value.bytes.size(), value.flags, encoding);
        facts |= one;
        if (ofWhole != nullptr && (value.flags & DBSALVAGE_VALUE_PARTIAL) == 0) *ofWhole |= one;
    }
    return facts;
}

void NoteValues(FoundRecord& found, int encoding) {
    // The search reads on inside a record for what its whole values hold. A record cut where a
    // later cell begins already ends there, and the search goes on from that cell.
    std::uint32_t ofWhole = 0;
    // The record keeps the facts of all its values, but the doubt below is rated on the whole ones
    // alone: a text cut in the middle adds its bits to `valueFacts` and none to `doubted`.
    found.valueFacts = ValueFactsOf(found.record, encoding, &ofWhole);
    RowFacts facts = FactsOf(found);
    facts.values = ofWhole;
    found.doubted = DoubtedForContent(RateRow(EvidenceOf(facts)));
}

namespace {

// What a found or kept record says of itself: both name the facts alike.
template <class Record>
RowFacts FactsOfRecord(const Record& found, const dbsalvage_table* table) {
    RowFacts facts;
    facts.table = table;
    facts.parser = found.parser;
    facts.rowidStatus = found.record.rowidStatus;
    facts.rowid = found.record.rowid;
    facts.header = found.record.header;
    facts.attribution = found.attribution;
    facts.flags = found.flags;
    facts.wholeCell = found.record.wholeCell;
    facts.values = found.valueFacts;
    facts.doubts = found.doubts;
    facts.ambiguousReading = found.record.ambiguousReading;
    facts.liveRowid = found.liveRowid;
    facts.sameAsLive = found.sameAsLive;
    return facts;
}

// Copies the fields a kept record's head holds, from a carved record to a head or back. Offsets
// are within a page, which holds at most 65536 bytes.
template <class From, class To>
void CopyHead(const From& from, To& to) {
    using Offset = decltype(to.cellStart);
    // Used in both directions, so a field added to the head must be added here too, or it is lost
    // on keeping a record and again on reading it back.
    to.rowid = from.rowid;
    to.cellStart = static_cast<Offset>(from.cellStart);
    to.valuesStart = static_cast<Offset>(from.valuesStart);
    to.end = static_cast<Offset>(from.end);
    to.rowidStatus = from.rowidStatus;
    to.header = from.header;
    to.partial = from.partial;
    to.wholeCell = from.wholeCell;
    to.exactBlock = from.exactBlock;
    to.ambiguousReading = from.ambiguousReading;
}

}  // namespace

RowFacts FactsOf(const FoundRecord& found, const dbsalvage_table* table) {
    return FactsOfRecord(found, table);
}

RowFacts FactsOf(const KeptRecord& found, const dbsalvage_table* table) {
    return FactsOfRecord(found, table);
}

// Everything later steps need to compare records without loading them is worked out here, before
// the values may leave memory.
void Stash(FoundRecord& found, RecordSpill& spill) {
    RowHash hash;
    RowHash match;
    RowHash laterTypes;
    found.whole = true;
    const std::vector<CarvedValue>& values = found.record.values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const CarvedValue& value = values[i];
        if ((value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0) {
            found.whole = false;
        }
        hash.AddInteger(static_cast<std::int64_t>(value.serialType));
        hash.Add(0, value.bytes.data(), value.bytes.size());
        // Three hashes of differing strictness: `hash` covers each type and all bytes, `match`
        // leaves out the type of the first value but keeps its bytes, and `laterTypes` covers only
        // the types after the first. Two records that differ in nothing but the first type thus
        // have different values hashes and equal match hashes.
        if (i > 0) {
            match.AddInteger(static_cast<std::int64_t>(value.serialType));
            laterTypes.AddInteger(static_cast<std::int64_t>(value.serialType));
        }
        match.Add(0, value.bytes.data(), value.bytes.size());
    }
    found.valuesHash = hash.value();
    found.matchHash = match.value();
    found.laterTypesHash = laterTypes.value();
    if (!values.empty()) {
        found.firstType = values[0].serialType;
        found.firstRebuilt = (values[0].flags & DBSALVAGE_VALUE_REBUILT) != 0;
    }
    // Counted now, because DropValues empties the vector.
    found.valueCount = found.record.values.size();
    const std::int64_t at = spill.Append(found.record);
    if (at < 0) return;  // no file, or a full disk: the values stay here
    found.spilled = at;
    DropValues(found.record);
}

// The answer points to `scratch`, so it holds only until `scratch` is used again. Null means that
// the spill file could not give the values back.
const CarvedRecord* ValuesOf(const KeptRecord& found, const RecordSpill& spill,
                             CarvedRecord& scratch) {
    if (found.spilled >= 0) {
        if (!spill.Load(found.spilled, scratch)) return nullptr;
    } else if (found.held) {
        scratch = *found.held;
    } else {
        scratch = CarvedRecord();  // its values were let go (the schema pass's other rows)
    }
    // The kept head goes over the loaded one last, so that changes made to it since the values
    // were stored count.
    CopyHead(found.record, scratch);
    return &scratch;
}

KeptRecord::KeptRecord(FoundRecord&& found)
    : target(found.target),
      attribution(found.attribution),
      flags(found.flags),
      valueFacts(found.valueFacts),
      doubts(found.doubts),
      valueCount(static_cast<std::uint32_t>(found.valueCount)),
      merged(found.merged),
      doubted(found.doubted),
      whole(found.whole),
      firstRebuilt(found.firstRebuilt),
      parser(found.parser),
      liveRowid(found.liveRowid),
      sameAsLive(found.sameAsLive),
      spilled(found.spilled),
      valuesHash(found.valuesHash),
      matchHash(found.matchHash),
      laterTypesHash(found.laterTypesHash),
      firstType(found.firstType),
      places(found.places) {
    const CarvedRecord& r = found.record;
    CopyHead(r, record);
    if (!found.candidates.empty()) candidates = found.candidates;
    // Not spilled: the values stay in memory, where there are any.
    if (spilled < 0 && (!r.values.empty() || !r.readings.empty())) {
        // `r` refers to the record moved from here; its values must not be read through it
        // afterwards.
        held = std::make_unique<CarvedRecord>(std::move(found.record));
    }
}

// Empty for a spilled record as well, so an empty answer does not mean a record without values;
// ValuesOf reads those.
const std::vector<CarvedValue>& KeptRecord::values() const {
    static const std::vector<CarvedValue> kNone;
    return held ? held->values : kNone;
}

Places::Places(const std::vector<CarvedPlace>& places) {
    for (const CarvedPlace& place : places) push_back(place);
}

Places& Places::operator=(const Places& other) {
    // Without this, assigning an object to itself would free `rest_` before it is copied.
    if (this == &other) return *this;
    offset_ = other.offset_;
    page_ = other.page_;
    frame_ = other.frame_;
    transaction_ = other.transaction_;
    region_ = other.region_;
    image_ = other.image_;
    state_ = other.state_;
    wide_ = other.wide_;
    count_ = other.count_;
    rest_.reset();
    if (other.rest_) rest_ = std::make_unique<std::vector<CarvedPlace>>(*other.rest_);
    return *this;
}

// `i` must be below the count. With the first place held inline, place 1 is `rest_[0]`; in the
// wide form place 1 is `rest_[1]`.
CarvedPlace Places::operator[](std::size_t i) const {
    if (wide_) return (*rest_)[i];
    if (i > 0) return (*rest_)[i - 1];
    CarvedPlace place;
    place.region = region_;
    place.page = page_;
    place.offset = offset_;
    place.image = image_;
    place.frame = frame_;
    place.state = state_;
    place.transaction = transaction_;
    return place;
}

void Places::push_back(const CarvedPlace& place) {
    ++count_;
    if (count_ == 1) {
        const auto fits = [](std::int64_t value, std::int64_t lo, std::int64_t hi) {
            return value >= lo && value <= hi;
        };
        // Decided once, by the first place: one with frame 5000000000 exceeds 32 bits, so it and
        // all later ones go to `rest_` uncut.
        wide_ = !fits(place.page, 0, UINT32_MAX) || !fits(place.frame, 0, UINT32_MAX) ||
                !fits(place.image, INT8_MIN, INT8_MAX) || !fits(place.state, INT8_MIN, INT8_MAX);
        if (!wide_) {
            offset_ = place.offset;
            page_ = static_cast<std::uint32_t>(place.page);
            frame_ = static_cast<std::uint32_t>(place.frame);
            transaction_ = place.transaction;
            region_ = place.region;
            image_ = static_cast<std::int8_t>(place.image);
            state_ = static_cast<std::int8_t>(place.state);
            return;
        }
    }
    if (!rest_) rest_ = std::make_unique<std::vector<CarvedPlace>>();
    rest_->push_back(place);
}

void Places::Append(const Places& other) {
    for (const CarvedPlace& place : other) push_back(place);
}

Candidates& Candidates::operator=(const std::vector<int>& tables) {
    if (tables.empty()) {
        tables_.reset();
        return *this;
    }
    // The length stands before the entries: tables 3 and 7 are stored as 2, 3, 7. No tables means
    // no allocation.
    std::unique_ptr<int[]> held(new int[tables.size() + 1]);
    held[0] = static_cast<int>(tables.size());
    std::copy(tables.begin(), tables.end(), held.get() + 1);
    tables_ = std::move(held);
    return *this;
}

// Swapping with an empty vector gives the memory back, which clear() would not.
void DropValues(CarvedRecord& record) {
    std::vector<std::uint64_t>().swap(record.serialTypes);
    std::vector<CarvedValue>().swap(record.values);
    std::vector<std::uint32_t>().swap(record.overflowPages);
    std::vector<std::vector<CarvedValue>>().swap(record.readings);
}

// Works on values in memory, so it belongs before Stash. With values of 4, 8 and 2 bytes starting
// at 100 and a cut at 110, the first stays, the second (104 to 112) keeps 6 bytes as partial, and
// the third is lost.
void CutValuesAt(CarvedRecord& record, std::int64_t cut) {
    std::int64_t at = record.valuesStart;
    for (CarvedValue& value : record.values) {
        const std::int64_t size = SerialTypeSize(value.serialType);
        // Values that take no bytes, such as NULL, stay intact even beyond the cut, as their type
        // alone gives them.
        if (size > 0 && at + size > cut) {
            if (at >= cut) {
                value.hasBytes = false;
                value.bytes.clear();
                value.flags |= DBSALVAGE_VALUE_LOST;
            } else {
                // The minimum keeps resize from padding with zeros a value that already held fewer
                // bytes.
                value.bytes.resize(
                    std::min(value.bytes.size(), static_cast<std::size_t>(cut - at)));
                value.flags |= DBSALVAGE_VALUE_PARTIAL;
            }
            record.partial = true;
        }
        at += size;
    }
    record.end = std::min(record.end, cut);
}
