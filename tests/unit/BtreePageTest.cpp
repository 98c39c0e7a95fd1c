// The b-tree page of the format layer: its header read once at the offset it is given, its cell
// pointers bounded by the page, its freeblock chain ending on any input, and the local payload
// rule checked against pages the SQLite engine wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/BtreeCell.h"
#include "format/BtreePage.h"
#include "format/DatabaseHeader.h"
#include "format/Varint.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/PageBytes.h"
#include "tests/support/TempDir.h"

namespace {

// The 12 bytes of a b-tree page header: type, first freeblock, cells, content start,
// fragmented bytes, right child.
Bytes Header(unsigned type, unsigned first, unsigned cells, unsigned content, unsigned fragments,
             std::uint32_t right) {
    auto byte = [](unsigned value) { return static_cast<unsigned char>(value & 0xFF); };
    return {byte(type),        byte(first >> 8),   byte(first),      byte(cells >> 8),
            byte(cells),       byte(content >> 8), byte(content),    byte(fragments),
            byte(right >> 24), byte(right >> 16),  byte(right >> 8), byte(right)};
}

struct HeaderCase {
    const char* what;
    std::size_t pageSize;
    std::size_t headerAt;
    Bytes header;  // written at headerAt, cut at the page's end
    bool ok;
    BtreePage::Kind kind;
    std::size_t headerSize;
    std::uint16_t firstFreeblock;
    std::uint16_t cells;
    std::uint16_t contentField;
    std::uint32_t contentStart;
    std::uint8_t fragments;
    std::uint32_t rightChild;
    std::size_t pointersInPage;
    std::int64_t gapStart;
};

const HeaderCase kHeaderCases[] = {
    {"table leaf", 512, 0, Header(13, 300, 3, 400, 2, 0xAABBCCDD), true, BtreePage::Kind::TableLeaf,
     8, 300, 3, 400, 400, 2, 0, 3, 14},
    {"table interior: the right child, a 12-byte header", 512, 0, Header(5, 0, 2, 500, 0, 7), true,
     BtreePage::Kind::TableInterior, 12, 0, 2, 500, 500, 0, 7, 2, 16},
    {"index leaf", 1024, 0, Header(10, 0, 1, 1000, 0, 9), true, BtreePage::Kind::IndexLeaf, 8, 0, 1,
     1000, 1000, 0, 0, 1, 10},
    {"index interior", 1024, 0, Header(2, 0, 4, 900, 1, 0x01020304), true,
     BtreePage::Kind::IndexInterior, 12, 0, 4, 900, 900, 1, 0x01020304, 4, 20},
    {"page 1: the header behind the database header", 512, 100, Header(13, 0, 1, 480, 0, 0), true,
     BtreePage::Kind::TableLeaf, 8, 0, 1, 480, 480, 0, 0, 1, 110},
    {"a content start of 0 stands for 65536", 65536, 0, Header(13, 0, 0, 0, 0, 0), true,
     BtreePage::Kind::TableLeaf, 8, 0, 0, 0, 65536, 0, 0, 0, 8},
    {"cell pointers past the page: only those inside count", 512, 0,
     Header(13, 0, 0xFFFF, 300, 0, 0), true, BtreePage::Kind::TableLeaf, 8, 0, 0xFFFF, 300, 300, 0,
     0, 252, 8 + 2 * 0xFFFF},
    {"the last pointer ends exactly at the page end", 512, 0, Header(5, 0, 250, 0, 0, 3), true,
     BtreePage::Kind::TableInterior, 12, 0, 250, 0, 65536, 0, 3, 250, 512},
    // "SQLite f", the first bytes of the database header, read as a page header.
    {"a byte that is no page type: an 8-byte header", 512, 0, TextBytes("SQLite f"), true,
     BtreePage::Kind::Other, 8, 0x514C, 0x6974, 0x6520, 0x6520, 0x66, 0, 252, 8 + 2 * 0x6974},
    {"a header cut short reads as no page", 105, 100, Header(13, 1, 2, 3, 0, 0), false,
     BtreePage::Kind::Other, 8, 0, 0, 0, 65536, 0, 0, 0, 108},
    {"an interior header cut before its right child", 10, 0, Header(5, 0, 0, 10, 0, 7), true,
     BtreePage::Kind::TableInterior, 12, 0, 0, 10, 10, 0, 0, 0, 12},
};

TEST(BtreePage, ReadsEveryHeaderFieldOnceAtItsOffset) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.what);
        Bytes page(c.pageSize, 0);
        for (std::size_t i = 0; i < c.header.size() && c.headerAt + i < page.size(); ++i) {
            page[c.headerAt + i] = c.header[i];
        }
        const BtreePage header(page.data(), page.size(), c.headerAt);
        EXPECT_EQ(header.ok(), c.ok);
        EXPECT_EQ(header.kind(), c.kind);
        EXPECT_EQ(header.headerSize(), c.headerSize);
        EXPECT_EQ(header.firstFreeblock(), c.firstFreeblock);
        EXPECT_EQ(header.cellCount(), c.cells);
        EXPECT_EQ(header.contentStartField(), c.contentField);
        EXPECT_EQ(header.contentStart(), c.contentStart);
        EXPECT_EQ(header.fragmentedBytes(), c.fragments);
        EXPECT_EQ(header.rightChild(), c.rightChild);
        EXPECT_EQ(header.cellPointerCount(), c.pointersInPage);
        EXPECT_EQ(header.gapStart(), c.gapStart);
        // A pointer past those inside the page reads 0, never a byte outside it.
        EXPECT_EQ(header.CellPointer(c.pointersInPage), 0);
    }
}

TEST(BtreePage, CellPointersAreReadInOrderFromTheEndOfTheHeader) {
    Bytes page = PageWith(512, 0, Header(5, 0, 3, 400, 0, 9));
    Put(page, 12, HexBytes("01 90 01 A0 01 F4"));
    const BtreePage header(page.data(), page.size(), 0);
    EXPECT_EQ(header.CellPointer(0), 0x190);
    EXPECT_EQ(header.CellPointer(1), 0x1A0);
    EXPECT_EQ(header.CellPointer(2), 0x1F4);
    EXPECT_EQ(header.gapEnd(), 400);
}

// A freeblock header (next, size) at `at`.
void PutFreeblock(Bytes& page, std::size_t at, unsigned next, unsigned size) {
    Put(page, at,
        {static_cast<unsigned char>(next >> 8), static_cast<unsigned char>(next),
         static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
}

struct ChainCase {
    const char* what;
    unsigned first;
    std::vector<std::vector<unsigned>> blocks;  // offset, next, size
    std::size_t from;
    std::vector<std::size_t> walked;  // offsets, in chain order
};

const ChainCase kChainCases[] = {
    {"a sound chain in increasing order",
     200,
     {{200, 300, 8}, {300, 400, 6}, {400, 0, 20}},
     0,
     {200, 300, 400}},
    {"a block that points at itself ends the chain", 200, {{200, 200, 8}}, 0, {200}},
    {"a loop back to the first block ends at the block that points back",
     200,
     {{200, 300, 8}, {300, 200, 8}},
     0,
     {200, 300}},
    {"a pointer backwards ends the chain", 300, {{300, 250, 8}, {250, 0, 8}}, 0, {300}},
    {"a next block whose header would leave the page is not read", 200, {{200, 510, 8}}, 0, {200}},
    {"a first block whose header would leave the page: no chain", 509, {}, 0, {}},
    {"a first block past the page: no chain", 600, {}, 0, {}},
    {"no first block", 0, {}, 0, {}},
    {"a first block before the lowest offset allowed: no chain", 20, {{20, 300, 8}}, 21, {}},
    {"the lowest offset allowed holds the first block", 21, {{21, 0, 8}}, 21, {21}},
};

TEST(FreeblockWalk, FollowsTheChainOnlyForwardsAndInsideThePage) {
    for (const ChainCase& c : kChainCases) {
        SCOPED_TRACE(c.what);
        Bytes page = PageWith(512, 0, Header(13, c.first, 0, 100, 0, 0));
        for (const std::vector<unsigned>& block : c.blocks) {
            PutFreeblock(page, block[0], block[1], block[2]);
        }
        const BtreePage header(page.data(), page.size(), 0);
        std::vector<std::size_t> walked;
        for (const Freeblock& block : header.Freeblocks(c.from)) {
            walked.push_back(block.offset);
            ASSERT_LE(walked.size(), page.size()) << "the walk does not end";
        }
        EXPECT_EQ(walked, c.walked);
    }
}

TEST(FreeblockWalk, GivesEachBlocksHeaderAndByDefaultStartsAfterTheCellPointers) {
    Bytes page = PageWith(512, 0, Header(13, 300, 2, 260, 0, 0));
    PutFreeblock(page, 300, 400, 12);
    PutFreeblock(page, 400, 0, 30);
    std::vector<std::vector<std::size_t>> blocks;
    const BtreePage header(page.data(), page.size(), 0);
    for (const Freeblock& block : header.Freeblocks()) {
        blocks.push_back({block.offset, block.next, block.size});
    }
    EXPECT_EQ(blocks, (std::vector<std::vector<std::size_t>>{{300, 400, 12}, {400, 0, 30}}));

    // A first freeblock inside the cell-pointer array (8 + 2 * 2 bytes) is no freeblock.
    Bytes early = PageWith(512, 0, Header(13, 10, 2, 260, 0, 0));
    PutFreeblock(early, 10, 0, 8);
    const BtreePage damaged(early.data(), early.size(), 0);
    EXPECT_EQ(damaged.Freeblocks().begin(), damaged.Freeblocks().end());
    EXPECT_NE(damaged.Freeblocks(0).begin(), damaged.Freeblocks(0).end());
}

// The limits of the local payload rule, as SQLite computes them for a few usable sizes, and the
// local sizes at its edges: a payload of maxLocal stays whole; one byte more keeps minLocal
// (its surplus would pass maxLocal); maxLocal + U - 4 keeps maxLocal; one byte more minLocal.
TEST(PayloadRule, GivesSqlitesLimitsAndLocalSizesAtTheirEdges) {
    struct RuleCase {
        std::uint32_t usable;
        bool index;
        std::int64_t maxLocal;
        std::int64_t minLocal;
    };
    const RuleCase cases[] = {
        {512, false, 477, 39},       {512, true, 102, 39},       {1024, false, 989, 103},
        {1024, true, 230, 103},      {4096, false, 4061, 489},   {4096, true, 1002, 489},
        {65536, false, 65501, 8199}, {65536, true, 16422, 8199}, {4000, false, 3965, 477},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.usable) + (c.index ? " index" : " table"));
        const PayloadRule rule =
            c.index ? PayloadRule::Index(c.usable) : PayloadRule::TableLeaf(c.usable);
        const std::int64_t u = c.usable;
        EXPECT_EQ(rule.maxLocal(), c.maxLocal);
        EXPECT_EQ(rule.minLocal(), c.minLocal);
        EXPECT_EQ(rule.overflowPageBytes(), u - 4);
        const std::pair<std::int64_t, std::int64_t> edges[] = {
            {0, 0},
            {c.maxLocal, c.maxLocal},
            {c.maxLocal + 1, c.minLocal},
            {c.minLocal + u - 4, c.minLocal},
            {c.maxLocal + u - 4, c.maxLocal},
            {c.maxLocal + u - 3, c.minLocal},
        };
        for (const auto& [payload, local] : edges) {
            EXPECT_EQ(rule.LocalSize(payload), local) << "payload " << payload;
            EXPECT_EQ(rule.Spills(payload), payload > c.maxLocal);
            EXPECT_EQ(rule.OverflowPointerAt(10, payload), payload > c.maxLocal ? 10 + local : -1);
        }
    }
}

// A page of a database file; empty when the file does not hold it whole.
Bytes PageOf(const std::string& file, std::int64_t pageNo, std::size_t pageSize) {
    const auto start = static_cast<std::size_t>(pageNo - 1) * pageSize;
    if (start + pageSize > file.size()) return {};
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                 file.begin() + static_cast<std::ptrdiff_t>(start + pageSize));
}

// The whole payload of `cell` on `page`: its local part and each overflow page's share.
std::string Payload(const std::string& file, const Bytes& page, const BtreeCell& cell,
                    std::size_t usable, std::size_t pageSize) {
    const auto local = page.begin() + static_cast<std::ptrdiff_t>(cell.payloadAt);
    std::string payload(local, local + static_cast<std::ptrdiff_t>(cell.local));
    for (std::uint32_t next = cell.firstOverflow; next != 0 && payload.size() < cell.payload;) {
        const Bytes overflow = PageOf(file, next, pageSize);
        if (overflow.empty()) break;
        const std::size_t take = std::min<std::size_t>(
            usable - 4, static_cast<std::size_t>(cell.payload) - payload.size());
        payload.append(overflow.begin() + 4,
                       overflow.begin() + 4 + static_cast<std::ptrdiff_t>(take));
        next = ByteReader(overflow.data(), overflow.size()).At(0).U32();
    }
    return payload;
}

// The value of a record's first column when it is a blob of `size` bytes: the bytes right after
// the record header, whose length is the record's first varint.
std::string FirstBlob(const std::string& record, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.data());
    const Varint headerLength = GetVarint(bytes, bytes + record.size());
    return record.substr(static_cast<std::size_t>(headerLength.value), size);
}

struct Layout {
    int pageSize;
    int reserved;
};

// A database the engine wrote with one table (b BLOB) and one index on it for each size of
// `blobs`, each table holding one row with a random blob of that size: every root is a leaf of
// one cell. The file's bytes, each blob as the engine gives it back, and the root pages of each
// blob's table and index.
struct BlobDatabase {
    std::string file;
    std::vector<std::string> blobs;
    std::vector<std::pair<std::int64_t, std::int64_t>> roots;
};

BlobDatabase WriteBlobs(const Layout& layout, const std::vector<std::int64_t>& blobs) {
    TempDir dir;
    const std::string path = dir.File("payloads.db");
    BlobDatabase written;
    DbBuilder db(path, layout.pageSize);
    if (layout.reserved != 0) {
        // The engine takes the reserved bytes for the file it rewrites (and answers the size it
        // had in the argument).
        int reserve = layout.reserved;
        sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        db.Exec("VACUUM");
    }
    for (std::size_t k = 0; k < blobs.size(); ++k) {
        const std::string n = std::to_string(k);
        db.Exec("CREATE TABLE t" + n + " (b BLOB); CREATE INDEX i" + n + " ON t" + n +
                " (b); INSERT INTO t" + n + " VALUES (randomblob(" + std::to_string(blobs[k]) +
                "))");
        written.blobs.push_back(db.Query("SELECT b FROM t" + n).at(0).values.at(0).bytes);
        const std::vector<SqlRow> root =
            db.Query("SELECT (SELECT rootpage FROM sqlite_master WHERE name = 't" + n +
                     "'), (SELECT rootpage FROM sqlite_master WHERE name = 'i" + n + "')");
        written.roots.emplace_back(root.at(0).values.at(0).integer,
                                   root.at(0).values.at(1).integer);
    }
    db.Close();
    written.file = ReadFileBytes(path);
    return written;
}

// On pages the engine wrote, payloads at the rule's edges (as above) have the local size the
// rule gives, on table leaves and on index leaves, at several page sizes and with bytes
// reserved at the end of every page; and every blob, of those sizes and of one that takes
// several overflow pages, reads back whole from its cell's local part and overflow chain.
TEST(PayloadRule, PlacesEveryPayloadAsTheEngineWroteIt) {
    for (const Layout layout :
         {Layout{512, 0}, Layout{1024, 0}, Layout{4096, 0}, Layout{1024, 32}}) {
        SCOPED_TRACE("page size " + std::to_string(layout.pageSize) + ", reserved " +
                     std::to_string(layout.reserved));
        const auto usable = static_cast<std::uint32_t>(layout.pageSize - layout.reserved);
        const std::int64_t u = usable;
        const PayloadRule table = PayloadRule::TableLeaf(usable);
        const PayloadRule index = PayloadRule::Index(usable);
        const std::int64_t tMax = table.maxLocal(), tMin = table.minLocal();
        const std::int64_t iMax = index.maxLocal(), iMin = index.minLocal();
        // A table record of one blob of n bytes is n + 3 bytes (header length, a 2-byte serial
        // type); an index record of it n + 4 (and the rowid's serial type: the rowid, 1, is
        // the constant of serial type 9, of no bytes).
        struct Edge {
            std::int64_t blob;
            bool onIndex;
            std::int64_t local;  // -1: no edge, the blob only reads back
        };
        const Edge edges[] = {
            {tMax - 3, false, tMax},     {tMax - 2, false, tMin}, {tMax + u - 7, false, tMax},
            {tMax + u - 6, false, tMin}, {iMax - 4, true, iMax},  {iMax - 3, true, iMin},
            {iMax + u - 8, true, iMax},  {3 * u, false, -1},
        };
        std::vector<std::int64_t> sizes;
        for (const Edge& edge : edges) sizes.push_back(edge.blob);
        const BlobDatabase db = WriteBlobs(layout, sizes);
        const auto* bytes = reinterpret_cast<const unsigned char*>(db.file.data());
        ASSERT_EQ(DatabaseHeader::Read(bytes, db.file.size()).reservedBytes, layout.reserved);

        for (std::size_t k = 0; k < sizes.size(); ++k) {
            for (const bool onIndex : {false, true}) {
                const std::int64_t root = onIndex ? db.roots[k].second : db.roots[k].first;
                SCOPED_TRACE("blob of " + std::to_string(sizes[k]) + " bytes, page " +
                             std::to_string(root));
                const Bytes page = PageOf(db.file, root, static_cast<std::size_t>(layout.pageSize));
                const BtreePage leaf(page.data(), page.size(), BtreePage::HeaderOffsetOf(root));
                ASSERT_TRUE(leaf.isLeaf());
                ASSERT_EQ(leaf.cellPointerCount(), 1u);
                const std::optional<BtreeCell> cell =
                    BtreeCell::Read(leaf, leaf.CellPointer(0), usable);
                ASSERT_TRUE(cell);
                if (edges[k].onIndex == onIndex && edges[k].local >= 0) {
                    EXPECT_EQ(cell->local, edges[k].local);
                }
                EXPECT_EQ(cell->overflowPointerAt >= 0, cell->firstOverflow != 0);
                const std::string payload = Payload(db.file, page, *cell, usable,
                                                    static_cast<std::size_t>(layout.pageSize));
                ASSERT_EQ(payload.size(), cell->payload);
                EXPECT_EQ(FirstBlob(payload, db.blobs[k].size()), db.blobs[k]);
            }
        }
    }
}

// Page 1 as SQLite reads it, behind the database header, and as the host's scan reads it, at 0.
TEST(BtreePage, PageOneReadsAsTheSchemaRootOnlyBehindTheDatabaseHeader) {
    TempDir dir;
    const std::string path = dir.File("schema.db");
    {
        DbBuilder db(path, 1024);
        db.Exec("CREATE TABLE a (x); CREATE TABLE b (y); CREATE TABLE c (z)");
        db.Close();
    }
    const std::string file = ReadFileBytes(path);
    const Bytes page = PageOf(file, 1, 1024);
    const BtreePage schema(page.data(), page.size(), BtreePage::HeaderOffsetOf(1));
    EXPECT_EQ(schema.kind(), BtreePage::Kind::TableLeaf);
    EXPECT_EQ(schema.cellCount(), 3);
    std::vector<std::uint64_t> rowids;
    for (std::size_t i = 0; i < schema.cellPointerCount(); ++i) {
        const std::optional<BtreeCell> cell = BtreeCell::Read(schema, schema.CellPointer(i), 1024);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->firstOverflow, 0u);
        rowids.push_back(cell->rowid);
    }
    EXPECT_EQ(rowids, (std::vector<std::uint64_t>{1, 2, 3}));

    const BtreePage atZero(page.data(), page.size(), 0);
    EXPECT_EQ(atZero.type(), 'S');
    EXPECT_EQ(atZero.kind(), BtreePage::Kind::Other);
    EXPECT_FALSE(atZero.isInterior());
}

}  // namespace
