// A record the search keeps is held compact (KeptRecord) and its carved record waits in the
// spill file: what ValuesOf gives back must be every field the carved record had, under what
// the later stages noted since (a rowid another copy read), whether the spill took it or not;
// the places and candidates a kept record holds apart must behave as the vectors they stand
// for; and a collection's keys must find each row kept under them, in image order or not,
// the reading its values leave in no doubt standing under a key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/extended/Collection.h"
#include "recovery/extended/FoundRecord.h"
#include "recovery/extended/RecordSpill.h"

namespace {

CarvedValue Value(std::uint64_t serialType, const std::string& bytes, std::uint32_t flags = 0) {
    CarvedValue value;
    value.serialType = serialType;
    value.hasBytes = !bytes.empty();
    value.bytes = bytes;
    value.flags = flags;
    return value;
}

// A found record whose every field is set to something other than its default.
FoundRecord Found() {
    FoundRecord found;
    CarvedRecord& r = found.record;
    r.serialTypes = {1, 19, 0};
    r.values = {Value(1, "\x07"), Value(19, "abc"), Value(0, "", DBSALVAGE_VALUE_LOST)};
    r.rowid = 123456789012;
    r.rowidStatus = RowidStatus::Estimated;
    r.header = HeaderStatus::Rebuilt;
    r.rebuiltField = 1;
    r.partial = true;
    r.wholeCell = true;
    r.cellStart = 4000;
    r.valuesStart = 4005;
    r.end = 65536;
    r.exactBlock = true;
    r.endsAtCell = true;
    r.endsNearCell = true;
    r.overflowPages = {7, 9};
    r.chainOverruns = true;
    r.crossesFreedCell = true;
    r.readings = {{Value(2, "\x01\x02"), Value(17, "ab")}};
    r.ambiguousReading = true;
    found.target = 3;
    found.attribution = DBSALVAGE_TABLE_BY_FIT;
    CarvedPlace first{RowRegion::Freeblock, 12, 12 * 4096 + 4000};
    CarvedPlace second{RowRegion::Freelist, 40, 40 * 4096 + 100};
    second.image = DBSALVAGE_IMAGE_WAL;
    second.frame = 5;
    second.state = 2;
    second.transaction = 3;
    found.places = {first, second};
    found.parser = "messages";
    found.flags = DBSALVAGE_ROW_PARTIAL;
    found.valueFacts = 5;
    found.doubts = 6;
    found.candidates = {3, 4};
    return found;
}

void ExpectSameValues(const std::vector<CarvedValue>& a, const std::vector<CarvedValue>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].serialType, b[i].serialType) << i;
        EXPECT_EQ(a[i].hasBytes, b[i].hasBytes) << i;
        EXPECT_EQ(a[i].bytes, b[i].bytes) << i;
        EXPECT_EQ(a[i].flags, b[i].flags) << i;
    }
}

void ExpectSameRecord(const CarvedRecord& a, const CarvedRecord& b) {
    EXPECT_EQ(a.serialTypes, b.serialTypes);
    ExpectSameValues(a.values, b.values);
    EXPECT_EQ(a.rowid, b.rowid);
    EXPECT_EQ(a.rowidStatus, b.rowidStatus);
    EXPECT_EQ(a.header, b.header);
    EXPECT_EQ(a.rebuiltField, b.rebuiltField);
    EXPECT_EQ(a.partial, b.partial);
    EXPECT_EQ(a.wholeCell, b.wholeCell);
    EXPECT_EQ(a.cellStart, b.cellStart);
    EXPECT_EQ(a.valuesStart, b.valuesStart);
    EXPECT_EQ(a.end, b.end);
    EXPECT_EQ(a.exactBlock, b.exactBlock);
    EXPECT_EQ(a.endsAtCell, b.endsAtCell);
    EXPECT_EQ(a.endsNearCell, b.endsNearCell);
    EXPECT_EQ(a.overflowPages, b.overflowPages);
    EXPECT_EQ(a.chainOverruns, b.chainOverruns);
    EXPECT_EQ(a.crossesFreedCell, b.crossesFreedCell);
    ASSERT_EQ(a.readings.size(), b.readings.size());
    for (std::size_t i = 0; i < a.readings.size(); ++i)
        ExpectSameValues(a.readings[i], b.readings[i]);
    EXPECT_EQ(a.ambiguousReading, b.ambiguousReading);
}

void ExpectSamePlace(const CarvedPlace& a, const CarvedPlace& b) {
    EXPECT_EQ(a.region, b.region);
    EXPECT_EQ(a.page, b.page);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(a.frame, b.frame);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.transaction, b.transaction);
}

// With a spill file, and without one (the records then stay in memory): the same record back.
TEST(KeptRecord, GivesBackEveryFieldOfItsCarvedRecordWithOrWithoutTheSpill) {
    for (const bool spillOpen : {true, false}) {
        SCOPED_TRACE(spillOpen ? "spilled" : "held in memory");
        RecordSpill spill;
        if (spillOpen) {
            ASSERT_TRUE(spill.Open());
        }
        FoundRecord found = Found();
        const FoundRecord original = found;
        Stash(found, spill);
        EXPECT_EQ(found.spilled >= 0, spillOpen);
        KeptRecord kept(std::move(found));

        // What the stages read of it in memory.
        EXPECT_EQ(kept.record.rowid, original.record.rowid);
        EXPECT_EQ(kept.record.rowidStatus, original.record.rowidStatus);
        EXPECT_EQ(kept.record.header, original.record.header);
        EXPECT_EQ(kept.record.cellStart, original.record.cellStart);
        EXPECT_EQ(kept.record.end, original.record.end);
        EXPECT_TRUE(kept.record.partial && kept.record.exactBlock && kept.record.wholeCell);
        EXPECT_EQ(kept.valueCount, 3u);
        EXPECT_FALSE(kept.whole);  // a value lost
        EXPECT_EQ(kept.firstType, 1u);
        EXPECT_EQ(kept.target, original.target);
        EXPECT_STREQ(kept.parser, "messages");
        EXPECT_EQ(kept.candidates.tables(), original.candidates);
        ASSERT_EQ(kept.places.size(), 2u);
        ExpectSamePlace(kept.places[0], original.places[0]);
        ExpectSamePlace(kept.places[1], original.places[1]);
        const RowFacts facts = FactsOf(kept);
        EXPECT_EQ(facts.rowid, original.record.rowid);
        EXPECT_TRUE(facts.ambiguousReading);
        EXPECT_EQ(facts.doubts, 6u);

        CarvedRecord scratch;
        const CarvedRecord* back = ValuesOf(kept, spill, scratch);
        ASSERT_NE(back, nullptr);
        ExpectSameRecord(*back, original.record);

        // A rowid another copy read, noted in the head, is the record's when read back.
        kept.record.rowid = 42;
        kept.record.rowidStatus = RowidStatus::Decoded;
        back = ValuesOf(kept, spill, scratch);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->rowid, 42);
        EXPECT_EQ(back->rowidStatus, RowidStatus::Decoded);
        ExpectSameValues(back->values, original.record.values);
    }
}

TEST(KeptRecord, PlacesAndCandidatesCopyAppendAndClearAsVectorsDo) {
    KeptRecord a(Found());
    KeptRecord b(Found());
    CarvedPlace third{RowRegion::Gap, 77, 77 * 4096};
    b.places.push_back(third);
    a.places.Append(b.places);
    ASSERT_EQ(a.places.size(), 5u);
    ExpectSamePlace(a.places[4], third);
    std::vector<std::int64_t> pages;
    for (const CarvedPlace& place : a.places) pages.push_back(place.page);
    EXPECT_EQ(pages, (std::vector<std::int64_t>{12, 40, 12, 40, 77}));
    const Places copy = a.places;  // a copy owns its own places
    a.places.push_back(third);
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_EQ(a.places.size(), 6u);

    EXPECT_EQ(Places().size(), 0u);
    EXPECT_TRUE(Places().empty());

    // A first place wider than the fields it is packed in stays whole.
    CarvedPlace wide{RowRegion::Orphan, std::int64_t{1} << 33, std::int64_t{1} << 45};
    wide.frame = std::int64_t{1} << 40;
    wide.image = DBSALVAGE_IMAGE_JOURNAL;
    wide.state = 300;
    wide.transaction = -7;
    Places wider(std::vector<CarvedPlace>{wide, third});
    ASSERT_EQ(wider.size(), 2u);
    ExpectSamePlace(wider.front(), wide);
    ExpectSamePlace(wider[1], third);
    Places packed(std::vector<CarvedPlace>{third, wide});
    ExpectSamePlace(packed.front(), third);
    ExpectSamePlace(packed[1], wide);

    a.candidates.clear();
    EXPECT_TRUE(a.candidates.empty());
    EXPECT_TRUE(a.candidates.tables().empty());
    a.candidates = std::vector<int>{5, 6, 7};
    const std::vector<int>& tables = a.candidates;
    EXPECT_EQ(tables, (std::vector<int>{5, 6, 7}));
    std::swap(a.candidates, b.candidates);
    EXPECT_EQ(a.candidates.tables(), (std::vector<int>{3, 4}));
    EXPECT_EQ(b.candidates.size(), 3u);
}

// A found record of image `image` whose first value byte is at `valuesStart`, under its key.
std::int64_t At(FoundRecord& found, std::int64_t image, std::int64_t valuesStart) {
    found.record.valuesStart = valuesStart;
    return RecordKey(image, valuesStart);
}

// Keys of images in order, keys of an earlier image after them (as the profiles' searches add
// theirs), a key freed and taken again, and keys of a later collection appended.
TEST(Collection, FindsEachRowUnderItsKeyInImageOrderOrNot) {
    Collection rows;
    const FoundRecord sure = Found();
    FoundRecord found = Found();
    found.doubted = true;
    const std::int64_t k1a = At(found, 1, 40);
    rows.Add(k1a, found);
    const std::int64_t k1b = At(found, 1, 8);
    rows.Add(k1b, found);
    const std::int64_t k3 = At(found, 3, 8);
    rows.Add(k3, found);
    const std::int64_t k2 = At(found, 2, 8);  // an earlier image
    rows.Add(k2, found);
    EXPECT_EQ(rows.byKey.Find(k1a, rows.rows), 0u);
    EXPECT_EQ(rows.byKey.Find(k1b, rows.rows), 1u);
    EXPECT_EQ(rows.byKey.Find(k3, rows.rows), 2u);
    EXPECT_EQ(rows.byKey.Find(k2, rows.rows), 3u);
    for (const std::int64_t none : {RecordKey(0, 8), RecordKey(1, 9), RecordKey(4, 8)}) {
        EXPECT_EQ(rows.byKey.Find(none, rows.rows), RecordKeys::kNone) << none;
    }
    // A reading left in no doubt replaces the doubted ones under their keys.
    EXPECT_EQ(rows.Standing(k1b, sure), nullptr);
    EXPECT_EQ(rows.Standing(k2, sure), nullptr);
    EXPECT_TRUE(rows.rows[1].merged && rows.rows[3].merged);
    EXPECT_EQ(rows.byKey.Find(k1b, rows.rows), RecordKeys::kNone);
    EXPECT_EQ(rows.byKey.Find(k2, rows.rows), RecordKeys::kNone);
    FoundRecord replacing = sure;
    At(replacing, 1, 8);
    rows.Add(k1b, replacing);
    EXPECT_EQ(rows.Standing(k1b, found), &rows.rows[4]);
    EXPECT_EQ(rows.Standing(k1a, found), &rows.rows[0]) << "doubted, and so is the new one";

    Collection later;
    const std::int64_t k5 = At(found, 5, 8);
    later.Add(k5, found);
    const std::int64_t k6 = At(found, 6, 8);
    later.Add(k6, found);
    EXPECT_EQ(later.Standing(k5, sure), nullptr);
    rows.Append(later);
    EXPECT_TRUE(later.rows.empty());
    ASSERT_EQ(rows.rows.size(), 7u);
    EXPECT_EQ(rows.byKey.Find(k5, rows.rows), RecordKeys::kNone);
    EXPECT_EQ(rows.byKey.Find(k6, rows.rows), 6u);
    EXPECT_EQ(rows.byKey.Find(k3, rows.rows), 2u);
    EXPECT_EQ(rows.Standing(k6, found), &rows.rows[6]);
}

}  // namespace
