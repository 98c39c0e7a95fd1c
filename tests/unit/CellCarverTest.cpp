// The extended recovery's readings of cells in page bytes: whole cells, cells whose first four
// bytes a freeblock header overwrote (read the three ways the lost varints allow), and payloads
// that continue on overflow pages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/extended/CellCarver.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

constexpr std::uint32_t kPage = 512;

std::string Varint(std::uint64_t value) {
    std::string bytes;
    if (value >= 128) {
        bytes = Varint(value >> 7);
        bytes.back() = static_cast<char>(bytes.back() | 0x80);
    }
    bytes.push_back(static_cast<char>(value & 0x7F));
    return bytes;
}

// A record: the header length, the serial types, the values.
std::string Record(const std::vector<std::uint64_t>& types, const std::string& values) {
    std::string header;
    for (const std::uint64_t type : types) header += Varint(type);
    std::size_t length = header.size() + 1;
    if (Varint(length).size() > 1) ++length;
    return Varint(length) + header + values;
}

std::string Cell(std::uint64_t rowid, const std::string& record) {
    return Varint(record.size()) + Varint(rowid) + record;
}

// `cell` at offset `at` of a zeroed page; freed: its first four bytes a freeblock header (no
// next freeblock, the cell's size).
std::vector<unsigned char> PageWith(const std::string& cell, std::size_t at, bool freed) {
    std::vector<unsigned char> page(kPage, 0);
    for (std::size_t i = 0; i < cell.size(); ++i)
        page[at + i] = static_cast<unsigned char>(cell[i]);
    if (freed) {
        page[at] = page[at + 1] = 0;
        page[at + 2] = static_cast<unsigned char>(cell.size() >> 8);
        page[at + 3] = static_cast<unsigned char>(cell.size() & 0xFF);
    }
    return page;
}

CellCarver Carver(std::map<std::int64_t, std::vector<unsigned char>> pages = {},
                  bool chainsHold = true) {
    return CellCarver(
        kPage, kPage,
        [pages](std::int64_t page, std::vector<unsigned char>& buffer) {
            const auto found = pages.find(page);
            if (found == pages.end()) return false;
            buffer = found->second;
            return true;
        },
        [chainsHold](std::int64_t) { return chainsHold; });
}

std::string Bytes(const CarvedValue& value) { return value.hasBytes ? value.bytes : "<none>"; }

const TableShape kNotes = MakeTableShape("notes", "", 2,
                                         {{"id", "INTEGER", Affinity::Integer},
                                          {"title", "TEXT", Affinity::Text},
                                          {"stars", "INTEGER", Affinity::Integer}},
                                         {1, 0, 0}, false);
const TableShape kTitled = MakeTableShape(
    "titled", "", 3, {{"title", "TEXT", Affinity::Text}, {"stars", "INTEGER", Affinity::Integer}},
    {0, 0}, false);

TEST(CellCarver, ReadsAWholeCellAndRefusesOneThatIsNotSelfConsistent) {
    const CellCarver carver = Carver();
    const std::string record = Record({0, 13 + 2 * 5, 1}, "hello\x07");
    const std::vector<unsigned char> page = PageWith(Cell(42, record), 100, false);
    const std::optional<CarvedRecord> cell = carver.IntactCell(page.data(), 100, kPage);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(cell->rowid, 42);
    EXPECT_EQ(cell->rowidStatus, RowidStatus::Decoded);
    EXPECT_EQ(cell->header, HeaderStatus::Intact);
    EXPECT_EQ(cell->serialTypes, (std::vector<std::uint64_t>{0, 23, 1}));
    EXPECT_EQ(Bytes(cell->values[1]), "hello");
    EXPECT_EQ(Bytes(cell->values[2]), "\x07");
    EXPECT_EQ(cell->end, 100 + 2 + static_cast<std::int64_t>(record.size()));
    EXPECT_FALSE(cell->partial);

    struct Case {
        const char* what;
        std::string cell;
        std::int64_t limit;
    };
    const std::string badHeader = Varint(record.size()) + Varint(42) + "\x05" + record.substr(1);
    const Case refused[] = {
        {"payload length one short", Varint(record.size() - 1) + Varint(42) + record, kPage},
        {"header length off", badHeader, kPage},
        {"a reserved serial type", Cell(42, Record({0, 10, 1}, "\x07")), kPage},
        {"past the region", Cell(42, record), 100 + 5},
    };
    for (const Case& c : refused) {
        const std::vector<unsigned char> bad = PageWith(c.cell, 100, false);
        EXPECT_FALSE(carver.IntactCell(bad.data(), 100, c.limit).has_value()) << c.what;
    }
}

TEST(CellCarver, AFreedCellWithShortVarintsHasItsFirstSerialTypeRebuilt) {
    const CellCarver carver = Carver();
    // The rowid alias is stored as NULL, so a lost first serial type can only have been 0.
    const std::vector<unsigned char> aliased =
        PageWith(Cell(9, Record({0, 23, 1}, "hello\x07")), 200, true);
    ASSERT_TRUE(carver.LooksFreed(aliased.data(), 200, kPage));
    std::vector<CarvedRecord> readings = carver.FreedCell(aliased.data(), 200, kPage, &kNotes);
    ASSERT_FALSE(readings.empty());
    const CarvedRecord* rebuilt = nullptr;
    for (const CarvedRecord& r : readings) {
        if (r.rebuiltField == 0) rebuilt = &r;
    }
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->serialTypes, (std::vector<std::uint64_t>{0, 23, 1}));
    EXPECT_EQ(Bytes(rebuilt->values[1]), "hello");
    EXPECT_TRUE(rebuilt->exactBlock);
    EXPECT_EQ(rebuilt->rowidStatus, RowidStatus::None);
    EXPECT_EQ(rebuilt->header, HeaderStatus::Rebuilt);
    EXPECT_NE(rebuilt->values[0].flags & DBSALVAGE_VALUE_REBUILT, 0u);

    // Any other first column: the freed size leaves one size for its value, and the column's
    // affinity gives the serial type.
    const std::vector<unsigned char> titled =
        PageWith(Cell(9, Record({23, 1}, "hello\x07")), 200, true);
    readings = carver.FreedCell(titled.data(), 200, kPage, &kTitled);
    rebuilt = nullptr;
    for (const CarvedRecord& r : readings) {
        if (r.rebuiltField == 0 && r.exactBlock) rebuilt = &r;
    }
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->serialTypes, (std::vector<std::uint64_t>{23, 1}));
    EXPECT_EQ(Bytes(rebuilt->values[0]), "hello");
    EXPECT_EQ(Bytes(rebuilt->values[1]), "\x07");
}

TEST(CellCarver, AFreedCellWithLongerVarintsKeepsItsSerialTypesOrItsWholeHeader) {
    const CellCarver carver = Carver();
    // A two-byte rowid: the lost bytes are the payload length, the rowid and the header length;
    // the serial types begin at byte 4, and the header length is rebuilt from them.
    const std::vector<unsigned char> shortPayload =
        PageWith(Cell(300, Record({0, 23, 1}, "hello\x07")), 150, true);
    bool typesRead = false;
    for (const CarvedRecord& r : carver.FreedCell(shortPayload.data(), 150, kPage, &kNotes)) {
        if (r.rebuiltField < 0 && r.exactBlock) {
            typesRead = true;
            EXPECT_EQ(Bytes(r.values[1]), "hello");
            EXPECT_EQ(r.header, HeaderStatus::Rebuilt);
        }
    }
    EXPECT_TRUE(typesRead);

    // A payload of 128 bytes or more and a rowid of two bytes: the record header begins at byte
    // 4 and is read whole, with no table to go by.
    const std::string text(150, 'x');
    const std::vector<unsigned char> longPayload =
        PageWith(Cell(300, Record({0, 13 + 2 * 150, 1}, text + "\x07")), 40, true);
    const std::vector<CarvedRecord> whole =
        carver.FreedCell(longPayload.data(), 40, kPage, nullptr);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].header, HeaderStatus::Intact);
    EXPECT_EQ(whole[0].rowidStatus, RowidStatus::None);  // its bytes were the freeblock header's
    EXPECT_EQ(Bytes(whole[0].values[1]), text);
    EXPECT_TRUE(whole[0].exactBlock);
}

TEST(CellCarver, APayloadFollowsItsOverflowChainAndIsCutWhereTheChainBreaks) {
    const std::string text(1500, 'y');
    const std::string record = Record({0, 13 + 2 * 1500}, text);
    const std::int64_t local = Carver().LocalSize(static_cast<std::int64_t>(record.size()));
    ASSERT_LT(local, static_cast<std::int64_t>(record.size()));
    // The cell keeps `local` payload bytes and the first overflow page's number; each overflow
    // page holds the next one's number and U - 4 payload bytes.
    std::string cell =
        Varint(record.size()) + Varint(5) + record.substr(0, static_cast<std::size_t>(local));
    cell += std::string("\x00\x00\x00\x02", 4);
    std::map<std::int64_t, std::vector<unsigned char>> chain;
    const std::string spilled = record.substr(static_cast<std::size_t>(local));
    std::vector<std::uint32_t> numbers;
    for (std::size_t at = 0, page = 2; at < spilled.size(); at += kPage - 4, ++page) {
        std::vector<unsigned char> bytes(kPage, 0);
        if (at + (kPage - 4) < spilled.size()) bytes[3] = static_cast<unsigned char>(page + 1);
        for (std::size_t i = 0; i < kPage - 4 && at + i < spilled.size(); ++i) {
            bytes[4 + i] = static_cast<unsigned char>(spilled[at + i]);
        }
        chain[static_cast<std::int64_t>(page)] = bytes;
        numbers.push_back(static_cast<std::uint32_t>(page));
    }
    ASSERT_GE(numbers.size(), 2u);
    const std::vector<unsigned char> page = PageWith(cell, 8, false);

    std::optional<CarvedRecord> read = Carver(chain).IntactCell(page.data(), 8, kPage);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(Bytes(read->values[1]), text);
    EXPECT_EQ(read->overflowPages, numbers);
    EXPECT_FALSE(read->partial);

    // The last page is gone (reused by a live b-tree, say): the value stops at the break.
    std::map<std::int64_t, std::vector<unsigned char>> broken = chain;
    broken.erase(numbers.back());
    read = Carver(broken).IntactCell(page.data(), 8, kPage);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->partial);
    EXPECT_NE(read->values[1].flags & DBSALVAGE_VALUE_PARTIAL, 0u);
    // What the last page held is missing; everything before it is there.
    const std::size_t lastPage = spilled.size() - (numbers.size() - 1) * (kPage - 4);
    EXPECT_EQ(Bytes(read->values[1]), text.substr(0, text.size() - lastPage));

    // The last page names a next one: the chain goes on past the payload, so a page of it
    // holds another record's bytes now; a chain that ends where it should does not say so.
    EXPECT_FALSE(Carver(chain).IntactCell(page.data(), 8, kPage)->chainOverruns);
    std::map<std::int64_t, std::vector<unsigned char>> overrun = chain;
    overrun[numbers.back()][3] = 9;
    read = Carver(overrun).IntactCell(page.data(), 8, kPage);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(Bytes(read->values[1]), text);
    EXPECT_TRUE(read->chainOverruns);

    // A chain that points back at itself ends.
    std::map<std::int64_t, std::vector<unsigned char>> looping = chain;
    looping[2][3] = 2;
    read = Carver(looping).IntactCell(page.data(), 8, kPage);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->partial);
}

// Index b-tree cells (WITHOUT ROWID rows, index entries) hold no rowid: a leaf cell is the
// payload length and the record, an interior cell the same behind a 4-byte child number.
TEST(CellCarver, ReadsWholeIndexCellsOfLeafAndInteriorPages) {
    const CellCarver carver = Carver();
    const std::string record = Record({13 + 2 * 5, 1}, "alpha\x07");
    const std::string leaf = Varint(record.size()) + record;
    struct Case {
        const char* what;
        std::string cell;
        bool interior;
    };
    const Case cases[] = {
        {"leaf", leaf, false},
        {"interior", std::string("\x00\x00\x00\x09", 4) + leaf, true},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> page = PageWith(c.cell, 100, false);
        const std::optional<CarvedRecord> cell =
            carver.IntactIndexCell(page.data(), 100, kPage, c.interior);
        ASSERT_TRUE(cell.has_value()) << c.what;
        EXPECT_EQ(cell->rowidStatus, RowidStatus::None) << c.what;
        EXPECT_EQ(cell->header, HeaderStatus::Intact) << c.what;
        EXPECT_EQ(Bytes(cell->values[0]), "alpha") << c.what;
        EXPECT_EQ(Bytes(cell->values[1]), "\x07") << c.what;
        EXPECT_EQ(cell->cellStart, 100) << c.what;
        EXPECT_EQ(cell->end, 100 + static_cast<std::int64_t>(c.cell.size())) << c.what;
    }
    // Read as a table cell, the record's header length would be taken for a rowid.
    const std::vector<unsigned char> page = PageWith(leaf, 100, false);
    EXPECT_FALSE(carver.IntactCell(page.data(), 100, kPage).has_value());
    EXPECT_FALSE(carver.IntactIndexCell(page.data(), 100, 100 + 4, false).has_value());
}

// An index page keeps less of a payload in the page than a table leaf: on 512-byte pages at
// most (500 * 64 / 255) - 23 = 102 bytes, then minLocal (39) plus the remainder modulo 508.
TEST(CellCarver, AnIndexCellSpillsByTheIndexPagesRule) {
    const std::string text(200, 'k');
    const std::string record = Record({13 + 2 * 200}, text);
    const std::int64_t local =
        PayloadRule::Index(kPage).LocalSize(static_cast<std::int64_t>(record.size()));
    ASSERT_LT(local, static_cast<std::int64_t>(record.size()));
    std::string cell = Varint(record.size()) + record.substr(0, static_cast<std::size_t>(local));
    cell += std::string("\x00\x00\x00\x07", 4);
    std::vector<unsigned char> overflow(kPage, 0);
    const std::string rest = record.substr(static_cast<std::size_t>(local));
    std::copy(rest.begin(), rest.end(), overflow.begin() + 4);
    const CellCarver carver = Carver({{7, overflow}});
    const std::vector<unsigned char> page = PageWith(cell, 100, false);
    const std::optional<CarvedRecord> read = carver.IntactIndexCell(page.data(), 100, kPage, false);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(Bytes(read->values[0]), text);
    EXPECT_EQ(read->overflowPages, (std::vector<std::uint32_t>{7}));
    EXPECT_FALSE(read->partial);
}

// A freed index leaf cell of a payload of 128 bytes or more lost its payload length, header
// length and first serial type to the freeblock header: the first type is rebuilt from the
// freed size. A shorter payload lost two serial types: no reading.
TEST(CellCarver, AFreedIndexCellHasItsFirstSerialTypeRebuiltWhenItsPayloadIsLong) {
    // On 4096-byte pages, whose index cells keep up to 1002 bytes locally.
    constexpr std::uint32_t kLarge = 4096;
    const CellCarver carver(
        kLarge, kLarge, [](std::int64_t, std::vector<unsigned char>&) { return false; },
        [](std::int64_t) { return false; });
    auto freed = [](const std::string& cell, std::size_t size) {
        std::vector<unsigned char> page(kLarge, 0);
        std::copy(cell.begin(), cell.end(), page.begin() + 100);
        page[100] = page[101] = 0;
        page[102] = static_cast<unsigned char>(size >> 8);
        page[103] = static_cast<unsigned char>(size & 0xFF);
        return page;
    };
    const TableShape keyed = MakeTableShape(
        "kv", "", 2, {{"k", "TEXT", Affinity::Text}, {"v", "TEXT", Affinity::Text}}, {1, 0}, true);
    const std::string value(150, 'v');
    const std::string record = Record({13 + 2 * 6, 13 + 2 * 150}, "key001" + value);
    const std::string cell = Varint(record.size()) + record;
    ASSERT_EQ(Varint(record.size()).size(), 2u);
    const std::vector<unsigned char> page = freed(cell, cell.size());
    const std::optional<CarvedRecord> read = carver.FreedIndexCell(page.data(), 100, kLarge, keyed);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->header, HeaderStatus::Rebuilt);
    EXPECT_EQ(read->rebuiltField, 0);
    EXPECT_EQ(Bytes(read->values[0]), "key001");
    EXPECT_EQ(Bytes(read->values[1]), value);
    EXPECT_NE(read->values[0].flags & DBSALVAGE_VALUE_REBUILT, 0u);

    const std::string shortRecord = Record({13 + 2 * 6, 13 + 2 * 5}, "key001value");
    const std::string shortCell = Varint(shortRecord.size()) + shortRecord;
    const std::vector<unsigned char> shortPage = freed(shortCell, shortCell.size());
    EXPECT_FALSE(carver.FreedIndexCell(shortPage.data(), 100, kLarge, keyed).has_value());
}

TEST(CellCarver, AFreedCellThatALaterFreedCellOverwroteSaysSo) {
    const CellCarver carver = Carver();
    // A freed cell of a 40-character title; a later, shorter cell took the tail of its freed
    // space and was freed in turn, and the two blocks merged: the first block's header names
    // both, the later cell keeps its own header, and both end at the same byte.
    const std::string older = Cell(300, Record({0, 13 + 2 * 40, 1}, std::string(40, 'a') + "\x05"));
    const std::string later = Cell(301, Record({0, 13 + 2 * 8, 1}, std::string(8, 'b') + "\x03"));
    const std::size_t at = 100;
    const std::size_t laterAt = at + older.size() - later.size();
    std::vector<unsigned char> page = PageWith(older, at, true);
    const std::vector<unsigned char> laterPage = PageWith(later, laterAt, true);
    for (std::size_t i = 0; i < later.size(); ++i) page[laterAt + i] = laterPage[laterAt + i];

    bool crossing = false;
    for (const CarvedRecord& r : carver.FreedCell(page.data(), at, kPage, &kNotes)) {
        if (r.exactBlock) crossing = crossing || r.crossesFreedCell;
    }
    EXPECT_TRUE(crossing) << "the older cell's reading runs over the later freed cell";
    for (const CarvedRecord& r :
         carver.FreedCell(page.data(), static_cast<std::int64_t>(laterAt), kPage, &kNotes)) {
        EXPECT_FALSE(r.crossesFreedCell) << "the later cell is whole";
    }
    // The same older cell alone: no freed cell inside it.
    const std::vector<unsigned char> alone = PageWith(older, at, true);
    for (const CarvedRecord& r : carver.FreedCell(alone.data(), at, kPage, &kNotes)) {
        EXPECT_FALSE(r.crossesFreedCell);
    }
}

// What a reading of a freed cell is, field by field, for comparing two readings.
std::string Described(const CarvedRecord& r) {
    std::string text = std::to_string(r.cellStart) + "-" + std::to_string(r.end) + " v" +
                       std::to_string(r.valuesStart) + " h" +
                       std::to_string(static_cast<int>(r.header)) + " r" +
                       std::to_string(r.rebuiltField) + (r.exactBlock ? " exact" : "") +
                       (r.endsAtCell ? " atCell" : "") + (r.endsNearCell ? " nearCell" : "") +
                       (r.crossesFreedCell ? " crosses" : "") + (r.partial ? " partial" : "");
    for (std::size_t i = 0; i < r.values.size(); ++i) {
        text += " [" + std::to_string(r.serialTypes[i]) + ":" + Bytes(r.values[i]) + ":" +
                std::to_string(r.values[i].flags) + "]";
    }
    return text;
}

// A freed cell started once at an offset (CellCarver::StartFreedCell) and read as a row of
// several tables in turn, in whatever order, gives each table exactly the readings a reading
// of the cell as that table's row alone gives: over the pages of tables of several widths the
// engine wrote, whose rows were deleted and whose table was dropped.
TEST(CellCarver, AFreedCellStartedOnceReadsAsEachTableAsItsOwnReadingDoes) {
    constexpr int kSize = 1024;
    TempDir dir;
    const std::string path = dir.File("shapes.db");
    {
        DbBuilder db(path, kSize);
        db.Exec("CREATE TABLE two (id INTEGER PRIMARY KEY, name TEXT)");
        db.Exec("CREATE TABLE three (a INTEGER, b TEXT, c REAL)");
        db.Exec("CREATE TABLE five (a TEXT, b INTEGER, c BLOB, d TEXT, e INTEGER)");
        for (int i = 1; i <= 90; ++i) {
            const std::string n = std::to_string(i);
            db.Exec("INSERT INTO two (name) VALUES ('name " + n + "')");
            db.Exec("INSERT INTO three VALUES (" + n + ", 'text " + n + "', " + n + ".5)");
            db.Exec("INSERT INTO five VALUES ('k" + n + "', " + std::to_string(i * 1000) +
                    ", x'0102', '" + std::string(static_cast<std::size_t>(i % 40), 'd') + "', " +
                    n + ")");
        }
        db.Delete("two", "id % 3 = 0");
        db.Delete("three", "a % 2 = 0");
        db.Delete("five", "e % 4 = 1");
        db.Exec("DROP TABLE three");
        db.Close();
    }
    const std::string file = ReadFileBytes(path);
    const CellCarver carver(
        kSize, kSize, [](std::int64_t, std::vector<unsigned char>&) { return false; },
        [](std::int64_t) { return false; });
    const std::vector<TableShape> shapes = {
        MakeTableShape("two", "", 2,
                       {{"id", "INTEGER", Affinity::Integer}, {"name", "TEXT", Affinity::Text}},
                       {1, 0}, false),
        MakeTableShape("three", "", 3,
                       {{"a", "INTEGER", Affinity::Integer},
                        {"b", "TEXT", Affinity::Text},
                        {"c", "REAL", Affinity::Real}},
                       {0, 0, 0}, false),
        MakeTableShape("five", "", 4,
                       {{"a", "TEXT", Affinity::Text},
                        {"b", "INTEGER", Affinity::Integer},
                        {"c", "BLOB", Affinity::Blob},
                        {"d", "TEXT", Affinity::Text},
                        {"e", "INTEGER", Affinity::Integer}},
                       {0, 0, 0, 0, 0}, false),
    };
    const FirstTypes usual = [] { return std::vector<std::uint64_t>{1, 2, 23}; };
    // Narrowest first, widest first, and the widest between: the serial types are read on
    // lazily, as far as the widest table tried so far asked.
    const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    std::size_t started = 0;
    std::size_t readings = 0;
    CellCarver::FreedStart start;
    for (std::size_t at = 0; at + kSize <= file.size(); at += kSize) {
        const std::vector<unsigned char> page(
            file.begin() + static_cast<std::ptrdiff_t>(at),
            file.begin() + static_cast<std::ptrdiff_t>(at + kSize));
        for (std::int64_t offset = 0; offset < kSize; ++offset) {
            for (const std::vector<std::size_t>& order : orders) {
                if (!carver.StartFreedCell(page.data(), offset, kSize, start)) break;
                ++started;
                for (const std::size_t t : order) {
                    for (const FirstTypes& first : {FirstTypes(), usual}) {
                        const std::vector<CarvedRecord> alone =
                            carver.FreedCell(page.data(), offset, kSize, &shapes[t], first);
                        const std::vector<CarvedRecord> shared =
                            carver.FreedCell(start, &shapes[t], first);
                        ASSERT_EQ(shared.size(), alone.size()) << "page offset " << offset;
                        for (std::size_t k = 0; k < alone.size(); ++k) {
                            EXPECT_EQ(Described(shared[k]), Described(alone[k]));
                        }
                        readings += alone.size();
                    }
                }
                const std::vector<CarvedRecord> whole = carver.FreedCell(start, nullptr);
                ASSERT_EQ(whole.size(),
                          carver.FreedCell(page.data(), offset, kSize, nullptr).size());
            }
        }
    }
    EXPECT_GT(started, 100u);
    EXPECT_GT(readings, 100u) << "the pages hold freed cells that read as rows";
}

}  // namespace
