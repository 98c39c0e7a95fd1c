// Application tables as their apps lay them out, with deleted rows, recovered end to end
// through their profiles. Each test prints the share of deleted rows it recovered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dbfile/DbFile.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordMatch.h"
#include "tests/support/Session.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

// Whether the scan wrote `message` to the log.
bool Logged(LogCapture& capture, const std::string& message) {
    const std::vector<std::string> messages = capture.Messages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

std::size_t Recovered(const DeletedRecordList& list, const std::vector<SqlRow>& deleted,
                      int rowidAlias, const char* table) {
    const std::vector<SqlRow> missingRows = MissingRows(list, deleted, rowidAlias);
    const std::size_t found = deleted.size() - missingRows.size();
    std::printf("[ recovered ] %s: %zu of %zu deleted rows\n", table, found, deleted.size());
    return found;
}

// --- the message table ----------------------------------------------------------------------

TEST(MessageProfile, RowsFromLivePagesAndTheFreelist) {
    TempDir dir;
    const std::string path = dir.File("sms.db");
    DbBuilder db(path, 4096);
    db.Exec(kMessageSchema);
    InsertMessages(db, 1, 400);
    db.Delete("message", "ROWID % 9 = 4 AND ROWID <= 120");  // scattered: freeblocks
    db.Delete("message", "ROWID > 200");                     // the freelist
    db.Close();

    LogCapture capture;
    Session session(path);
    session.Scan({"message"});
    const DeletedRecordList& list = session.Records("message");
    const std::size_t found = Recovered(list, db.deleted(), 0, "message");
    EXPECT_TRUE(
        Logged(capture, "[CSMSFreeBlockPagesParser] : ParserFreeBlockPayload nextFreeBlockAdr"));
    EXPECT_GE(found * 10, db.deleted().size() * 9);
    // The strict decoder does not establish keys.
    for (const DeletedRecord* record : list.records) EXPECT_EQ(record->rowid, 0);
    EXPECT_EQ(session->GetFieldIndex("message", "text"), 2);
}

TEST(MessageProfile, AFreelistPageWithOnlyASerialisedStringYieldsItsText) {
    TempDir dir;
    const std::string path = dir.File("sms.db");
    {
        DbBuilder db(path, 1024);
        db.Exec(kMessageSchema);
        InsertMessages(db, 1, 100);
        db.Exec("DELETE FROM message WHERE ROWID > 10");
    }
    std::string bytes = ReadFileBytes(path);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24 |
               std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
               std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 |
               std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
    };
    const std::uint32_t trunk = u32(32);
    ASSERT_NE(trunk, 0u);
    const std::size_t trunkOffset = (trunk - 1) * 1024u;
    ASSERT_GE(u32(trunkOffset + 4), 1u);
    // Every freelist page but the first leaf is blanked; that leaf holds only an archived
    // string: the marker, a one-byte length and the text.
    const std::uint32_t leafCount = u32(trunkOffset + 4);
    for (std::uint32_t i = 0; i < leafCount; ++i) {
        const std::size_t leaf = (u32(trunkOffset + 8 + 4 * i) - 1) * 1024u;
        bytes.replace(leaf, 1024, std::string(1024, '\0'));
    }
    const std::size_t leaf = (u32(trunkOffset + 8) - 1) * 1024u;
    const std::string archived = std::string("NSString\x01\x95\x84\x01\x2B", 13) + "\x05hello";
    bytes.replace(leaf + 300, archived.size(), archived);
    WriteFileBytes(path, bytes);

    Session session(path);
    session.Scan({"message"});
    const DeletedRecordList& list = session.Records("message");
    std::vector<const DeletedRecord*> texts;
    for (const DeletedRecord* record : list.records) {
        if (record->fields.size() > 2 && record->fields[2]->data != nullptr &&
            std::string(reinterpret_cast<const char*>(record->fields[2]->data)) == "hello") {
            texts.push_back(record);
        }
    }
    ASSERT_EQ(texts.size(), 1u);
    const DeletedRecord& record = *texts.front();
    EXPECT_EQ(record.fields.size(), 17u);  // one field per column
    EXPECT_EQ(record.fields[2]->length, 5);
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (i != 2) {
            EXPECT_EQ(record.fields[i]->data, nullptr) << i;
        }
    }
}

// Messages long enough to spill to overflow pages, every third deleted: the interior page the
// table grew into keeps, in its free space, a cell from its days as a leaf, whose serial types
// the message profile's search finds but whose text ran on past the page. That value's bytes
// are gone; each scan says so in its flags and its reasons, as the header promises.
TEST(MessageProfile, AValueWhoseBytesAreGoneIsMarkedLostInEveryScan) {
    TempDir dir;
    const std::string path = dir.File("sms.db");
    {
        DbBuilder db(path, 1024);
        db.Exec(kMessageSchema);
        db.Exec("BEGIN");
        for (int i = 1; i <= 60; ++i) {
            const std::string text = "see you at " + std::to_string(i) + " " +
                                     std::string(static_cast<std::size_t>(1500 + 10 * i), 'z');
            db.Exec("INSERT INTO message (guid, text, handle_id, service, account, date) VALUES (" +
                    Quoted(Guid(i)) + ", " + Quoted(text) + ", " + std::to_string(i % 7 + 2) +
                    ", 'SMS', 'p:+15550100', " + std::to_string(600000000000000000LL + i) + ")");
        }
        db.Exec("COMMIT");
        db.Delete("message", "ROWID % 3 = 0");
    }
    for (const bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "faithful");
        StreamOptions options;
        options.tables = {"message"};
        options.extended = extended;
        const StreamRun run = RunStream(path, options);
        ASSERT_TRUE(run.ran()) << run.message;
        std::size_t gone = 0;
        for (const StreamRow& row : run.rows) {
            if (row.parser != "message") continue;
            for (const StreamValue& value : row.values) {
                const std::int64_t type = value.serialType;
                const bool namesBytes = (type >= 1 && type <= 7) || type >= 14;
                if (value.bytes || !namesBytes) continue;
                ++gone;
                EXPECT_NE(value.flags & DBSALVAGE_VALUE_LOST, 0u) << Describe(row);
                EXPECT_NE(row.reasons.find("lost-values"), std::string::npos) << Describe(row);
            }
        }
        EXPECT_GE(gone, 1u);
    }
}

// --- call history ---------------------------------------------------------------------------

TEST(CallHistoryProfile, DeletedCallsComeBackWithTheirKeys) {
    TempDir dir;
    const std::string path = dir.File("call_history.db");
    DbBuilder db(path, 4096);
    CreateCallHistory(db, 150);
    db.Delete("call", "ROWID % 10 = 3");
    db.Close();

    LogCapture capture;
    Session session(path);
    session.Scan({"call"});
    EXPECT_TRUE(Logged(
        capture, "[CSMSFreeBlockPagesParser] : CSMSHandleFreeBlockPagesParser nextFreeBlockAdr"));
    const DeletedRecordList& list = session.Records("call");
    const std::size_t found = Recovered(list, db.deleted(), 0, "call");
    EXPECT_GE(found * 10, db.deleted().size() * 9);
    // In a freeblock the key is one more than that of the cell behind it: the row inserted
    // just before, so the deleted row's own key.
    for (const SqlRow& row : db.deleted()) {
        for (const DeletedRecord* record : RecordsHolding(list, row, 0)) {
            EXPECT_EQ(record->rowid, row.rowid) << Describe(*record);
        }
    }
}

// --- a chat store ---------------------------------------------------------------------------

TEST(WhatsAppProfile, DeletedMessagesComeBack) {
    TempDir dir;
    const std::string path = dir.File("ChatStorage.sqlite");
    DbBuilder db(path, 4096);
    CreateChatMessages(db, 200);
    db.Delete("ZWAMESSAGE", "Z_PK % 8 = 1");
    db.Close();

    Session session(path);
    session.Scan({"ZWAMESSAGE"});
    const std::size_t found =
        Recovered(session.Records("ZWAMESSAGE"), db.deleted(), 0, "ZWAMESSAGE");
    EXPECT_GE(found * 10, db.deleted().size() * 9);
}

// --- browser bookmarks ----------------------------------------------------------------------

TEST(BookmarkProfile, DeletedBookmarksComeBack) {
    TempDir dir;
    const std::string path = dir.File("Bookmarks.db");
    DbBuilder db(path, 4096);
    CreateBookmarks(db, 120);
    db.Delete("bookmarks", "id % 6 = 2");
    db.Close();

    Session session(path);
    session.Scan({"bookmarks"});
    const std::size_t found = Recovered(session.Records("bookmarks"), db.deleted(), 0, "bookmarks");
    EXPECT_GE(found * 10, db.deleted().size() * 9);
}

}  // namespace
