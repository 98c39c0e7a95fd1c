// Deleted rows of tables that no application profile claims, recovered end to end from
// databases the engine writes: freeblocks, the unallocated gap, interior pages and the
// freelist.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbfile/DbFile.h"
#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"
#include "tests/support/Callbacks.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordMatch.h"
#include "tests/support/Session.h"
#include "tests/support/TempDir.h"

namespace {

constexpr int kRowidAlias = kInboxRowidAlias;

std::uint32_t HeaderU32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// A full scan of the inbox at `path` recovers every row `db` deleted.
void ExpectEveryDeletedRowBack(const std::string& path, const DbBuilder& db) {
    Session session(path);
    session.Scan({"inbox"});
    const std::vector<SqlRow> missing =
        MissingRows(session.Records("inbox"), db.deleted(), kRowidAlias);
    EXPECT_TRUE(missing.empty()) << Describe(missing);
}

class TableRecovery : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("inbox.db");
};

TEST_F(TableRecovery, RowsDeletedOneByOneComeBackFromFreeblocksAtEveryPageSize) {
    for (const int pageSize : {512, 1024, 4096, 16384, 65536}) {
        SCOPED_TRACE(pageSize);
        TempDir local;
        const std::string file = local.File("inbox.db");
        DbBuilder db(file, pageSize);
        db.Exec(kInboxSchema);
        InsertInboxRows(db, 1, 60);
        for (const int id : {3, 10, 17, 24, 31, 38, 45, 52}) {
            db.Delete("inbox", "id = " + std::to_string(id));
        }
        db.Close();

        LogCapture capture;
        Session session(file);
        session.Scan({"inbox"});
        const DeletedRecordList& list = session.Records("inbox");
        EXPECT_EQ(list.tableName.str(), "inbox");
        // Several freed cells on one page form a chain, walked block after block.
        const std::vector<std::string> messages = capture.Messages();
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "[CPagePaser] : ParserFreeBlockPayload nextFreeBlockAdr"),
                  messages.end());
        const std::vector<SqlRow> missing = MissingRows(list, db.deleted(), kRowidAlias);
        EXPECT_TRUE(missing.empty()) << Describe(missing);
        // A freed cell loses its key to the freeblock header: it reads back as 0, or as the
        // true key where the learned shape let the decoder find it.
        for (const SqlRow& row : db.deleted()) {
            for (const DeletedRecord* record : RecordsHolding(list, row, kRowidAlias)) {
                EXPECT_TRUE(record->rowid == 0 || record->rowid == row.rowid) << Describe(*record);
            }
        }
    }
}

TEST_F(TableRecovery, AdjacentDeletedRowsMergedIntoOneFreeblockAllComeBack) {
    DbBuilder db(path);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, 40);
    db.Delete("inbox", "id BETWEEN 11 AND 16");
    db.Close();

    ExpectEveryDeletedRowBack(path, db);
}

TEST_F(TableRecovery, NewestRowsComeBackFromTheUnallocatedGap) {
    DbBuilder db(path);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, 30);
    // The newest cells sit at the start of the content area; freeing them widens the gap
    // instead of joining the freeblock chain.
    db.Delete("inbox", "id > 27");
    db.Close();
    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes[4096 + 1], 0);  // the root leaf (page 2) has no freeblock left
    ASSERT_EQ(bytes[4096 + 2], 0);

    Session full(path);
    full.Scan({"inbox"});
    const DeletedRecordList& list = full.Records("inbox");
    // The gap search steps over zero pairs two bytes at a time, so a freed cell whose header
    // starts at the other parity is passed over: row 30 here.
    const std::vector<SqlRow> missing = MissingRows(list, db.deleted(), kRowidAlias);
    EXPECT_EQ(Describe(missing), Describe({db.deleted().back()}));
    for (const DeletedRecord* record : list.records) {
        EXPECT_EQ(record->rowid, 0);  // freed cells lost their keys to the freeblock header
    }

    // A restricted scan of a database without freelist decodes freeblock chains only.
    Session restricted(path);
    restricted.Scan({"inbox"}, true, true);
    EXPECT_TRUE(restricted.Records("inbox").records.empty());
}

TEST_F(TableRecovery, RowidsOfOneTwoAndThreeVarintBytes) {
    // Each group fills pages of its own, so the shape learned on a page fits its cells: with a
    // 2- or 3-byte rowid the freeblock header overwrites less than the first serial type.
    DbBuilder db(path, 1024);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 10, 60);        // 1-byte rowid varints
    InsertInboxRows(db, 1000, 1050);    // 2 bytes
    InsertInboxRows(db, 20000, 20050);  // 3 bytes
    for (const int id : {30, 40, 1020, 1030, 20020, 20030}) {
        db.Delete("inbox", "id = " + std::to_string(id));
    }
    db.Close();

    ExpectEveryDeletedRowBack(path, db);
}

TEST_F(TableRecovery, RowsOnEveryLeafOfADeepTable) {
    DbBuilder db(path, 512);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, 3000);
    db.Delete("inbox", "id % 97 = 5");
    db.Close();

    Session session(path);
    session.Scan({"inbox"}, false, false);
    // A row whose freed cell merged into a page's gap may be passed over by the gap search;
    // every row on a freeblock chain comes back.
    const std::vector<SqlRow> missing =
        MissingRows(session.Records("inbox"), db.deleted(), kRowidAlias);
    EXPECT_LE(missing.size() * 10, db.deleted().size()) << Describe(missing);

    const CTableParser& driver = *session.inside().tableParsers.front();
    ASSERT_EQ(driver.pageParsers.size(), 1u);
    EXPECT_GT(driver.pageParsers[0]->branchPages.size(), 1u);  // root and a level below it
    EXPECT_GT(driver.pageParsers[0]->leafPages.size(), 100u);
}

TEST_F(TableRecovery, MostOfATableComesBackFromTheFreelist) {
    DbBuilder db(path, 512);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, 1500);
    db.Delete("inbox", "id > 40");
    db.Close();
    const std::string bytes = ReadFileBytes(path);
    const std::uint32_t firstTrunk = HeaderU32(bytes, 32);
    ASSERT_NE(firstTrunk, 0u);
    ASSERT_NE(HeaderU32(bytes, (firstTrunk - 1) * 512), 0u) << "the freelist has several trunks";

    Session withFreeList(path);
    withFreeList.Scan({"inbox"});
    const std::size_t missing =
        MissingRows(withFreeList.Records("inbox"), db.deleted(), kRowidAlias).size();
    // Freed pages keep their cells; the few that the freelist's own bookkeeping overwrote are
    // lost.
    EXPECT_LE(missing * 50, db.deleted().size()) << missing << " of " << db.deleted().size();

    Session withoutFreeList(path);
    withoutFreeList.Scan({"inbox"}, false, false);
    EXPECT_GT(MissingRows(withoutFreeList.Records("inbox"), db.deleted(), kRowidAlias).size(),
              db.deleted().size() / 2);
}

TEST_F(TableRecovery, ColumnIndexesComeFromTheSchema) {
    DbBuilder db(path);
    db.Exec(kInboxSchema);
    db.Close();
    Session session(path);
    session.Scan({"inbox", "INBOX"});
    EXPECT_EQ(session->GetFieldIndex("inbox", "id"), 0);
    EXPECT_EQ(session->GetFieldIndex("inbox", "body"), 2);
    EXPECT_EQ(session->GetFieldIndex("inbox", "read"), 4);
    EXPECT_EQ(session->GetFieldIndex("inbox", "Body"), -1);
    EXPECT_EQ(session->GetFieldIndex("INBOX", "date"), 3);
}

TEST_F(TableRecovery, RegisteredNameFormsFindTheSameRows) {
    DbBuilder db(path);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, 20);
    db.Delete("inbox", "id IN (4, 9)");
    db.Close();

    for (const std::string name : {"inbox", "INBOX", "inbox.mipadqq", "Inbox.mipadqq.more"}) {
        SCOPED_TRACE(name);
        Session session(path);
        session.Scan({name});
        const DeletedRecordList& list = session.Records(name);
        EXPECT_EQ(list.tableName.str(), name.substr(0, name.find(".mipadqq")));
        EXPECT_TRUE(MissingRows(list, db.deleted(), kRowidAlias).empty());
    }

    LogCapture capture;
    Session session(path);
    session.Scan({"outbox"});
    EXPECT_TRUE(session.Records("outbox").records.empty());
    EXPECT_EQ(capture.Messages(),
              std::vector<std::string>{"[CTableParser] : GetDeleteRecord return by rootPageNo -1"});
}

// Which phases a table gets, by the scan settings and the database.
TEST_F(TableRecovery, PhasesFollowTheScanSettings) {
    const std::string withFreeList = dir.File("freelist.db");
    const std::string withoutFreeList = dir.File("compact.db");
    for (const std::string& file : {withFreeList, withoutFreeList}) {
        DbBuilder db(file, 1024);
        db.Exec(kInboxSchema);
        db.Exec("CREATE TABLE Chat_peer (id INTEGER PRIMARY KEY, body TEXT)");
        InsertInboxRows(db, 1, 300);
        if (file == withFreeList) db.Delete("inbox", "id > 10");
    }

    struct Case {
        bool restricted;
        const char* table;
        bool scanFreeList;
        bool freeList;
        int flags;
        bool freeListPhase;
    };
    const Case cases[] = {
        {false, "inbox", true, true, 15, true},     {false, "inbox", true, false, 15, false},
        {false, "inbox", false, true, 15, false},   {true, "inbox", true, true, 15, true},
        {true, "Chat_peer", true, true, 15, false}, {true, "Chat_peer", false, true, 15, false},
        {false, "Chat_peer", true, true, 15, true}, {true, "inbox", true, false, 1, false},
        {true, "Chat_peer", true, false, 1, false}, {true, "inbox", false, true, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + (c.restricted ? " restricted" : "") +
                     (c.scanFreeList ? " scanFreeList" : "") + (c.freeList ? " freelist" : ""));
        Session session(c.freeList ? withFreeList : withoutFreeList);
        session.Scan({c.table}, c.restricted, c.scanFreeList);
        const CTableParser& driver = *session.inside().tableParsers.front();
        ASSERT_EQ(driver.pageParsers.size(), c.freeListPhase ? 2u : 1u);
        // The rule the driver decides by, as the streaming interface asks it.
        EXPECT_EQ(CTableParser::ScansFreeList(c.table, c.restricted, c.scanFreeList,
                                              session.inside().GetFreeListTrunkPage()),
                  c.freeListPhase);
        // Each phase builds its column model from the catalogue's text, which the driver gives.
        for (const auto& parser : driver.pageParsers) {
            EXPECT_EQ(parser->tableSql, session.TableSql(c.table));
            EXPECT_FALSE(parser->columnNames.empty());
        }
        EXPECT_NE(dynamic_cast<CFreeBlockPagesParser*>(driver.pageParsers[0].get()), nullptr);
        EXPECT_EQ(driver.pageParsers[0]->scanFlags, c.flags);
        if (c.freeListPhase) {
            EXPECT_NE(dynamic_cast<CFreePagesParser*>(driver.pageParsers[1].get()), nullptr);
            EXPECT_EQ(driver.pageParsers[1]->scanFlags, 1);  // no flags are set on it
            EXPECT_FALSE(driver.pageParsers[1]->leafPages.empty());
        }
    }
}

TEST_F(TableRecovery, AStopAtAnyCallbackEndsTheScanAndKeepsWhatWasFound) {
    DbBuilder db(path, 512);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, 800);
    db.Delete("inbox", "id % 3 = 0 OR id > 600");
    db.Close();

    CountingCallback counter;
    std::size_t fullCount = 0;
    {
        Session session(path, &counter);
        session.Scan({"inbox"});
        fullCount = session.Records("inbox").records.size();
    }
    ASSERT_GT(counter.calls, 20);
    for (const int k : {1, 2, 3, 10, counter.calls / 2, counter.calls - 1, counter.calls}) {
        SCOPED_TRACE(k);
        CountingCallback stopper(k);
        Session session(path, &stopper);
        session.Scan({"inbox"});
        const DeletedRecordList* list = session->GetTableRecords("inbox");
        // Call 1 comes before the table, call 2 before its scan; later ones end a loop of
        // the collection or of a page scan, and the phases after it still run.
        EXPECT_EQ(list == nullptr, k == 1);
        if (list == nullptr) continue;
        EXPECT_EQ(list->records.empty(), k == 2);
        EXPECT_LE(list->records.size(), fullCount);
    }
}

}  // namespace
