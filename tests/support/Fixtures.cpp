/*
 * Builds SQL text from a running row number and runs it through a DbBuilder, so the same arguments
 * write the same rows every time. The inbox and message functions only insert: the caller creates
 * the table from the schema constant first and can add further ranges later. The call, chat and
 * bookmark functions create their own table and fill it, so each can run once per database. Every
 * fill is wrapped in one transaction. Values vary by remainders of the row number, which gives
 * cells of different sizes and content without any randomness.
 */
#include "tests/support/Fixtures.h"

#include <cstdio>

const char kInboxSchema[] =
    "CREATE TABLE inbox (id INTEGER PRIMARY KEY, address TEXT, body TEXT, date INTEGER, "
    "read INTEGER)";

// The UNIQUE on guid makes SQLite keep an automatic index beside the table, so each inserted row
// also leaves an index entry. AUTOINCREMENT makes it keep the sqlite_sequence table and never hand
// out a used rowid again.
const char kMessageSchema[] =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL UNIQUE, "
    "text TEXT, replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, "
    "subject TEXT, country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, "
    "type INTEGER DEFAULT 0, "
    "service TEXT, account TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, "
    "is_from_me INTEGER DEFAULT 0)";

namespace {

std::string Body(int i) {
    // Bodies of varied lengths, so cells differ in size.
    return "message " + std::to_string(i) + " " +
           std::string(static_cast<std::size_t>(i % 23), 'x');
}

// The text as an archived attributed string, the way message stores keep it beside the plain
// text: a typed stream whose NSString holds a length byte and the text.
std::string AttributedBody(const std::string& text) {
    // The explicit lengths, 73 here and 25 for the tail, are needed because the literals contain
    // zero bytes; without them the string would end at the first one. Both must be changed
    // together with the literals.
    static const std::string head(
        "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01\x40\x84\x84\x84\x12NSAttributedString\x00"
        "\x84\x84\x08NSObject\x00\x85\x92\x84\x84\x84\x08NSString\x01\x95\x84\x01\x2b",
        73);
    static const std::string tail("\x86\x84\x02iI\x01\x01\x92\x84\x84\x84\x0cNSDictionary\x00", 25);
    // The cast leaves one byte for the length. The longest text InsertMessages makes is 57 bytes
    // (18 for "see you at 15:00, " and 39 letters, at i = 39), so it fits. The X'...' form carries
    // bytes that a quoted SQL string could not.
    return "X'" + Hex(head + static_cast<char>(text.size()) + text + tail) + "'";
}

}  // namespace

// Adds the quotes and escapes nothing, so the text must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Different numbers give different identifiers, which the UNIQUE guid column depends on. Guid(1)
// is 5EED0001-1A2B-4C3D-8E9F-000000ABC001.
std::string Guid(int i) {
    // Room for the 36 characters and the terminating zero.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%08X-1A2B-4C3D-8E9F-%012X", 0x5EED0000u + unsigned(i),
                  0xABC000u + unsigned(i));
    return buffer;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        // The cast comes before the shift because char may be signed: 0xE8 must index digits 14
        // and 8, giving "E8", not a negative position.
        hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return hex;
}

void InsertInboxRows(DbBuilder& db, int first, int last) {
    db.Exec("BEGIN");
    for (int i = first; i <= last; ++i) {
        // The row number is written as the id, so ranges inserted into one table must not overlap.
        db.Exec("INSERT INTO inbox (id, address, body, date, read) VALUES (" + std::to_string(i) +
                ", '+1555" + std::to_string(1000 + i) + "', '" + Body(i) + "', " +
                std::to_string(1700000000LL + i * 61) + ", " + std::to_string(i % 2) + ")");
    }
    db.Exec("COMMIT");
}

void InsertMessages(DbBuilder& db, int first, int last) {
    db.Exec("BEGIN");
    for (int i = first; i <= last; ++i) {
        const std::string text = "see you at " + std::to_string(i % 24) + ":00, " +
                                 std::string(static_cast<std::size_t>(i % 40), 'z');
        // ROWID is not listed, so the engine assigns it; it equals i only when the rows go into a
        // fresh table starting from 1. Columns left out take their defaults or NULL.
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

void CreateCallHistory(DbBuilder& db, int count) {
    db.Exec(
        "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, "
        "date INTEGER, duration INTEGER, flags INTEGER, id INTEGER, name TEXT, "
        "country_code TEXT, network_code TEXT, read INTEGER, assisted INTEGER, "
        "face_time_data BLOB, originalAddress TEXT)");
    db.Exec("BEGIN");
    for (int i = 1; i <= count; ++i) {
        // The same number goes into address and originalAddress, so the row holds its text twice.
        const std::string number = "+1555" + std::to_string(2000000 + i * 37);
        db.Exec(
            "INSERT INTO call (address, date, duration, flags, id, name, country_code, "
            "network_code, read, assisted, originalAddress) VALUES (" +
            Quoted(number) + ", " + std::to_string(1300000000 + i * 3601) + ", " +
            std::to_string(i * 13 % 900) + ", " + std::to_string(4 + i % 2) +
            ", -1, '', 'us', '260', 1, 0, " + Quoted(number) + ")");
    }
    db.Exec("COMMIT");
}

void CreateChatMessages(DbBuilder& db, int count) {
    db.Exec(
        "CREATE TABLE ZWAMESSAGE ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, "
        "ZCHILDMESSAGESDELIVEREDCOUNT INTEGER, ZISFROMME INTEGER, ZMESSAGESTATUS INTEGER, "
        "ZMESSAGETYPE INTEGER, ZSORT INTEGER, ZCHATSESSION INTEGER, ZMESSAGEDATE TIMESTAMP, "
        "ZSENTDATE TIMESTAMP, ZFROMJID VARCHAR, ZPUSHNAME VARCHAR, ZSTANZAID VARCHAR, "
        "ZTEXT VARCHAR, ZTOJID VARCHAR )");
    db.Exec("BEGIN");
    for (int i = 1; i <= count; ++i) {
        // Every third message is outgoing: it has a recipient and a NULL sender, and the others
        // have the reverse.
        const bool fromMe = i % 3 == 0;
        // There is no column list, so the 16 values must stay in the order of the CREATE TABLE
        // above. The fractions .5 and .25 are exact in binary, so the dates survive the trip
        // through text unchanged.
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
}

void CreateBookmarks(DbBuilder& db, int count) {
    db.Exec(
        "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, special_id INTEGER DEFAULT 0, "
        "parent INTEGER, type INTEGER, title TEXT, url TEXT COLLATE NOCASE, "
        "num_children INTEGER DEFAULT 0, editable INTEGER DEFAULT 1, "
        "deletable INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0, "
        "order_index INTEGER NOT NULL, external_uuid TEXT, last_modified REAL)");
    db.Exec("BEGIN");
    for (int i = 1; i <= count; ++i) {
        // The id is left to the engine, which numbers a new table from 1, so it matches i.
        // order_index has to be given because it is NOT NULL without a default.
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
}
