// Leaf pages written by the SQLite engine itself: the decoders must read what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parser/PagePaser.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/PageBytes.h"
#include "tests/support/TempDir.h"

namespace {

using Strings = std::vector<std::string>;

constexpr int kPageSize = 1024;

// A table t (a INTEGER, b TEXT, c TEXT) holding three rows; the middle one, rowid 2, is deleted
// with secure_delete off. The engine places cells from the page end downwards, so row 2's cell
// lies between row 3's (at the content-area start) and row 1's and becomes a freeblock.
struct DeletedMiddleRow {
    DeletedMiddleRow(const std::string& b2, const std::string& c2) {
        DbBuilder db(path, kPageSize);
        db.Exec("CREATE TABLE t (a INTEGER, b TEXT, c TEXT)");
        db.Exec("INSERT INTO t VALUES (42, '" + b2 + "1', 'first row')");
        db.Exec("INSERT INTO t VALUES (17, '" + b2 + "', '" + c2 + "')");
        db.Exec("INSERT INTO t VALUES (99, '" + b2 + "3', 'third row')");
        const std::vector<SqlRow> schema =
            db.Query("SELECT rootpage, sql FROM sqlite_master WHERE name = 't'");
        const auto root = static_cast<std::size_t>(schema.at(0).values.at(0).integer);
        sql = schema.at(0).values.at(1).bytes;
        db.Delete("t", "rowid = 2");
        db.Close();

        const std::string file = ReadFileBytes(path);
        const std::size_t start = (root - 1) * kPageSize;
        page.assign(file.begin() + static_cast<std::ptrdiff_t>(start),
                    file.begin() + static_cast<std::ptrdiff_t>(start + kPageSize));
    }

    // b-tree page header: 0 1 page type (0x0D table leaf); 1 2 first freeblock.
    // Freeblock: 0 2 next freeblock; 2 2 size of this freeblock.
    int FirstFreeblock() const { return page.at(1) << 8 | page.at(2); }
    int FreeblockSize() const {
        const auto at = static_cast<std::size_t>(FirstFreeblock());
        return page.at(at + 2) << 8 | page.at(at + 3);
    }

    TempDir dir;
    std::string path = dir.File("real.db");
    std::string sql;
    Bytes page;
};

TEST(RealPage, ModeOneAtTheFreeblockRebuildsARowWithOneByteVarints) {
    const DeletedMiddleRow db("bravo", "second row");
    ASSERT_EQ(db.page.size(), static_cast<std::size_t>(kPageSize));
    ASSERT_EQ(db.page[0], 0x0D);
    const int freeblock = db.FirstFreeblock();
    ASSERT_NE(freeblock, 0);

    TestParser parser(kPageSize);
    parser.CParserMasterTableSQL(db.sql);
    ASSERT_EQ(parser.columnTypes, (Strings{"INT", "TEXT", "TEXT"}));
    ASSERT_EQ(parser.LearnCellShape(db.page.data()), 0);
    const CellShape shape = parser.cellShape;
    EXPECT_EQ(shape.payloadLenWidth, 1);
    EXPECT_EQ(shape.rowidWidth, 1);
    EXPECT_EQ(shape.headerLenWidth, 1);
    EXPECT_EQ(shape.firstValueSize, 1);  // 99, the first value of row 3

    int consumed = 0;
    EXPECT_EQ(parser.ParserRecord(db.page.data(), freeblock, db.FreeblockSize(), 1,
                                  shape.payloadLenWidth, shape.rowidWidth, shape.headerLenWidth,
                                  shape.firstValueSize, &consumed),
              1);
    EXPECT_EQ(consumed, db.FreeblockSize());  // the whole freed cell
    ASSERT_EQ(parser.RecordCount(), 1u);
    EXPECT_EQ(FieldsHex(parser.Record(0)), (Strings{"11", HexOf("bravo"), HexOf("second row")}));
    EXPECT_EQ(parser.Record(0).rowid, 0);  // the rowid's byte lies under the freeblock header
}

TEST(RealPage, TheWholePageSearchFindsTheDeletedRowBetweenTheLiveOnes) {
    const DeletedMiddleRow db("bravo", "second row");
    TestParser parser(kPageSize);
    parser.CParserMasterTableSQL(db.sql);
    parser.LearnCellShape(db.page.data());
    EXPECT_EQ(parser.ParserUnallocatedSpace(db.page.data(), 0, kPageSize), 0);
    const std::vector<std::vector<std::string>> rows = parser.AllFields();
    const auto has = [&rows](const Strings& fields) {
        return std::find(rows.begin(), rows.end(), fields) != rows.end();
    };
    EXPECT_TRUE(has({"11", HexOf("bravo"), HexOf("second row")}));
    EXPECT_TRUE(has({"2A", HexOf("bravo1"), HexOf("first row")}));
    EXPECT_TRUE(has({"63", HexOf("bravo3"), HexOf("third row")}));
}

TEST(RealPage, ModeOneAtTheFreeblockRebuildsARowWithATwoBytePayloadLength) {
    // Texts of 200 bytes: the payload length takes two bytes, so the first serial type stands
    // intact after the freeblock header and is checked like the others.
    const std::string text(200, 'm');
    const DeletedMiddleRow db(text, "middle");
    const int freeblock = db.FirstFreeblock();
    ASSERT_NE(freeblock, 0);

    TestParser parser(kPageSize);
    parser.CParserMasterTableSQL(db.sql);
    ASSERT_EQ(parser.LearnCellShape(db.page.data()), 0);
    const CellShape shape = parser.cellShape;
    EXPECT_EQ(shape.payloadLenWidth, 2);
    EXPECT_EQ(shape.rowidWidth, 1);
    EXPECT_EQ(shape.headerLenWidth, 1);

    int consumed = 0;
    EXPECT_EQ(parser.ParserRecord(db.page.data(), freeblock, db.FreeblockSize(), 1,
                                  shape.payloadLenWidth, shape.rowidWidth, shape.headerLenWidth,
                                  shape.firstValueSize, &consumed),
              1);
    EXPECT_EQ(consumed, db.FreeblockSize());
    ASSERT_EQ(parser.RecordCount(), 1u);
    EXPECT_EQ(FieldsHex(parser.Record(0)), (Strings{"11", HexOf(text), HexOf("middle")}));
}

}  // namespace
