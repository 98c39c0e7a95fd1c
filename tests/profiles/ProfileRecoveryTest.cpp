// Application tables as their apps lay them out, with deleted rows, recovered end to end
// through their profiles. Each test prints the share of deleted rows it recovered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dbfile/DbFile.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordMatch.h"
#include "tests/support/Session.h"
#include "tests/support/TempDir.h"

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A 36-character identifier like the ones message stores keep.
std::string Guid(int i) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08X-1A2B-4C3D-8E9F-%012X", 0x5EED0000u + unsigned(i),
                  0xABC000u + unsigned(i));
    return buffer;
}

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

constexpr char kMessageSchema[] =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, "
    "text TEXT, replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, "
    "subject TEXT, country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, "
    "type INTEGER DEFAULT 0, "
    "service TEXT, account TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, "
    "is_from_me INTEGER DEFAULT 0)";

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return hex;
}

// The text as an archived attributed string, the way message stores keep it beside the plain
// text: a typed stream whose NSString holds a length byte and the text.
std::string AttributedBody(const std::string& text) {
    static const std::string head(
        "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84\x12NSAttributedString\x00"
        "\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x95\x84\x01\x2b",
        73);
    static const std::string tail("\x86\x84\x02iI\x01\x01\x92\x84\x84\x84\x0cNSDictionary\x00", 25);
    return "X'" + Hex(head + static_cast<char>(text.size()) + text + tail) + "'";
}

void InsertMessages(DbBuilder& db, int first, int last) {
    db.Exec("BEGIN");
    for (int i = first; i <= last; ++i) {
        const std::string text = "see you at " + std::to_string(i % 24) + ":00, " +
                                 std::string(static_cast<std::size_t>(i % 40), 'z');
        db.Exec(
            "INSERT INTO message (guid, text, handle_id, attributedBody, service, account, "
            "date, date_read, is_from_me) VALUES (" +
            Quoted(Guid(i)) + ", " + Quoted(text) + ", " + std::to_string(i % 7 + 2) + ", " +
            AttributedBody(text) + ", 'SMS', 'p:+15550100', " +
            std::to_string(600000000000000000LL + i * 1000003LL) + ", " +
            std::to_string(600000000000000000LL + i * 1000007LL) + ", " + std::to_string(i % 2) +
            ")");
    }
    db.Exec("COMMIT");
}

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

// --- call history ---------------------------------------------------------------------------

TEST(CallHistoryProfile, DeletedCallsComeBackWithTheirKeys) {
    TempDir dir;
    const std::string path = dir.File("call_history.db");
    DbBuilder db(path, 4096);
    db.Exec(
        "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, "
        "date INTEGER, duration INTEGER, flags INTEGER, id INTEGER, name TEXT, "
        "country_code TEXT, network_code TEXT, read INTEGER, assisted INTEGER, "
        "face_time_data BLOB, originalAddress TEXT)");
    db.Exec("BEGIN");
    for (int i = 1; i <= 150; ++i) {
        const std::string number = "+1555" + std::to_string(2000000 + i * 37);
        db.Exec(
            "INSERT INTO call (address, date, duration, flags, id, name, country_code, "
            "network_code, read, assisted, originalAddress) VALUES (" +
            Quoted(number) + ", " + std::to_string(1300000000 + i * 3601) + ", " +
            std::to_string(i * 13 % 900) + ", " + std::to_string(4 + i % 2) +
            ", -1, '', 'us', '260', 1, 0, " + Quoted(number) + ")");
    }
    db.Exec("COMMIT");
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
    db.Exec(
        "CREATE TABLE ZWAMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZCHILDMESSAGESDELIVEREDCOUNT INTEGER, ZISFROMME INTEGER, ZMESSAGESTATUS INTEGER, "
        "ZMESSAGETYPE INTEGER, ZSORT INTEGER, ZCHATSESSION INTEGER, ZMESSAGEDATE TIMESTAMP, "
        "ZSENTDATE TIMESTAMP, ZFROMJID VARCHAR, ZPUSHNAME VARCHAR, ZSTANZAID VARCHAR, "
        "ZTEXT VARCHAR, ZTOJID VARCHAR )");
    db.Exec("BEGIN");
    for (int i = 1; i <= 200; ++i) {
        const bool fromMe = i % 3 == 0;
        db.Exec("INSERT INTO ZWAMESSAGE VALUES (" + std::to_string(i) + ", 9, " +
                std::to_string(1 + i % 3) + ", 0, " + (fromMe ? "1" : "0") + ", " +
                std::to_string(6 + i % 3) + ", 0, " + std::to_string(i * 2) + ", " +
                std::to_string(1 + i % 5) + ", " + std::to_string(600000000.5 + i * 60) + ", " +
                std::to_string(600000000.25 + i * 60) + ", " +
                (fromMe ? "NULL" : Quoted("1555" + std::to_string(3000 + i % 5) + "@s.net")) +
                ", " + Quoted("Friend " + std::to_string(i % 5)) + ", " +
                Quoted("3EB0" + std::to_string(77000 + i)) + ", " +
                Quoted("ok, on my way " + std::string(static_cast<std::size_t>(i % 30), '!')) +
                ", " +
                (fromMe ? Quoted("1555" + std::to_string(3000 + i % 5) + "@s.net") : "NULL") + ")");
    }
    db.Exec("COMMIT");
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
    db.Exec(
        "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, special_id INTEGER DEFAULT 0, "
        "parent INTEGER, type INTEGER, title TEXT, url TEXT COLLATE NOCASE, "
        "num_children INTEGER DEFAULT 0, editable INTEGER DEFAULT 1, "
        "deletable INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0, "
        "order_index INTEGER NOT NULL, external_uuid TEXT, last_modified REAL)");
    db.Exec("BEGIN");
    for (int i = 1; i <= 120; ++i) {
        db.Exec(
            "INSERT INTO bookmarks (special_id, parent, type, title, url, order_index, "
            "external_uuid, last_modified) VALUES (0, " +
            std::to_string(1 + i % 4) + ", 0, " + Quoted("Page " + std::to_string(i)) + ", " +
            Quoted("https://example.org/articles/2023/05/" + std::to_string(i * 7) +
                   "/how-to-keep-a-sourdough-starter-alive-through-the-summer") +
            ", " + std::to_string(i) + ", " + Quoted(Guid(i)) + ", " +
            std::to_string(700000000.125 + i) + ")");
    }
    db.Exec("COMMIT");
    db.Delete("bookmarks", "id % 6 = 2");
    db.Close();

    Session session(path);
    session.Scan({"bookmarks"});
    const std::size_t found = Recovered(session.Records("bookmarks"), db.deleted(), 0, "bookmarks");
    EXPECT_GE(found * 10, db.deleted().size() * 9);
}

}  // namespace
