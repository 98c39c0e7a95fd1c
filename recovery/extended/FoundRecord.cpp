#include "recovery/extended/FoundRecord.h"

#include <algorithm>

#include "recovery/Certainty.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/RowHash.h"

std::uint32_t ValueFactsOf(const CarvedRecord& record, int encoding, std::uint32_t* ofWhole) {
    std::uint32_t facts = 0;
    if (ofWhole != nullptr) *ofWhole = 0;
    for (const CarvedValue& value : record.values) {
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
    found.valueFacts = ValueFactsOf(found.record, encoding, &ofWhole);
    RowFacts facts = FactsOf(found);
    facts.values = ofWhole;
    found.doubted = DoubtedForContent(RateRow(EvidenceOf(facts)));
}

RowFacts FactsOf(const FoundRecord& found, const dbsalvage_table* table) {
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
        RowHash first;
        first.Add(0, values[0].bytes.data(), values[0].bytes.size());
        found.firstBytesHash = first.value();
        found.firstType = values[0].serialType;
        found.firstRebuilt = (values[0].flags & DBSALVAGE_VALUE_REBUILT) != 0;
    }
    found.valueCount = found.record.values.size();
    const std::int64_t at = spill.Append(found.record);
    if (at < 0) return;  // no file, or a full disk: the values stay here
    found.spilled = at;
    DropValues(found.record);
}

const CarvedRecord* ValuesOf(const FoundRecord& found, const RecordSpill& spill,
                             CarvedRecord& scratch) {
    if (found.spilled < 0) return &found.record;
    scratch = found.record;
    return spill.Load(found.spilled, scratch) ? &scratch : nullptr;
}

void DropValues(CarvedRecord& record) {
    std::vector<std::uint64_t>().swap(record.serialTypes);
    std::vector<CarvedValue>().swap(record.values);
    std::vector<std::uint32_t>().swap(record.overflowPages);
    std::vector<std::vector<CarvedValue>>().swap(record.readings);
}

void CutValuesAt(CarvedRecord& record, std::int64_t cut) {
    std::int64_t at = record.valuesStart;
    for (CarvedValue& value : record.values) {
        const std::int64_t size = SerialTypeSize(value.serialType);
        if (size > 0 && at + size > cut) {
            if (at >= cut) {
                value.hasBytes = false;
                value.bytes.clear();
                value.flags |= DBSALVAGE_VALUE_LOST;
            } else {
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
