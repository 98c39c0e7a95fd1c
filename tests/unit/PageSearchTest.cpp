#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "format/Varint.h"
#include "parser/PagePaser.h"
#include "platform/WidePath.h"
#include "tests/support/PageBytes.h"
#include "tests/support/TempDir.h"

namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

// The complete cell of a row (42, 'abcd', 'hello') with rowid 5, 16 bytes.
const Bytes kCell = HexBytes("0E 05 04 01 15 17 2A 61 62 63 64 68 65 6C 6C 6F");
const Strings kCellFields{"2A", "61 62 63 64", "68 65 6C 6C 6F"};
const Strings kIntTextText{"INT", "TEXT", "TEXT"};

// --- argument checks of both searches -----------------------------------------------------

struct RefusalCase {
    const char* what;
    bool nullPage;
    int offset;
    int length;
    int result;
};

const RefusalCase kRefusals[] = {
    {"null page", true, 0, 64, -1},        {"negative offset", false, -1, 10, -1},
    {"negative length", false, 0, -1, -1}, {"length above the page size", false, 0, 65, -1},
    {"the whole page", false, 0, 64, 0},   {"empty region", false, 64, 0, 0},
};

TEST(PageSearch, BothSearchesRefuseBadRegions) {
    const Bytes page(64, 0);
    for (const RefusalCase& c : kRefusals) {
        SCOPED_TRACE(c.what);
        TestParser parser(64, kIntTextText);
        const unsigned char* data = c.nullPage ? nullptr : page.data();
        EXPECT_EQ(parser.ParserUnallocatedSpace(data, c.offset, c.length), c.result);
        EXPECT_EQ(parser.ParserUnallocatedSpaceEx(data, c.offset, c.length, 4, 2), c.result);
        EXPECT_EQ(parser.RecordCount(), 0u);
    }
}

// --- slot 6: the search for record cells --------------------------------------------------

// The rules of the gap search, one position at a time and nothing skipped: what the search must
// find, however it finds it faster.
void SearchEveryPosition(TestParser& parser, const Bytes& page, int offset, int length) {
    const std::int64_t region = std::min<std::int64_t>(length, parser.pageSize - offset);
    const unsigned char* data = page.data();
    const unsigned char* end = data + parser.pageSize;
    const CellShape& shape = parser.cellShape;
    for (std::int64_t p = offset; (p - offset) + 10 < region;) {
        const auto budget = static_cast<int>(offset + region - p);
        int consumed = 0;
        int recognised = 0;
        if (data[p] == 0 && data[p + 1] == 0) {
            if (data[p + 2] == 0 && data[p + 3] == 0) {
                p += 2;
                continue;
            }
            recognised = parser.ParserRecord(data, static_cast<int>(p), budget, 1,
                                             shape.payloadLenWidth, shape.rowidWidth,
                                             shape.headerLenWidth, shape.firstValueSize, &consumed);
        } else {
            const Varint payload = GetVarint(data + p, end);
            const Varint rowid = GetVarint(data + p + payload.width, end);
            const Varint header = GetVarint(data + p + payload.width + rowid.width, end);
            const auto size = static_cast<std::uint64_t>(parser.pageSize);
            if (payload.width == 0 || rowid.width == 0 || header.width == 0 || payload.value < 8 ||
                payload.value >= size || rowid.value < 1 || rowid.value > 100000 ||
                header.value < 1 || header.value > size) {
                p += 1;
                continue;
            }
            recognised =
                parser.ParserRecord(data, static_cast<int>(p), budget, 0, payload.width,
                                    rowid.width, header.width, shape.firstValueSize, &consumed);
        }
        p += recognised ? consumed : 1;
    }
}

// Bytes of many kinds: random, text, runs of zeros and freeblock headers, whole and freed cells.
Bytes MixedPage(int size, std::uint64_t seed) {
    Bytes page(static_cast<std::size_t>(size), 0);
    std::uint64_t state = seed;
    auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33);
    };
    for (std::size_t at = 0; at < page.size();) {
        const unsigned kind = next() % 6;
        const std::size_t run = 8 + next() % 120;
        for (std::size_t i = 0; i < run && at < page.size(); ++i, ++at) {
            switch (kind) {
                case 0:  // random bytes
                    page[at] = static_cast<unsigned char>(next());
                    break;
                case 1:  // text
                    page[at] = static_cast<unsigned char>(' ' + next() % 95);
                    break;
                case 2:  // zeros
                    page[at] = 0;
                    break;
                case 3:  // small numbers: lengths, rowids, serial types
                    page[at] = static_cast<unsigned char>(next() % 40);
                    break;
                case 4:  // a freeblock header, then text
                    page[at] = static_cast<unsigned char>(i < 2   ? 0
                                                          : i < 4 ? next() % 64
                                                                  : 'a' + next() % 26);
                    break;
                default:  // two-byte varints
                    page[at] = static_cast<unsigned char>(i % 2 == 0 ? 0x80 | next() % 64 : next());
                    break;
            }
        }
    }
    // Some whole cells too.
    for (std::size_t at = 40; at + kCell.size() < page.size(); at += 300 + next() % 200) {
        std::copy(kCell.begin(), kCell.end(), page.begin() + static_cast<long>(at));
    }
    // And cells whose rowid takes two bytes, with payload lengths about the least a cell has
    // and first serial types of one and of two bytes.
    for (std::size_t at = 150; at + 8 < page.size(); at += 250 + next() % 150) {
        const bool longType = next() % 3 == 0;
        const Bytes cell = {static_cast<unsigned char>(7 + next() % 3),
                            static_cast<unsigned char>(0x80 | next() % 4),
                            static_cast<unsigned char>(next() % 2 == 0 ? next() % 3 : next()),
                            static_cast<unsigned char>(2 + next() % 3),
                            static_cast<unsigned char>(longType ? 0x80 | next() % 2 : next() % 20),
                            static_cast<unsigned char>(next() % 20),
                            static_cast<unsigned char>(next() % 20),
                            static_cast<unsigned char>(next())};
        std::copy(cell.begin(), cell.end(), page.begin() + static_cast<long>(at));
    }
    return page;
}

TEST(ParserUnallocatedSpace, FindsWhatTestingEveryPositionFinds) {
    const std::vector<Strings> models = {kIntTextText,          {"TEXT", "TEXT", "INT"},
                                         {"BLOB", "INT"},       {"NULL", "TEXT"},
                                         {"INT", "INT", "INT"}, {"TEXT"},
                                         {"FLOAT", "TEXT"},     {}};
    const std::vector<CellShape> shapes = {CellShape{}, CellShape{1, 1, 1, 4, 4},
                                           CellShape{1, 2, 1, 2, 2}, CellShape{2, 1, 1, 1, 1}};
    for (const int size : {512, 4096}) {
        for (std::uint64_t seed = 1; seed <= 6; ++seed) {
            const Bytes page = MixedPage(size, seed);
            for (const Strings& model : models) {
                for (const CellShape& shape : shapes) {
                    for (const auto& [offset, length] :
                         std::vector<std::pair<int, int>>{{0, size}, {37, size - 37}, {8, 200}}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "size " << size << " seed " << seed << " columns "
                                     << model.size() << " shape " << shape.payloadLenWidth
                                     << shape.rowidWidth << shape.headerLenWidth << " offset "
                                     << offset);
                        TestParser fast(size, model);
                        TestParser every(size, model);
                        fast.cellShape = shape;
                        every.cellShape = shape;
                        fast.ParserUnallocatedSpace(page.data(), offset, length);
                        SearchEveryPosition(every, page, offset, length);
                        ASSERT_EQ(fast.AllFields(), every.AllFields());
                    }
                }
            }
        }
    }
}

TEST(ParserUnallocatedSpace, FindsNothingInAPageOfZeros) {
    const Bytes page(1024, 0);
    TestParser parser(1024, kIntTextText);
    EXPECT_EQ(parser.ParserUnallocatedSpace(page.data(), 0, 1024), 0);
    EXPECT_EQ(parser.RecordCount(), 0u);
}

TEST(ParserUnallocatedSpace, ARegionOfTenBytesOrFewerIsNotSearched) {
    // A complete cell at the region start: with 11 bytes the search looks at position 0, and
    // the mode-0 decode reads the whole cell, whose size replaces the region's budget.
    const Bytes page = PageWith(64, 0, kCell);
    for (const int length : {0, 10, 11}) {
        SCOPED_TRACE(length);
        TestParser parser(64, kIntTextText);
        EXPECT_EQ(parser.ParserUnallocatedSpace(page.data(), 0, length), 0);
        EXPECT_EQ(parser.AllFields(), length > 10 ? Rows{kCellFields} : Rows{});
    }
}

struct OverwrittenCellCase {
    const char* what;
    std::size_t at;
    const char* bytes;
    Strings fields;
};

// Columns INT, TEXT and the shape (1, 1, 1, 1): a decode at p takes the first value unchecked
// and reads the second column's serial type at p + 4.
const OverwrittenCellCase kOverwrittenCells[] = {
    {"00 00 00 07 starts a mode-1 decode at its first byte",
     0,
     "00 00 00 07 0F 41 42",
     {"41", "42"}},
    // Zeros advance the search two bytes at a time, from 0: the first position whose bytes
    // p + 2, p + 3 are not both zero is 22, not 21.
    {"four zeros advance the search by two", 24, "10 00 0F 41 42", {"41", "42"}},
};

TEST(ParserUnallocatedSpace, DecodesAFreeblockHeaderOverACellInModeOne) {
    for (const OverwrittenCellCase& c : kOverwrittenCells) {
        SCOPED_TRACE(c.what);
        const Bytes page = PageWith(64, c.at, HexBytes(c.bytes));
        TestParser parser(64, {"INT", "TEXT"});
        EXPECT_EQ(parser.ParserUnallocatedSpace(page.data(), 0, 64), 0);
        ASSERT_EQ(parser.AllFields(), Rows{c.fields});
        EXPECT_EQ(parser.Record(0).rowid, 0);
    }
}

TEST(ParserUnallocatedSpace, ARecognisedDecodeWithoutValueBytesStillMovesTheSearchOn) {
    // At 0 a mode-1 decode with a first value of size 0 and a NULL: recognised, five bytes
    // consumed, nothing appended. The search resumes at 5; had it resumed at 1, the bytes
    // 00 00 07 00 there would start a decode that appends the text 5A.
    const Bytes page = PageWith(64, 0, HexBytes("00 00 00 07 00 0F 5A"));
    TestParser parser(64, {"INT", "TEXT"});
    parser.cellShape = CellShape{1, 1, 1, 0};
    EXPECT_EQ(parser.ParserUnallocatedSpace(page.data(), 0, 64), 0);
    EXPECT_EQ(parser.AllFields(), Rows{});
}

struct QualifyCase {
    const char* what;
    const char* prefix;  // payload length, rowid, header length
    std::int64_t rowid;  // when the cell qualifies
    bool qualifies;
};

// Each prefix is followed by the serial types 0F 0F and the values 41 42, on a page of 64
// bytes. A cell that does not qualify is passed over.
const QualifyCase kQualifyCases[] = {
    {"payload length 8", "08 01 03", 1, true},
    {"payload length 7", "07 01 03", 1, false},
    {"payload length one below the page size", "3F 01 03", 1, true},
    {"payload length equal to the page size", "40 01 03", 1, false},
    {"rowid 0", "0E 00 03", 0, false},
    {"rowid 1", "0E 01 03", 1, true},
    {"rowid 100000", "0E 86 8D 20 03", 100000, true},
    {"rowid 100001", "0E 86 8D 21 03", 100001, false},
    {"header length 0", "0E 01 00", 1, false},
    {"header length equal to the page size", "0E 01 40", 1, true},
};

TEST(ParserUnallocatedSpace, DecodesOnlyCellsWithPlausibleLengthsAndRowid) {
    for (const QualifyCase& c : kQualifyCases) {
        SCOPED_TRACE(c.what);
        const Bytes page = PageWith(64, 0, Concat({HexBytes(c.prefix), HexBytes("0F 0F 41 42")}));
        TestParser parser(64, {"TEXT", "TEXT"});
        EXPECT_EQ(parser.ParserUnallocatedSpace(page.data(), 0, 64), 0);
        const Rows rows = parser.AllFields();
        const bool found = std::find(rows.begin(), rows.end(), Strings{"41", "42"}) != rows.end();
        EXPECT_EQ(found, c.qualifies);
        if (c.qualifies) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(parser.Record(0).rowid, c.rowid);
        }
    }
}

struct RegionCase {
    std::size_t cellAt;
    bool found;
};

// Region: offset 500, length 100 of a 1024-byte page; positions 500 to 589 are searched.
const RegionCase kRegionCases[] = {
    {484, false},  // the cell ends in front of the region
    {500, true},
    {589, true},  // the last position; the cell's own size lets its values pass the region end
    {590, false},
};

TEST(ParserUnallocatedSpace, SearchesOnlyThePositionsOfItsRegion) {
    for (const RegionCase& c : kRegionCases) {
        SCOPED_TRACE(c.cellAt);
        const Bytes page = PageWith(1024, c.cellAt, kCell);
        TestParser parser(1024, kIntTextText);
        EXPECT_EQ(parser.ParserUnallocatedSpace(page.data(), 500, 100), 0);
        EXPECT_EQ(parser.AllFields(), c.found ? Rows{kCellFields} : Rows{});
    }
}

TEST(ParserUnallocatedSpace, CutsARegionThatPassesThePageEnd) {
    // A damaged content-area start: offset 1000 with length 1000 on a 1024-byte page. The cell
    // that ends exactly at the page end is still found, and nothing past the page is read.
    const Bytes page = PageWith(1024, 1008, kCell);
    TestParser parser(1024, kIntTextText);
    EXPECT_EQ(parser.ParserUnallocatedSpace(page.data(), 1000, 1000), 0);
    EXPECT_EQ(parser.AllFields(), Rows{kCellFields});

    TestParser beyond(1024, kIntTextText);
    EXPECT_EQ(beyond.ParserUnallocatedSpace(page.data(), 2000, 1000), 0);
    EXPECT_EQ(beyond.RecordCount(), 0u);
}

// --- slot 7: the signature search ---------------------------------------------------------

using Calls = std::vector<std::pair<int, int>>;  // (position, remaining) per signature test

// Positions `from` to `to` tested in a row, the remaining count starting at `remaining`.
Calls Walk(int from, int to, int remaining) {
    Calls calls;
    for (int p = from; p <= to; ++p) calls.emplace_back(p, remaining - (p - from));
    return calls;
}

Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Records every signature test and answers 0 at the chosen positions.
class SignatureParser final : public TestParser {
public:
    using TestParser::TestParser;

    int CheckRecordHeader(const unsigned char* data, int position, int remaining) override {
        calls.emplace_back(position, remaining);
        EXPECT_EQ(data, base + position);
        if (position == throwAt) throw std::runtime_error("signature test failed");
        const bool match =
            std::find(signatures.begin(), signatures.end(), position) != signatures.end();
        return match ? 0 : -1;
    }

    std::vector<int> Positions() const {
        std::vector<int> positions;
        for (const auto& call : calls) positions.push_back(call.first);
        return positions;
    }

    const unsigned char* base = nullptr;
    std::vector<int> signatures;
    int throwAt = -1;
    Calls calls;
};

struct SpanCase {
    int span;
    Calls calls;
};

const SpanCase kSpanCases[] = {
    {4, Walk(20, 25, 10)},
    {0, Walk(20, 29, 10)},
    {9, Walk(20, 20, 10)},
    {10, {}},
};

TEST(ParserUnallocatedSpaceEx, KeepsSpanBytesAtTheRegionEndUntested) {
    const Bytes page(64, 0);
    for (const SpanCase& c : kSpanCases) {
        SCOPED_TRACE(c.span);
        SignatureParser parser(64, {"INT", "TEXT"});
        parser.base = page.data();
        EXPECT_EQ(parser.ParserUnallocatedSpaceEx(page.data(), 20, 10, c.span, 2), 0);
        EXPECT_EQ(parser.calls, c.calls);
    }
}

TEST(ParserUnallocatedSpaceEx, ASignatureBeforeBackOffsetIsSkippedWithoutADecode) {
    // The record would start at 2 - 5 < 0: the position is passed over, and the remaining
    // count drops by backOffset + 1.
    const Bytes page = PageWith(64, 0, HexBytes("0F 2A"));
    SignatureParser parser(64, {"TEXT"});
    parser.base = page.data();
    parser.signatures = {2};
    EXPECT_EQ(parser.ParserUnallocatedSpaceEx(page.data(), 0, 64, 4, 5), 0);
    EXPECT_EQ(parser.calls, Walk(0, 2, 64) + Walk(3, 59, 56));
    EXPECT_EQ(parser.RecordCount(), 0u);
}

TEST(ParserUnallocatedSpaceEx, DecodesFromBackOffsetBeforeEachSignature) {
    // Signature at 10, backOffset 2: the record starts at 8, with the rowid 07 and the header
    // length 03 in front of it; serial types 01 0F, values 2A 41. Four bytes consumed: the
    // search goes on at 14, the remaining count drops by 4 + 2.
    // Signature at 20: the record at 18 starts with a text for the INT column and is rejected;
    // the search goes on at 21, the remaining count drops by 2 + 1.
    Bytes page = PageWith(64, 6, HexBytes("07 03 01 0F 2A 41"));
    page[18] = 0x0F;
    SignatureParser parser(64, {"INT", "TEXT"});
    parser.base = page.data();
    parser.signatures = {10, 20};
    EXPECT_EQ(parser.ParserUnallocatedSpaceEx(page.data(), 0, 64, 4, 2), 0);
    EXPECT_EQ(parser.calls, Walk(0, 10, 64) + Walk(14, 20, 48) + Walk(21, 59, 39));
    ASSERT_EQ(parser.AllFields(), (Rows{{"2A", "41"}}));
    EXPECT_EQ(parser.Record(0).rowid, 7);
}

TEST(ParserUnallocatedSpaceEx, AnExceptionEndsTheSearchAndKeepsWhatWasFound) {
    // The record of the test above is found at 10; the signature test then fails at 30 with an
    // exception, which ends the search: the slot answers 0 and the record stays in the list.
    const Bytes page = PageWith(64, 6, HexBytes("07 03 01 0F 2A 41"));
    SignatureParser parser(64, {"INT", "TEXT"});
    parser.base = page.data();
    parser.signatures = {10};
    parser.throwAt = 30;
    int result = -2;
    EXPECT_NO_THROW(result = parser.ParserUnallocatedSpaceEx(page.data(), 0, 64, 4, 2));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(parser.calls, Walk(0, 10, 64) + Walk(14, 30, 48));
    EXPECT_EQ(parser.AllFields(), (Rows{{"2A", "41"}}));
}

TEST(ParserUnallocatedSpaceEx, CutsARegionThatPassesThePageEnd) {
    const Bytes page(1024, 0);
    SignatureParser parser(1024, {"INT", "TEXT"});
    parser.base = page.data();
    EXPECT_EQ(parser.ParserUnallocatedSpaceEx(page.data(), 1000, 1000, 4, 2), 0);
    std::vector<int> expected;
    for (int p = 1000; p < 1020; ++p) expected.push_back(p);
    EXPECT_EQ(parser.Positions(), expected);
}

TEST(ParserUnallocatedSpaceEx, TheBaseSignatureTestNeverMatches) {
    const Bytes page = PageWith(64, 4, HexBytes("01 0F 2A 41"));
    TestParser parser(64, {"INT", "TEXT"});
    EXPECT_EQ(parser.CheckRecordHeader(page.data() + 4, 4, 60), -1);
    EXPECT_EQ(parser.ParserUnallocatedSpaceEx(page.data(), 0, 64, 0, 0), 0);
    EXPECT_EQ(parser.RecordCount(), 0u);
}

// --- ReadPage -----------------------------------------------------------------------------

// Records each page handed to slot 6.
class PageRecorder final : public TestParser {
public:
    using TestParser::TestParser;

    int ParserUnallocatedSpace(const unsigned char* page, int offset, int length) override {
        pages.emplace_back(page, page + pageSize);
        regions.emplace_back(offset, length);
        return 0;
    }

    std::vector<Bytes> pages;
    std::vector<std::pair<int, int>> regions;
};

constexpr int kPageSize = 512;
constexpr std::size_t kPageBytes = 512;

struct ReadCase {
    const char* what;
    std::int64_t fileSize;
    int pageNo;
    int result;
    int fill;  // the byte the page handed to slot 6 holds; -1 when slot 6 is not called
};

// The file holds three pages of 512 bytes, page N filled with the byte N.
const ReadCase kReadCases[] = {
    {"first page", 1536, 1, 0, 1},
    {"last page of a file that is an exact multiple of the page size", 1536, 3, 0, 3},
    {"the page after the last", 1536, 4, -1, -1},
    {"a last page cut short by the file size", 1500, 3, -1, -1},
    {"a page inside the size but past the bytes on disk reads as zeros", 2048, 4, 0, 0},
    {"page 0", 1536, 0, -1, -1},
    {"negative page number", 1536, -1, -1, -1},
    {"a leaf number of 2^31 or more, read as negative", 1536, std::numeric_limits<int>::min(), -1,
     -1},
    // (2^23) * 512 = 2^32: in 32 bits the page would start at 0 and pass the size test.
    {"a 32-bit product that wraps to page 1", 1536, (1 << 23) + 1, -1, -1},
    // (2^22) * 512 = 2^31: in 32 bits the offset would be negative.
    {"a 32-bit product that wraps negative", 1536, (1 << 22) + 1, -1, -1},
};

TEST(ReadPage, HandsWholePagesInsideTheFileToSlotSix) {
    TempDir dir;
    const std::string path = dir.File("pages.db");
    std::string bytes;
    for (char n = 1; n <= 3; ++n) bytes += std::string(kPageBytes, n);
    WriteFileBytes(path, bytes);

    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        PageRecorder parser(kPageSize, {}, platform::PathBytesToWide(path));
        parser.fileSize = c.fileSize;
        EXPECT_EQ(parser.ReadPage(c.pageNo), c.result);
        if (c.fill < 0) {
            EXPECT_TRUE(parser.pages.empty());
            continue;
        }
        ASSERT_EQ(parser.pages.size(), 1u);
        EXPECT_EQ(parser.pages[0], Bytes(kPageBytes, static_cast<unsigned char>(c.fill)));
        EXPECT_EQ(parser.regions[0], std::make_pair(0, kPageSize));
    }
}

TEST(ReadPage, AFileThatDoesNotOpenIsRefused) {
    TempDir dir;
    PageRecorder parser(kPageSize, {}, platform::PathBytesToWide(dir.File("missing.db")));
    parser.fileSize = 1536;
    EXPECT_EQ(parser.ReadPage(1), -1);
    EXPECT_TRUE(parser.pages.empty());
}

}  // namespace
