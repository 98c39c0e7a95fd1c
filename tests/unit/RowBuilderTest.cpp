// The one conversion of a record the host's decoders kept into a row's values, and the row
// built from them: fields and candidates in, values with their serial types and flags out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "parser/RecordList.h"
#include "recovery/RowBuilder.h"

namespace {

// One field of a record as a decoder keeps it, with the candidate it was built from.
struct Field {
    // Not always a C string: a value may contain zero bytes, so the candidate's size, when
    // positive, decides how much is copied.
    const char* bytes;  // null: an empty field
    FieldCandidate candidate;
};

// One input record and its expected result. The fields, serialTypes and flags run in parallel, one
// entry per field, and are compared by index, so a new case must keep them the same length.
struct ValuesCase {
    const char* name;
    std::vector<Field> fields;
    bool typed;  // the fields came from a record header (origin.candidates set)
    // Index of the field expected to be flagged as rebuilt although the record has a header, or -1
    // for none.
    int rebuiltField;
    // Index of the single field that holds text when there is no header, or -1. Its serial type
    // then follows from its length: "hi" gives 13 + 2 * 2 = 17.
    int onlyText;
    std::vector<std::int64_t> serialTypes;
    std::vector<std::uint32_t> flags;
};

// Serial type and size are set independently and not checked against each other, so the caller
// must pass a matching pair, such as 23 and 5 for text, where 13 + 2 * 5 = 23.
FieldCandidate Candidate(std::uint64_t serialType, ValueType type, std::int32_t size) {
    FieldCandidate candidate;
    candidate.serialType = serialType;
    candidate.type = type;
    candidate.size = size;
    return candidate;
}

TEST(RowBuilder, HostValuesCarryTheirSerialTypesAndSayWhatWasLostOrRebuilt) {
    constexpr std::uint32_t kLost = DBSALVAGE_VALUE_LOST;
    constexpr std::uint32_t kRebuilt = DBSALVAGE_VALUE_REBUILT;
    const FieldCandidate text5 = Candidate(23, ValueType::Text, 5);
    const FieldCandidate int2 = Candidate(2, ValueType::Int, 2);
    const FieldCandidate null = Candidate(0, ValueType::Null, 0);
    const FieldCandidate zero = Candidate(8, ValueType::Int0, 0);
    const ValuesCase cases[] = {
        {"every value with its bytes",
         {{"hello", text5}, {"\x01\x02", int2}},
         true,
         -1,
         -1,
         {23, 2},
         {0, 0}},
        {"a value that ran past its region is lost",
         {{"hello", text5}, {nullptr, int2}},
         true,
         -1,
         -1,
         {23, 2},
         {0, kLost}},
        {"a NULL holds no bytes to lose",
         {{nullptr, null}, {"hello", text5}},
         true,
         -1,
         -1,
         {0, 23},
         {0, 0}},
        {"a constant as its one-byte value", {{"\x00", zero}}, true, -1, -1, {8}, {0}},
        {"the first serial type rebuilt",
         {{"hello", text5}, {nullptr, int2}},
         true,
         0,
         -1,
         {23, 2},
         {kRebuilt, kLost}},
        {"a text cut from other bytes, no header",
         {{nullptr, {}}, {"hi", {}}},
         false,
         -1,
         1,
         {-1, 17},
         {0, kRebuilt}},
    };
    for (const ValuesCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordPtr record(new DeletedRecord());
        std::vector<FieldCandidate> candidates;
        for (const Field& field : c.fields) {
            FieldPtr made(new RecordField());
            if (field.bytes != nullptr) {
                // A positive candidate size wins. Otherwise the string length is used, but at
                // least 1, so the constant "\x00", whose strlen is 0, still stores its one byte,
                // while "hi" without a candidate stores 2.
                const std::size_t size = field.candidate.size > 0
                                             ? static_cast<std::size_t>(field.candidate.size)
                                             : std::max<std::size_t>(std::strlen(field.bytes), 1);
                SetFieldValue(*made, reinterpret_cast<const unsigned char*>(field.bytes), size);
            }
            // Empty fields are appended too, so that field, candidate and expected value keep the
            // same index.
            AppendField(*record, std::move(made));
            candidates.push_back(field.candidate);
        }
        RecordOrigin origin;
        // The origin only points to the local vector, which therefore has to stay alive and
        // unchanged until the values are made. A null pointer stands for a record without a
        // header, where a field with no bytes gets serial type -1.
        origin.candidates = c.typed ? &candidates : nullptr;
        origin.rebuiltField = c.rebuiltField;
        origin.onlyText = c.onlyText;
        std::vector<dbsalvage_value> values;
        AppendHostValues(*record, origin, values);
        // Stops the test on a mismatch, because the loop below indexes the expected vectors by the
        // position of each value.
        ASSERT_EQ(values.size(), c.fields.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(values[i].serial_type, c.serialTypes[i]) << i;
            EXPECT_EQ(values[i].flags, c.flags[i]) << i;
            // Data is null for a NULL and for a lost value alike, so only the flags tell the two
            // apart.
            EXPECT_EQ(values[i].data == nullptr, c.fields[i].bytes == nullptr) << i;
        }
        // A lost value takes the row down to probable, with its reason.
        RowBuilder builder;
        // Gives the builder a copy, since the local values are still needed for the facts and the
        // final count.
        builder.values() = values;
        builder.places().push_back(
            {DBSALVAGE_REGION_FREEBLOCK, DBSALVAGE_IMAGE_MAIN, 2, 5000, 0, 0, 0});
        RowFacts facts;
        facts.values = FactsOfValues(values, 1);
        const dbsalvage_row& row = builder.Finish(facts);
        // Taken from the expected flags, so the reason must be present with a lost value and
        // absent without one; a rebuilt value alone must not cause it. The search compares whole
        // flag words, so a case combining kLost with another flag would need a bit test here.
        const bool lost = std::find(c.flags.begin(), c.flags.end(), kLost) != c.flags.end();
        EXPECT_EQ(std::string(row.reasons).find("lost-values") != std::string::npos, lost);
        EXPECT_EQ(row.page, 2);
        EXPECT_EQ(row.offset, 5000);
        EXPECT_EQ(row.value_count, values.size());
    }
}

}  // namespace
