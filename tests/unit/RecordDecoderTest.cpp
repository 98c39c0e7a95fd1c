#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "DeletedRecord.h"
#include "parser/PagePaser.h"
#include "tests/support/PageBytes.h"

namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

// The complete leaf cell of a row (INTEGER 42, 'abcd', 'hello') with rowid 5:
//   0E payload length 14 | 05 rowid | 04 header length | 01 15 17 serial types (int of 1 byte,
//   text of 4, text of 5) | 2A | 61 62 63 64 | 68 65 6C 6C 6F
constexpr char kCell[] = "0E 05 04 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F";
const Strings kCellFields{"2A", "61 62 63 64", "68 65 6C 6C 6F"};
const Strings kIntTextText{"INT", "TEXT", "TEXT"};

// Written by a decoder only when it recognises a record.
constexpr int kUnset = -7;

struct Outcome {
    int recognised;
    int consumed;
};

Outcome Record(TestParser& parser, const Bytes& page, int offset, int limit, int mode,
               CellShape shape) {
    int consumed = kUnset;
    const int recognised = parser.ParserRecord(
        page.data(), offset, limit, mode, shape.payloadLenWidth, shape.rowidWidth,
        shape.headerLenWidth, shape.firstValueSize, &consumed);
    return {recognised, consumed};
}

Outcome RecordEx(TestParser& parser, const Bytes& page, int start, int length, int mode,
                 int scanned) {
    int consumed = kUnset;
    const int recognised =
        parser.ParserRecordEx(page.data(), start, length, mode, scanned, &consumed);
    return {recognised, consumed};
}

Outcome RecordStrict(TestParser& parser, const Bytes& page, int start, int limit) {
    int consumed = kUnset;
    const int recognised = parser.ParserRecordStrict(page.data(), start, limit, &consumed);
    return {recognised, consumed};
}

CellShape Shape(int w1, int w2, int w3, int f) { return CellShape{w1, w2, w3, f}; }

// --- construction -------------------------------------------------------------------------

TEST(CPagePaser, StartsWithTheUnlearnedCellShapeAndScanFlagOne) {
    DeletedRecordList list;
    CPagePaser parser(L"x.db", nullptr, &list);
    EXPECT_EQ(parser.recordList, &list);
    EXPECT_EQ(parser.dbPath, L"x.db");
    EXPECT_EQ(parser.cellShape.payloadLenWidth, 1);
    EXPECT_EQ(parser.cellShape.rowidWidth, 1);
    EXPECT_EQ(parser.cellShape.headerLenWidth, 1);
    EXPECT_EQ(parser.cellShape.firstValueSize, 1);
    EXPECT_EQ(parser.scanFlags, 1);
    EXPECT_EQ(parser.pageSize, 0);
    EXPECT_EQ(parser.fileSize, 0);
    EXPECT_EQ(parser.callback, nullptr);
    EXPECT_EQ(parser.fileHandle, nullptr);
    EXPECT_TRUE(parser.columnTypes.empty());
    // The base slots do nothing and find nothing.
    EXPECT_EQ(parser.ParserPages(), 0);
    EXPECT_EQ(parser.GetTablePages(nullptr, "t", 2, 1024), 0);
    EXPECT_EQ(parser.GetFreeListPages(nullptr, "t", 2, 1024), 0);
    EXPECT_EQ(parser.ParserFreeBlockPayload(nullptr, 8, nullptr), 0);
    EXPECT_EQ(parser.CheckRecordHeader(nullptr, 0, 0), -1);
    EXPECT_TRUE(parser.tableName.empty());
}

// --- ParserRecord -------------------------------------------------------------------------

TEST(ParserRecord, DecodesACompleteCellThatFillsThePage) {
    // The page is the cell and nothing more: the last value ends at the page end.
    const Bytes page = HexBytes(kCell);
    TestParser parser(16, kIntTextText);
    // In mode 0 the budget is the cell's own size, whatever the caller passed.
    const Outcome out = Record(parser, page, 0, 1, 0, Shape(1, 1, 1, 1));
    EXPECT_EQ(out.recognised, 1);
    EXPECT_EQ(out.consumed, 16);
    ASSERT_EQ(parser.RecordCount(), 1u);
    EXPECT_EQ(FieldsHex(parser.Record(0)), kCellFields);
    EXPECT_EQ(parser.Record(0).rowid, 5);
}

TEST(ParserRecord, RejectsACellWhoseFirstValueDoesNotFitItsColumn) {
    const Bytes page = HexBytes(kCell);
    TestParser parser(16, {"TEXT", "TEXT", "TEXT"});
    const Outcome out = Record(parser, page, 0, 16, 0, Shape(1, 1, 1, 1));
    EXPECT_EQ(out.recognised, 0);
    EXPECT_EQ(out.consumed, kUnset);
    EXPECT_EQ(parser.RecordCount(), 0u);
}

TEST(ParserRecord, ATableWithASingleColumnTypeIsNeverDecoded) {
    // 03 payload length | 05 rowid | 02 header length | 01 int of one byte | 2A
    const Bytes page = PageWith(32, 0, HexBytes("03 05 02 01 2A"));
    TestParser parser(32, {"INT"});
    EXPECT_EQ(Record(parser, page, 0, 32, 0, Shape(1, 1, 1, 1)).recognised, 0);
    EXPECT_EQ(Record(parser, page, 0, 32, 1, Shape(1, 1, 1, 1)).recognised, 0);
    EXPECT_EQ(parser.RecordCount(), 0u);

    // The lenient decoder takes the same record from its serial type on.
    const Outcome out = RecordEx(parser, page, 3, 29, 1, 0);
    EXPECT_EQ(out.recognised, 1);
    EXPECT_EQ(out.consumed, 2);
    ASSERT_EQ(parser.RecordCount(), 1u);
    EXPECT_EQ(FieldsHex(parser.Record(0)), Strings{"2A"});
    EXPECT_EQ(parser.Record(0).rowid, 5);

    parser.columnTypes.clear();
    EXPECT_EQ(RecordEx(parser, page, 3, 29, 1, 0).recognised, 0);
}

// The cell of kCell after a freeblock header (next 00 00, size 00 10) took its first four
// bytes, the first serial type among them.
constexpr char kFreedCell[] = "00 00 00 10 15 17 2A 61 62 63 64 68 65 6C 6C 6F";

// A freed cell whose first four bytes a freeblock header (next 00 00, size) overwrote. The
// learned shape says where the serial types stood; with one-byte varints the first serial
// type was overwritten too and the first value is taken with the learned size, unchecked.
struct OverwrittenCase {
    const char* what;
    CellShape shape;
    const char* bytes;  // at page offset 8
    int limit;
    std::int64_t rowid;
    Strings fields;
    int consumed;
};

const OverwrittenCase kOverwrittenCases[] = {
    {"one-byte varints, first value of 1 byte", Shape(1, 1, 1, 1), kFreedCell, 16, 0, kCellFields,
     16},
    {"one-byte varints, empty first value",
     Shape(1, 1, 1, 0),
     kFreedCell,
     16,
     0,
     {"", "2A 61 62 63", "64 68 65 6C 6C"},
     15},
    {"one-byte varints, first value of 2 bytes",
     Shape(1, 1, 1, 2),
     kFreedCell,
     16,
     0,
     {"2A 61", "62 63 64 68", "65 6C 6C 6F 00"},
     17},
    // The budget grows by the size of every value, the unchecked first one included: the
    // values end 16 bytes from the offset, and 6 + 1 + 4 + 5 = 16.
    {"a budget that the values' sizes grow to fit exactly", Shape(1, 1, 1, 1), kFreedCell, 6, 0,
     kCellFields, 16},
    {"one byte less: the last value stays empty",
     Shape(1, 1, 1, 1),
     kFreedCell,
     5,
     0,
     {"2A", "61 62 63 64", ""},
     11},
    {"a value past the budget stays empty, and so does every later one",
     Shape(1, 1, 1, 1),
     kFreedCell,
     0,
     0,
     {"2A", "", ""},
     7},
    {"two-byte payload length: rowid from offset + 2, first serial type at offset + 4",
     Shape(2, 1, 1, 1), "00 00 07 2C 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F", 16, 7, kCellFields,
     17},
    {"the varint at offset + 2 is wider than the learned rowid: no rowid", Shape(2, 1, 1, 1),
     "00 00 87 2C 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F", 16, 0, kCellFields, 17},
    {"two-byte rowid of the learned width", Shape(2, 2, 1, 1),
     "00 00 87 2C 04 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F", 16, 7 * 128 + 0x2C, kCellFields, 18},
    {"one-byte payload length: no rowid", Shape(1, 2, 1, 1),
     "00 00 07 2C 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F", 16, 0, kCellFields, 17},
};

TEST(ParserRecord, RebuildsAnOverwrittenCellWithTheLearnedShape) {
    for (const OverwrittenCase& c : kOverwrittenCases) {
        SCOPED_TRACE(c.what);
        const Bytes page = PageWith(48, 8, HexBytes(c.bytes));
        TestParser parser(48, kIntTextText);
        const Outcome out = Record(parser, page, 8, c.limit, 1, c.shape);
        EXPECT_EQ(out.recognised, 1);
        EXPECT_EQ(out.consumed, c.consumed);
        ASSERT_EQ(parser.RecordCount(), 1u);
        EXPECT_EQ(FieldsHex(parser.Record(0)), c.fields);
        EXPECT_EQ(parser.Record(0).rowid, c.rowid);
    }
}

// Complete cells (mode 0) near the limits of the page and of the cell's own size.
struct BoundsCase {
    const char* what;
    int pageSize;
    int offset;
    const char* bytes;
    int recognised;
    Strings fields;  // of the appended record
    int consumed;
};

const BoundsCase kBoundsCases[] = {
    {"a value past the payload length stays empty, and so does every later one",
     64,
     0,
     "06 05 04 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F",
     1,
     {"2A", "", ""},
     7},
    {"a value past the page end stays empty",
     15,
     0,
     "0E 05 04 01 15 17 2A 61 62 63 64 68 65 6C 6C",
     1,
     {"2A", "61 62 63 64", ""},
     11},
    {"the header loop stops ten bytes before the page end and keeps what it matched",
     16,
     2,
     "0E 05 04 01 15 17 2A 61 62 63 64 68 65 6C",
     1,
     {"17", "2A 61 62 63"},
     10},
    {"a value larger than the page stays empty and takes no bytes",
     64,
     0,
     "0E 05 05 01 81 55 0F 2A 41",
     1,
     {"2A", "", "41"},
     9},
    {"payload length equal to the page size", 64, 0,
     "40 05 04 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F", 1, kCellFields, 16},
    {"payload length above the page size",
     64,
     0,
     "41 05 04 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F",
     0,
     {},
     kUnset},
    {"header length equal to the page size", 64, 0,
     "0E 05 40 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F", 1, kCellFields, 16},
    {"header length above the page size",
     64,
     0,
     "0E 05 41 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F",
     0,
     {},
     kUnset},
    {"a rowid varint that would cross the page end", 64, 62, "0E 85", 0, {}, kUnset},
};

TEST(ParserRecord, KeepsEveryCopyInsideTheCellAndThePage) {
    for (const BoundsCase& c : kBoundsCases) {
        SCOPED_TRACE(c.what);
        const Bytes page =
            PageWith(c.pageSize, static_cast<std::size_t>(c.offset), HexBytes(c.bytes));
        TestParser parser(c.pageSize, kIntTextText);
        const Outcome out = Record(parser, page, c.offset, c.pageSize, 0, Shape(1, 1, 1, 1));
        EXPECT_EQ(out.recognised, c.recognised);
        EXPECT_EQ(out.consumed, c.consumed);
        EXPECT_EQ(parser.AllFields(), c.recognised ? Rows{c.fields} : Rows{});
    }
}

struct RowidCase {
    const char* rowidVarint;
    std::int64_t rowid;
};

// Only the low 32 bits of a key are kept, sign-extended.
const RowidCase kRowidCases[] = {
    {"87 FF FF FF 7F", 2147483647},
    {"88 80 80 80 00", -2147483647 - 1},
    {"8F FF FF FF 7F", -1},
    {"90 80 80 80 05", 5},
};

TEST(ParserRecord, KeepsTheLowThirtyTwoBitsOfTheRowidSignExtended) {
    for (const RowidCase& c : kRowidCases) {
        SCOPED_TRACE(c.rowidVarint);
        const std::string cell =
            std::string("0E ") + c.rowidVarint + " 04 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F";
        const Bytes page = PageWith(64, 0, HexBytes(cell));
        TestParser parser(64, kIntTextText);
        const Outcome out = Record(parser, page, 0, 64, 0, Shape(1, 1, 1, 1));
        EXPECT_EQ(out.recognised, 1);
        EXPECT_EQ(out.consumed, 20);
        ASSERT_EQ(parser.RecordCount(), 1u);
        EXPECT_EQ(parser.Record(0).rowid, c.rowid);
    }
}

// --- ParserRecordEx -----------------------------------------------------------------------

struct MismatchCase {
    int mismatchAt;  // index of the serial type that does not fit; -1 for none
    int recognised;
    Strings fields;
    int consumed;
};

// Twelve INT columns; serial types 01 from offset 4 on, with 0F (a text) at the mismatch.
// In front of them: 00 | 1A payload length | 07 rowid | 0D header length 13. The values
// A0 A1 ... follow the twelve serial types.
const MismatchCase kMismatchCases[] = {
    {-1, 1, {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8", "A9", "AA", "AB"}, 24},
    {2, 0, {}, kUnset},
    {9, 0, {}, kUnset},
    // The eleventh value ends the row: ten values, read from where the loop stopped.
    {10, 1, {"0F", "01", "A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7"}, 20},
};

TEST(ParserRecordEx, AMismatchAmongTheFirstTenValuesRejectsALaterOneEndsTheRow) {
    for (const MismatchCase& c : kMismatchCases) {
        SCOPED_TRACE("mismatch at " + std::to_string(c.mismatchAt));
        Bytes page = PageWith(64, 0, HexBytes("00 1A 07 0D"));
        for (int i = 0; i < 12; ++i) {
            page[static_cast<std::size_t>(4 + i)] = i == c.mismatchAt ? 0x0F : 0x01;
            page[static_cast<std::size_t>(16 + i)] = static_cast<unsigned char>(0xA0 + i);
        }
        TestParser parser(64, Strings(12, "INT"));
        const Outcome out = RecordEx(parser, page, 4, 60, 1, 0);
        EXPECT_EQ(out.recognised, c.recognised);
        EXPECT_EQ(out.consumed, c.consumed);
        EXPECT_EQ(parser.AllFields(), c.recognised ? Rows{c.fields} : Rows{});
        if (c.recognised == 1 && parser.RecordCount() == 1) {
            EXPECT_EQ(parser.Record(0).rowid, 7);
        }
    }
}

TEST(ParserRecordEx, TheHeaderLengthInFrontEndsTheHeader) {
    // Header length 4: three serial types, so the fourth and fifth columns are absent. Read on,
    // the value 2A would be a blob for a TEXT column and reject the row.
    const Bytes page = PageWith(32, 0, HexBytes("00 10 07 04 01 01 01 2A 2B 2C"));
    TestParser parser(32, {"INT", "INT", "INT", "TEXT", "TEXT"});
    const Outcome out = RecordEx(parser, page, 4, 28, 1, 0);
    EXPECT_EQ(out.recognised, 1);
    EXPECT_EQ(out.consumed, 6);
    ASSERT_EQ(parser.AllFields(), (Rows{{"2A", "2B", "2C"}}));
    EXPECT_EQ(parser.Record(0).rowid, 7);
}

struct FrontCase {
    const char* what;
    const char* bytes;  // at offset 0; the serial type 01 and the value 2A at `start`
    int start;
    std::int64_t rowid;
};

const FrontCase kFrontCases[] = {
    {"two one-byte varints in front of the rowid", "00 1A 07 02 01 2A", 4, 7},
    {"a two-byte varint at start - 4", "81 1A 07 02 01 2A", 4, 0},
    {"a two-byte varint at start - 3", "00 81 07 02 01 2A", 4, 0},
    {"start 3 tests the varint at 0 only", "1A 07 02 01 2A", 3, 7},
    {"start 3 with a two-byte varint at 0", "81 07 02 01 2A", 3, 0},
    {"start 2 tests nothing", "07 02 01 2A", 2, 7},
    {"start 1 has no rowid", "02 01 2A", 1, 0},
    {"start 0 has no rowid", "01 2A", 0, 0},
};

TEST(ParserRecordEx, TakesTheRowidFromTheBytesInFrontOfTheSerialTypes) {
    for (const FrontCase& c : kFrontCases) {
        SCOPED_TRACE(c.what);
        const Bytes page = PageWith(32, 0, HexBytes(c.bytes));
        TestParser parser(32, {"INT"});
        const Outcome out = RecordEx(parser, page, c.start, 32 - c.start, 1, 0);
        EXPECT_EQ(out.recognised, 1);
        EXPECT_EQ(out.consumed, 2);
        ASSERT_EQ(parser.RecordCount(), 1u);
        EXPECT_EQ(FieldsHex(parser.Record(0)), Strings{"2A"});
        EXPECT_EQ(parser.Record(0).rowid, c.rowid);
    }
}

struct EstimateCase {
    const char* what;
    const char* liveCell;  // payload length and rowid of the cell the search passed
    std::int64_t rowid;
};

const EstimateCase kEstimateCases[] = {
    {"one more than the live cell's rowid", "10 2A", 43},
    {"payload length 4096 is still a cell", "A0 00 2A", 43},
    {"payload length 4097 gives no key: rowid 1", "A0 01 2A", 1},
};

TEST(ParserRecordEx, ModeZeroEstimatesTheRowidFromALiveCell) {
    // The first column is the rowid alias: an empty field, no serial type read for it. The
    // live cell sits at start + length - scanned + 1 = 10 + 30 - 11 + 1 = 30.
    for (const EstimateCase& c : kEstimateCases) {
        SCOPED_TRACE(c.what);
        Bytes page = PageWith(64, 10, HexBytes("0F 41"));
        Put(page, 30, HexBytes(c.liveCell));
        TestParser parser(64, {"INT", "TEXT"});
        const Outcome out = RecordEx(parser, page, 10, 30, 0, 11);
        EXPECT_EQ(out.recognised, 1);
        EXPECT_EQ(out.consumed, 2);
        ASSERT_EQ(parser.AllFields(), (Rows{{"", "41"}}));
        EXPECT_EQ(parser.Record(0).rowid, c.rowid);
    }
}

// --- GetCellRowid -------------------------------------------------------------------------

struct CellRowidCase {
    const char* what;
    int offset;
    const char* bytes;  // at `offset` when it lies in the page
    std::int32_t rowid;
};

const CellRowidCase kCellRowidCases[] = {
    {"rowid after a one-byte payload length", 0, "10 2A", 42},
    {"payload length 4096", 0, "A0 00 05", 5},
    {"payload length 4097", 0, "A0 01 05", 0},
    {"low 32 bits, read as signed", 0, "10 88 80 80 80 00", -2147483647 - 1},
    {"bits above 32 are dropped", 0, "10 90 80 80 80 05", 5},
    {"the last offset whose four bytes lie in the page", 60, "10 2A", 42},
    {"four bytes would pass the page end", 61, "10 2A", 0},
    {"negative offset", -1, "", 0},
};

TEST(GetCellRowid, AnswersTheKeyOfASmallCellOrZero) {
    for (const CellRowidCase& c : kCellRowidCases) {
        SCOPED_TRACE(c.what);
        Bytes page(64, 0);
        if (c.offset >= 0) Put(page, static_cast<std::size_t>(c.offset), HexBytes(c.bytes));
        TestParser parser(64);
        EXPECT_EQ(parser.GetCellRowid(page.data(), c.offset), c.rowid);
    }
}

// --- lenient and strict type checks -------------------------------------------------------

struct TypeCheckCase {
    const char* serialType;
    const char* declared;
    bool record;  // ParserRecord
    bool ex;      // ParserRecordEx
    bool strict;  // ParserRecordStrict
};

// The first value's serial type against the first column's declared type; the second column
// (TEXT, serial type 0F) always fits.
const TypeCheckCase kTypeChecks[] = {
    {"00", "INT", true, true, true},
    {"00", "NULL", true, true, true},
    {"01", "INT", true, true, true},
    {"01", "int", false, false, false},  // the comparison is case-sensitive
    {"01", "TEXT", false, false, false},
    {"01", "NULL", false, true, false},
    {"07", "INT", true, true, true},
    {"08", "TEXT", true, true, true},
    {"09", "BLOB", true, true, true},
    {"09", "NULL", true, true, true},
    {"0A", "TEXT", true, true, true},
    {"0C", "BLOB", true, true, true},
    {"0C", "TEXT", false, false, false},
    {"0D", "TEXT", true, true, true},
    {"0F", "INT", false, false, false},
    {"0F", "NULL", false, true, false},
    // Text of (2^32 + 13 - 13) / 2 bytes: its size reads as -2^31.
    {"90 80 80 80 0D", "TEXT", false, false, false},
    {"90 80 80 80 0D", "NULL", false, true, false},
};

TEST(TypeCheck, LenientAndStrictDecodersSideBySide) {
    for (const TypeCheckCase& c : kTypeChecks) {
        SCOPED_TRACE(std::string(c.serialType) + " for " + c.declared);
        const Bytes header = Concat({HexBytes(c.serialType), HexBytes("0F")});
        const Strings types{c.declared, "TEXT"};
        {
            TestParser parser(64, types);
            const Bytes page = PageWith(64, 0, Concat({HexBytes("20 01 03"), header}));
            EXPECT_EQ(Record(parser, page, 0, 64, 0, Shape(1, 1, 1, 1)).recognised, c.record);
        }
        {
            TestParser parser(64, types);
            const Bytes page = PageWith(64, 0, header);
            EXPECT_EQ(RecordEx(parser, page, 0, 64, 1, 0).recognised, c.ex);
        }
        {
            TestParser parser(64, types);
            const Bytes page = PageWith(64, 0, header);
            EXPECT_EQ(RecordStrict(parser, page, 0, 64).recognised, c.strict);
        }
    }
}

// --- the constants 0 and 1, and rows without value bytes ----------------------------------

enum class Decoder { Record, Ex, Strict };

// One cell read by each decoder: ParserRecord from the payload length, the other two from the
// first serial type (offset 3).
Outcome Decode(Decoder decoder, TestParser& parser, const Bytes& page) {
    switch (decoder) {
        case Decoder::Record:
            return Record(parser, page, 0, 32, 0, Shape(1, 1, 1, 1));
        case Decoder::Ex:
            return RecordEx(parser, page, 3, 29, 1, 0);
        case Decoder::Strict:
            return RecordStrict(parser, page, 3, 29);
    }
    return {};
}

struct ConstantCase {
    Decoder decoder;
    const char* what;
    Strings fields;
    std::int64_t rowid;
    int consumed;
};

// 05 payload length | 05 rowid | 04 header length | 08 09 0F: the constants 0 and 1 for a
// BLOB and a TEXT column, then a text of one byte | 41
const ConstantCase kConstantCases[] = {
    {Decoder::Record, "ParserRecord", {"", "", "41"}, 5, 7},
    {Decoder::Ex, "ParserRecordEx", {"00", "01", "41"}, 5, 4},
    {Decoder::Strict, "ParserRecordStrict", {"00", "01", "41"}, 0, 4},
};

TEST(SerialTypesEightAndNine, PassEveryColumnAndBecomeOneByteValuesOutsideParserRecord) {
    const Bytes page = PageWith(32, 0, HexBytes("05 05 04 08 09 0F 41"));
    for (const ConstantCase& c : kConstantCases) {
        SCOPED_TRACE(c.what);
        TestParser parser(32, {"BLOB", "TEXT", "TEXT"});
        const Outcome out = Decode(c.decoder, parser, page);
        EXPECT_EQ(out.recognised, 1);
        EXPECT_EQ(out.consumed, c.consumed);
        ASSERT_EQ(parser.RecordCount(), 1u);
        EXPECT_EQ(FieldsHex(parser.Record(0)), c.fields);
        EXPECT_EQ(parser.Record(0).rowid, c.rowid);
    }
}

TEST(RowWithoutValueBytes, IsRecognisedButNotAppended) {
    // 04 payload length | 05 rowid | 04 header length | 00 08 0D: a NULL, the constant 0 and
    // an empty text.
    const Bytes page = PageWith(32, 0, HexBytes("04 05 04 00 08 0D"));
    const std::pair<Decoder, int> decoders[] = {
        {Decoder::Record, 6}, {Decoder::Ex, 3}, {Decoder::Strict, 3}};
    for (const auto& [decoder, consumed] : decoders) {
        SCOPED_TRACE(static_cast<int>(decoder));
        TestParser parser(32, kIntTextText);
        const Outcome out = Decode(decoder, parser, page);
        EXPECT_EQ(out.recognised, 1);
        EXPECT_EQ(out.consumed, consumed);
        EXPECT_EQ(parser.RecordCount(), 0u);
    }
}

// --- ClassifySerialType -------------------------------------------------------------------

struct ClassifyCase {
    std::uint64_t serialType;
    const char* type;
    std::int32_t size;
};

const ClassifyCase kClassifyCases[] = {
    {0, "NULL", 0},
    {1, "INT", 1},
    {2, "INT", 2},
    {3, "INT", 3},
    {4, "INT", 4},
    {5, "INT", 6},
    {6, "INT", 8},
    {7, "INT", 8},
    {8, "INT0", 0},
    {9, "INT1", 0},
    {10, "NULL", 0},
    {11, "NULL", 0},
    {12, "BLOB", 0},
    {13, "TEXT", 0},
    {14, "BLOB", 1},
    {15, "TEXT", 1},
    {413, "TEXT", 200},
    // The size is the low 32 bits of the computed size, read as signed.
    {(std::uint64_t{1} << 32) + 12, "BLOB", std::numeric_limits<std::int32_t>::min()},
    {(std::uint64_t{1} << 32) + 13, "TEXT", std::numeric_limits<std::int32_t>::min()},
    {(std::uint64_t{1} << 33) + 13, "TEXT", 0},
    {~std::uint64_t{0}, "TEXT", -7},
};

TEST(ClassifySerialType, MapsEverySerialTypeToItsValueTypeAndSize) {
    for (const ClassifyCase& c : kClassifyCases) {
        SCOPED_TRACE(c.serialType);
        const FieldCandidate candidate = CPagePaser::ClassifySerialType(c.serialType);
        EXPECT_STREQ(ValueTypeName(candidate.type), c.type);
        EXPECT_EQ(candidate.size, c.size);
    }
}

// --- the learning step --------------------------------------------------------------------

struct FirstValueCase {
    const char* serialType;
    std::int32_t firstValueSize;
};

// Learned from a cell 0E 05 04 <first serial type> with firstValueSize 7 before.
const FirstValueCase kFirstValueCases[] = {
    {"00", 0}, {"01", 1}, {"04", 4}, {"05", 6}, {"06", 8}, {"07", 8}, {"08", 0},     {"09", 0},
    {"0A", 0}, {"0B", 0}, {"0C", 7}, {"0D", 7}, {"0E", 1}, {"0F", 1}, {"81 16", 69}, {"81 17", 69},
};

TEST(LearnCellShapeAt, LearnsTheFirstValueSizeButNotFromAnEmptyValue) {
    for (const FirstValueCase& c : kFirstValueCases) {
        SCOPED_TRACE(c.serialType);
        const Bytes page = PageWith(64, 20, Concat({HexBytes("0E 05 04"), HexBytes(c.serialType)}));
        TestParser parser(64);
        parser.cellShape = Shape(3, 3, 3, 7);
        EXPECT_EQ(parser.LearnCellShapeAt(page.data(), 20), 0);
        EXPECT_EQ(parser.cellShape.payloadLenWidth, 1);
        EXPECT_EQ(parser.cellShape.rowidWidth, 1);
        EXPECT_EQ(parser.cellShape.headerLenWidth, 1);
        EXPECT_EQ(parser.cellShape.firstValueSize, c.firstValueSize);
    }
}

TEST(LearnCellShapeAt, LearnsTheWidthOfEachVarint) {
    Bytes page = PageWith(64, 0, HexBytes("81 05 82 01 04 01"));
    Put(page, 20, HexBytes("10 FF FF FF FF FF FF FF FF FF 03 17"));
    TestParser parser(64);
    EXPECT_EQ(parser.LearnCellShapeAt(page.data(), 0), 0);
    EXPECT_EQ(parser.cellShape.payloadLenWidth, 2);
    EXPECT_EQ(parser.cellShape.rowidWidth, 2);
    EXPECT_EQ(parser.cellShape.headerLenWidth, 1);
    EXPECT_EQ(parser.cellShape.firstValueSize, 1);

    EXPECT_EQ(parser.LearnCellShapeAt(page.data(), 20), 0);
    EXPECT_EQ(parser.cellShape.payloadLenWidth, 1);
    EXPECT_EQ(parser.cellShape.rowidWidth, 9);
    EXPECT_EQ(parser.cellShape.headerLenWidth, 1);
    EXPECT_EQ(parser.cellShape.firstValueSize, 5);
}

TEST(LearnCellShapeAt, FailsOutsideThePageAndOnAVarintCrossingItsEnd) {
    Bytes page(64, 0);
    page[63] = 0x81;
    TestParser parser(64);
    parser.cellShape = Shape(3, 3, 3, 7);
    EXPECT_EQ(parser.LearnCellShapeAt(page.data(), 65), -1);
    EXPECT_EQ(parser.LearnCellShapeAt(page.data(), 63), -1);
    EXPECT_EQ(parser.cellShape.firstValueSize, 7);
}

struct LearnCase {
    const char* what;
    const char* header;  // b-tree page header from offset 0
    int result;
    CellShape shape;
};

// The cell 81 05 82 01 04 01 stands at offset 40; a second one, 10 05 04 0F, at 56.
const LearnCase kLearnCases[] = {
    {"learns from the cell at the content-area start", "0D 00 00 00 01 00 28", 0,
     Shape(2, 2, 1, 1)},
    {"another content-area start", "0D 00 00 00 02 00 38", 0, Shape(1, 1, 1, 1)},
    {"no cells", "0D 00 00 00 00 00 28", -1, Shape(3, 3, 3, 7)},
    {"content-area start at the page end", "0D 00 00 00 01 00 40", -1, Shape(3, 3, 3, 7)},
    // The cell step fails on a varint crossing the page end; the page step still answers 0.
    {"a cell that runs off the page", "0D 00 00 00 01 00 3F", 0, Shape(3, 3, 3, 7)},
};

TEST(LearnCellShape, LearnsFromTheCellAtTheContentAreaStart) {
    for (const LearnCase& c : kLearnCases) {
        SCOPED_TRACE(c.what);
        Bytes page = PageWith(64, 0, HexBytes(c.header));
        Put(page, 40, HexBytes("81 05 82 01 04 01"));
        Put(page, 56, HexBytes("10 05 04 0F"));
        page[63] = 0x81;
        TestParser parser(64);
        parser.cellShape = Shape(3, 3, 3, 7);
        EXPECT_EQ(parser.LearnCellShape(page.data()), c.result);
        EXPECT_EQ(parser.cellShape.payloadLenWidth, c.shape.payloadLenWidth);
        EXPECT_EQ(parser.cellShape.rowidWidth, c.shape.rowidWidth);
        EXPECT_EQ(parser.cellShape.headerLenWidth, c.shape.headerLenWidth);
        EXPECT_EQ(parser.cellShape.firstValueSize, c.shape.firstValueSize);
    }
}

// --- BuildRecord --------------------------------------------------------------------------

TEST(BuildRecord, RefusesAMissingRecordOrPage) {
    const Bytes page(32, 0x41);
    TestParser parser(32);
    const std::vector<FieldCandidate> candidates{{1, ValueType::Text}};
    std::int64_t position = 0;
    EXPECT_FALSE(parser.BuildRecord(nullptr, candidates, page.data(), position, 0, 32));
    DeletedRecord record;
    EXPECT_FALSE(parser.BuildRecord(&record, candidates, nullptr, position, 0, 32));
    EXPECT_TRUE(record.fields.empty());
    EXPECT_EQ(position, 0);
}

}  // namespace
