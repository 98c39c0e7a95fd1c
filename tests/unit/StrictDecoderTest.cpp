/*
 * Pins down when the strict record decoder accepts a row: the serial types must match the column
 * types one by one, and the value bytes must fit a budget. The tests lay hex bytes into a small
 * page, run a parser built on column types and compare the return value, the consumed count and
 * the stored records. Recognising a row and storing it are separate results, so a row can be
 * recognised and still not be appended. The header scan and the record building behind this are
 * also tested by themselves, joined by a list of field candidates.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "parser/PagePaser.h"
#include "tests/support/PageBytes.h"

namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

// Differs from every consumed count expected on success, so finding it afterwards proves that a
// rejected row left the output alone.
constexpr int kUnset = -7;
const Strings kNullIntText{"NULL", "INT", "TEXT"};

struct StrictCase {
    const char* what;
    const char* bytes;  // from the first serial type, at page offset 4
    // Budget before the value sizes are added: 3 becomes 8 with a five-byte text and just holds 3
    // + 5 bytes, while 2 becomes 7 and is one short.
    int limit;
    // Return value; it is 1 even for a row that is recognised but not appended.
    int recognised;
    bool appended;
    Strings fields;
    int consumed;
};

// Columns NULL, INT, TEXT (an autoincrement key, a number, a text).
const StrictCase kStrictCases[] = {
    {"a NULL, the constant 1 and a text",
     "00 09 17 68 65 6C 6C 6F",
     8,
     1,
     true,
     {"", "01", "68 65 6C 6C 6F"},
     8},
    {"an integer does not pass a NULL column", "01 09 17 68 65 6C 6C 6F", 8, 0, false, {}, kUnset},
    {"no value bytes at all", "00 09 00", 8, 1, false, {}, 3},
    {"the constant 0 for the key column", "08 01 0F 2A 41", 5, 1, true, {"00", "2A", "41"}, 5},
    // The budget counts from the first serial type and grows by every value's size.
    {"a budget of the header's three bytes holds the text",
     "00 09 17 68 65 6C 6C 6F",
     3,
     1,
     true,
     {"", "01", "68 65 6C 6C 6F"},
     8},
    {"a budget one byte short: the text stays empty, the row has no value bytes",
     "00 09 17 68 65 6C 6C 6F",
     2,
     1,
     false,
     {},
     3},
    {"a text for the INT column", "00 0F 17 68 65 6C 6C 6F", 8, 0, false, {}, kUnset},
};

TEST(ParserRecordStrict, AcceptsARowOnlyWhenEveryColumnMatches) {
    for (const StrictCase& c : kStrictCases) {
        SCOPED_TRACE(c.what);
        const Bytes page = PageWith(32, 4, HexBytes(c.bytes));
        TestParser parser(32, kNullIntText);
        int consumed = kUnset;
        // Starts as the opposite of the expected result, so the decoder has to write it in every
        // case, rejected rows included.
        bool appended = !c.appended;
        EXPECT_EQ(parser.ParserRecordStrict(page.data(), 4, c.limit, &consumed, &appended),
                  c.recognised);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(appended, c.appended);
        EXPECT_EQ(parser.AllFields(), c.appended ? Rows{c.fields} : Rows{});
        // The count is checked first because the expectations above do not stop the test, and
        // Record(0) needs a record to exist.
        if (c.appended && parser.RecordCount() == 1) {
            EXPECT_EQ(parser.Record(0).rowid, 0);
        }
    }
}

TEST(ParserRecordStrict, TheKeyIsNeverTakenFromTheBytesInFront) {
    // 00 | 1A payload length | 07 rowid | 04 header length in front of the serial types.
    const Bytes page = PageWith(32, 0, HexBytes("00 1A 07 04 00 09 17 68 65 6C 6C 6F"));
    TestParser parser(32, kNullIntText);
    int consumed = kUnset;
    EXPECT_EQ(parser.ParserRecordStrict(page.data(), 4, 8, &consumed), 1);
    ASSERT_EQ(parser.RecordCount(), 1u);
    EXPECT_EQ(parser.Record(0).rowid, 0);
}

TEST(ParserRecordStrict, RejectsAHeaderThatRunsToWithinTenBytesOfThePageEnd) {
    // The third serial type stands at offset 7 of a 16-byte page: 7 + 10 > 16. The lenient
    // decoder keeps the two values it matched; the strict one rejects the row.
    const Bytes page = PageWith(16, 5, HexBytes("00 01 17 68 65 6C 6C 6F"));
    TestParser parser(16, kNullIntText);
    int consumed = kUnset;
    EXPECT_EQ(parser.ParserRecordStrict(page.data(), 5, 8, &consumed), 0);
    EXPECT_EQ(consumed, kUnset);
    EXPECT_EQ(parser.RecordCount(), 0u);

    // The third type did not match, so the values start at offset 7 and the INT column reads that
    // type's own byte, 17.
    EXPECT_EQ(parser.ParserRecordEx(page.data(), 5, 8, 1, 0, &consumed), 1);
    EXPECT_EQ(parser.AllFields(), (Rows{{"", "17"}}));
}

TEST(ParserRecordStrict, WithoutColumnTypesRecognisesAnEmptyRow) {
    const Bytes page = PageWith(32, 0, HexBytes("0F 41"));
    TestParser parser(32);
    int consumed = kUnset;
    EXPECT_EQ(parser.ParserRecordStrict(page.data(), 0, 8, &consumed), 1);
    EXPECT_EQ(consumed, 1);
    EXPECT_EQ(parser.RecordCount(), 0u);
}

// Three one-byte serial types move the position from 2 to 5, the first value byte. The budget
// grows by the sizes 0 + 0 + 5, from 8 to 13. Type 09 is an INT1 of size 0 because its value, 1,
// lies in the type itself.
TEST(ParserRecordHeader, MatchesOneSerialTypePerColumnAndGrowsTheBudget) {
    const Bytes page = PageWith(32, 2, HexBytes("00 09 17 68 65 6C 6C 6F"));
    TestParser parser(32, kNullIntText);
    std::vector<FieldCandidate> candidates;
    std::int64_t position = 2;
    std::int64_t limit = 8;
    ASSERT_TRUE(parser.ParserRecordHeader(page.data(), candidates, position, limit));
    EXPECT_EQ(position, 5);
    EXPECT_EQ(limit, 13);
    ASSERT_EQ(candidates.size(), 3u);
    const char* types[] = {"NULL", "INT1", "TEXT"};
    const std::int32_t sizes[] = {0, 0, 5};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(ValueTypeName(candidates[i].type), types[i]);
        EXPECT_EQ(candidates[i].size, sizes[i]);
    }
}

TEST(InitFieldCandidates, GivesOneEmptyCandidatePerColumnThatBuildsAnEmptyField) {
    TestParser parser(32, {"INT", "TEXT", "TEXT", "BLOB", "NULL"});
    std::vector<FieldCandidate> candidates;
    parser.InitFieldCandidates(candidates);
    ASSERT_EQ(candidates.size(), 5u);
    for (const FieldCandidate& candidate : candidates) {
        EXPECT_EQ(candidate.size, 0);
        EXPECT_STREQ(ValueTypeName(candidate.type), "");
    }

    // Filled with 41 so that a byte read by mistake would show up in a field.
    const Bytes page(32, 0x41);
    DeletedRecord record;
    std::int64_t position = 0;
    EXPECT_FALSE(parser.BuildRecord(&record, candidates, page.data(), position, 0, 32));
    EXPECT_EQ(FieldsHex(record), Strings(5, ""));
    EXPECT_EQ(position, 0);
    // This record was built outside the parser's list, so the test releases its fields itself.
    FreeRecordFields(&record);
}

}  // namespace
