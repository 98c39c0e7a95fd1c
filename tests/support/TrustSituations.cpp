// The situations of TrustSituations.h that turn on a table's schema and its keys: tables that
// gained columns, rows keyed by UNIQUE columns and updated, tables refreshed, a table dropped
// and made again. The others, which turn on what pages hold, are in TrustPageSituations.cpp.
#include "tests/support/TrustSituations.h"

#include <cstdint>

#include "tests/support/LogSituations.h"

namespace {

// --- a table that gained columns --------------------------------------------------------------

const char kContactsSchema[] =
    "CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, phone TEXT, email TEXT)";
const char kMessagesSchema[] =
    "CREATE TABLE messages (id INTEGER PRIMARY KEY, token TEXT NOT NULL, body TEXT, "
    "sent INTEGER)";

// Contacts first..last in one transaction; `migrated` ones also fill the columns the upgrade
// added.
void AddContacts(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
                 std::int64_t first, std::int64_t last, bool migrated) {
    // The names stand in the order in which the values are pushed below, and both lists must grow
    // together. `migrated` may be true only after the ALTER TABLE statements have run, since the
    // insert would otherwise name columns the table lacks.
    std::vector<std::string> columns{"id", "name", "phone", "email"};
    if (migrated) {
        columns.emplace_back("starred");
        columns.emplace_back("nickname");
    }
    RowInserter contacts(db, "contacts", columns);
    db.Exec("BEGIN");
    for (std::int64_t i = first; i <= last; ++i) {
        // Contact 1 gets the phone +15552000037, and contacts 7, 14 and so on have a NULL email.
        // The texts draw from the shared generator, so an added or removed draw changes the rows
        // written after it.
        std::vector<SqlValue> values{
            Integer(i), Text(Token("contact", i) + " " + Words(generator, 4 + generator.Pick(16))),
            Text("+1555" + std::to_string(2000000 + i * 37)),
            i % 7 == 0 ? Null() : Text("c" + std::to_string(i) + "@mail.example")};
        if (migrated) {
            // Contact 252 is starred and has no nickname, being a multiple of both 4 and 3. A NULL
            // nickname is stored in the record here, whereas rows from before the upgrade have no
            // value for it at all.
            values.push_back(Integer(i % 4 == 0 ? 1 : 0));
            values.push_back(i % 3 == 0 ? Null() : Text(Words(generator, 3 + generator.Pick(8))));
        }
        contacts.Insert(values);
    }
    db.Exec("COMMIT");
    // Refresh follows the COMMIT, so the whole batch is in the table when the recorder runs.
    recorder.Refresh();
}

// Works as AddContacts does: the same order of names and values, and `migrated` only once the
// service column exists.
void AddMessages(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
                 std::int64_t first, std::int64_t last, bool migrated) {
    std::vector<std::string> columns{"id", "token", "body", "sent"};
    if (migrated) columns.emplace_back("service");
    RowInserter messages(db, "messages", columns);
    db.Exec("BEGIN");
    for (std::int64_t i = first; i <= last; ++i) {
        std::vector<SqlValue> values{Integer(i), Text(Token("message", i)),
                                     Text(Words(generator, 10 + generator.Pick(150))),
                                     Integer(1690000000 + i * 53)};
        if (migrated) values.push_back(Text(i % 3 == 0 ? "SMS" : "iMessage"));
        messages.Insert(values);
    }
    db.Exec("COMMIT");
    recorder.Refresh();
}

// Builds the same history with or without a write-ahead log: fill, delete, add columns, fill
// again, update, delete. Deleted records of two widths result, contacts with 4 columns and with 6,
// and messages with 4 and with 5.
SituationTruth BuildMigrated(const std::string& name, const std::string& path, bool wal) {
    SituationTruth situation{name, {}};
    DatabaseTruth& truth = AddDatabase(situation, path);
    DbBuilder db(truth.path, 4096);
    if (wal) UseWal(db);
    TruthRecorder recorder(db, truth);
    // The seeds differ, so the two databases hold different texts and lose different rows.
    FixedGenerator generator(wal ? 0x7A0002 : 0x7A0001);
    db.Exec(kContactsSchema);
    db.Exec(kMessagesSchema);
    recorder.Refresh();
    AddContacts(db, recorder, generator, 1, 240, false);
    AddMessages(db, recorder, generator, 1, 300, false);
    DeleteSingly(db, recorder, "contacts", "id", Scattered(generator, 1, 240, 6));
    DeleteSingly(db, recorder, "messages", "id", Scattered(generator, 1, 300, 7));
    // Brings the rows and deletions so far into the database file before the schema changes.
    if (wal) Checkpoint(db);

    // The app's upgrade: columns added, the old records left as they are.
    db.Exec("ALTER TABLE contacts ADD COLUMN starred INTEGER NOT NULL DEFAULT 0");
    recorder.Refresh();
    db.Exec("ALTER TABLE contacts ADD COLUMN nickname TEXT");
    recorder.Refresh();
    // SQLite adds a NOT NULL column only with a default that is not NULL. Old messages store
    // nothing for it and read as 'SMS', which a comparison of versions has to supply.
    db.Exec("ALTER TABLE messages ADD COLUMN service TEXT NOT NULL DEFAULT 'SMS'");
    recorder.Refresh();
    // The new ids go on from the last of the first fill, so no deleted contact's id is used again.
    AddContacts(db, recorder, generator, 241, 400, true);
    AddMessages(db, recorder, generator, 301, 450, true);

    // Old rows touched since are written again with every column; their old records are freed.
    db.Exec("BEGIN");
    // Covers 3, 12, 21 up to 237. An id deleted earlier matches no row and the statement changes
    // nothing. For the others the new record has 6 columns in place of 4, although a single value
    // changed.
    for (std::int64_t id = 3; id <= 240; id += 9) {
        Execute(db, "UPDATE contacts SET starred = 1 WHERE id = ?", {Integer(id)});
    }
    for (std::int64_t id = 5; id <= 300; id += 11) {
        // Appending lengthens the body, so the edited message needs a larger record than the one
        // it replaces.
        Execute(db, "UPDATE messages SET body = body || ' (edited)' WHERE id = ?", {Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();

    // The bounds 150 and 200 are those of the DeleteRange that follows, and must be changed
    // together with it. The same holds for 330 and 380 in messages.
    DeleteSingly(db, recorder, "contacts", "id", Scattered(generator, 1, 400, 5, 150, 200));
    DeleteRange(db, recorder, "contacts", "id", 150, 200);
    DeleteSingly(db, recorder, "messages", "id", Scattered(generator, 1, 450, 6, 330, 380));
    DeleteRange(db, recorder, "messages", "id", 330, 380);
    return situation;
}

// --- keyed rows -------------------------------------------------------------------------------

// A message guid as apps write them: 8-4-4-4-12 hexadecimal digits.
std::string Guid(FixedGenerator& generator) {
    // That makes 32 digits and four dashes, 36 characters.
    return HexDigits(generator, 8) + "-" + HexDigits(generator, 4) + "-" + HexDigits(generator, 4) +
           "-" + HexDigits(generator, 4) + "-" + HexDigits(generator, 12);
}

// Sets up three ways of keying a row: a UNIQUE text that may stand beside any rowid, the same with
// rows that get replaced later, and a composite PRIMARY KEY. The fills leave the integer keys to
// the engine, which numbers the empty tables from 1 in order of insertion. The updates in
// BuildKeyedUpdates count on those numbers.
void CreateKeyedTables(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator) {
    db.Exec(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT "
        "NULL, text TEXT, handle_id INTEGER DEFAULT 0, date INTEGER, is_read INTEGER DEFAULT 0, "
        "service TEXT)");
    db.Exec(
        "CREATE TABLE raw_contacts (_id INTEGER PRIMARY KEY AUTOINCREMENT, lookup_key TEXT NOT "
        "NULL UNIQUE, display_name TEXT, times_contacted INTEGER NOT NULL DEFAULT 0, "
        "last_time_contacted INTEGER)");
    // The composite key is no rowid alias, so the rows keep a separate rowid, by which the role
    // update later picks its members.
    db.Exec(
        "CREATE TABLE chat_handles (chat_id INTEGER NOT NULL, handle TEXT NOT NULL, role TEXT, "
        "joined INTEGER, PRIMARY KEY (chat_id, handle))");
    RowInserter message(db, "message", {"guid", "text", "handle_id", "date", "is_read", "service"});
    RowInserter contacts(db, "raw_contacts",
                         {"lookup_key", "display_name", "times_contacted", "last_time_contacted"});
    RowInserter handles(db, "chat_handles", {"chat_id", "handle", "role", "joined"});
    db.Exec("BEGIN");
    for (std::int64_t i = 1; i <= 300; ++i) {
        message.Insert(
            {Text(Guid(generator)),
             Text(Token("message", i) + " " + Words(generator, 10 + generator.Pick(110))),
             Integer(1 + i % 17), Integer(700000000000000000 + i * 1000000007), Integer(i % 2),
             Text(i % 3 == 0 ? "SMS" : "iMessage")});
    }
    for (std::int64_t i = 1; i <= 200; ++i) {
        // The number in front of the `r` makes the key unique whatever digits are drawn, as the
        // UNIQUE constraint requires.
        contacts.Insert({Text(std::to_string(i) + "r" + HexDigits(generator, 14)),
                         Text(Token("contact", i) + " " + Words(generator, 5 + generator.Pick(15))),
                         Integer(static_cast<std::int64_t>(generator.Below(30))),
                         Integer(1650000000 + i * 7777)});
    }
    for (std::int64_t i = 1; i <= 240; ++i) {
        // Puts 12 members in each of 20 chats: rows 1 to 12 go to chat 1, row 13 to chat 2, and
        // row 240 to chat 1 + 239 / 12 = 20.
        handles.Insert({Integer(1 + (i - 1) / 12), Text("+1555" + std::to_string(3000000 + i * 7)),
                        Text("member"), Integer(1660000000 + i * 311)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
}

}  // namespace

// Takes one draw for each digit, so the count also decides how far the generator moves on.
std::string HexDigits(FixedGenerator& generator, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) digits.push_back(kDigits[generator.Below(16)]);
    return digits;
}

// The name is repeated in the list in TrustSituations, and the two must be kept the same, as for
// the other builders here.
SituationTruth BuildMigratedTable(const std::string& directory) {
    return BuildMigrated("migrated", directory + "/migrated.db", false);
}

SituationTruth BuildMigratedTableWithLog(const std::string& directory) {
    return BuildMigrated("migrated wal", directory + "/migrated-wal.db", true);
}

// Leaves old versions that are tied to their live row in different ways: by rowid after an UPDATE,
// and by key alone after a replacement. The deletions come last and can take the live row as well,
// in which case Classify finds nothing to tie its old versions to and calls them deleted.
SituationTruth BuildKeyedUpdates(const std::string& directory) {
    SituationTruth situation{"keyed updates", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/keyed.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x7A0004);
    CreateKeyedTables(db, recorder, generator);
    // Messages edited (longer) and read, some twice: each edit frees the old cell.
    for (const std::int64_t every : {4, 10}) {
        db.Exec("BEGIN");
        // The first pass edits 75 messages and the second 30. The 15 multiples of 20 are edited in
        // both, and the Refresh between the passes runs while their middle version is in the
        // table.
        for (std::int64_t id = every; id <= 300; id += every) {
            Execute(db, "UPDATE message SET text = text || ' ' || ?, is_read = 1 WHERE ROWID = ?",
                    {Text(Words(generator, 40 + generator.Pick(80))), Integer(id)});
        }
        db.Exec("COMMIT");
        recorder.Refresh();
    }
    // Contacts called again: a longer name, the counters moved.
    db.Exec("BEGIN");
    // Edits the 66 contacts 3, 6 up to 198 and leaves lookup_key alone, so old and new version
    // agree in both rowid and key.
    for (std::int64_t id = 3; id <= 200; id += 3) {
        Execute(db,
                "UPDATE raw_contacts SET display_name = display_name || ' ' || ?, "
                "times_contacted = times_contacted + 1, last_time_contacted = ? WHERE _id = ?",
                {Text(Words(generator, 10 + generator.Pick(20))), Integer(1700000000 + id),
                 Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    // A sync writes some contacts again by their key: the engine deletes the old row and adds
    // the new one under a new rowid.
    db.Exec("BEGIN");
    // Replaces 28 contacts, 7 up to 196. AUTOINCREMENT gives the new rows the ids 201 to 228, so
    // contact 7 lives on as 201 and the shared lookup_key is the one tie to its old version.
    // Multiples of 21 were updated above as well, and leave two old versions.
    for (std::int64_t id = 7; id <= 200; id += 7) {
        Execute(db,
                "INSERT OR REPLACE INTO raw_contacts (lookup_key, display_name, times_contacted, "
                "last_time_contacted) SELECT lookup_key, ?, times_contacted, ? FROM raw_contacts "
                "WHERE _id = ?",
                {Text(Token("synced", id) + " " + Words(generator, 5 + generator.Pick(15))),
                 Integer(1710000000 + id), Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    // Members made administrators: a longer role under the same composite key.
    db.Exec("BEGIN");
    // The rowids run from 1 to 240 in order of insertion, so chat 1 has rows 3, 6, 9 and 12
    // changed. That is four members in each chat and 80 in all.
    for (std::int64_t chat = 1; chat <= 20; ++chat) {
        Execute(db,
                "UPDATE chat_handles SET role = 'administrator of the group' WHERE chat_id = ? AND "
                "rowid % 3 = 0",
                {Integer(chat)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    DeleteSingly(db, recorder, "message", "ROWID", Scattered(generator, 1, 300, 9));
    // The range goes up to 230 to take in the ids 201 to 228 that the replacements received.
    DeleteSingly(db, recorder, "raw_contacts", "_id", Scattered(generator, 1, 230, 11));
    // Removes the twelve members of chat 7 in one statement, the four administrators among them,
    // so both their old and their new versions end up without a live row.
    Execute(db, "DELETE FROM chat_handles WHERE chat_id = ?", {Integer(7)});
    recorder.Refresh();
    return situation;
}

// Writes two databases with the same steps: in the first the list stays as it is through all
// syncs, in the second it changes before the last one. The builder and recorder belong to one pass
// of the loop and are gone before the next database is added.
SituationTruth BuildRefreshedTables(const std::string& directory) {
    SituationTruth situation{"refreshed", {}};
    for (const bool changed : {false, true}) {
        DatabaseTruth& truth = AddDatabase(
            situation, directory + (changed ? "/refreshed-changed.db" : "/refreshed.db"));
        DbBuilder db(truth.path, 4096);
        UseWal(db);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(changed ? 0x7A0009 : 0x7A0008);
        // AUTOINCREMENT is what moves the rowids on: the syncs write 1 to 150, 151 to 300, and
        // then from 301. Without it the emptied table would start at 1 again, and a rewritten row
        // would be the same record under the same rowid, not a refreshed one.
        db.Exec(
            "CREATE TABLE favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, contact_key TEXT, "
            "display_name TEXT, number TEXT, position INTEGER)");
        db.Exec("CREATE TABLE calls (id INTEGER PRIMARY KEY, number TEXT, date INTEGER)");
        recorder.Refresh();
        struct Favorite {
            std::string key, name, number;
        };
        // Drawn once and kept across the syncs, so the rows inserted again carry exactly the
        // values that were deleted.
        std::vector<Favorite> list;
        for (std::int64_t i = 1; i <= 150; ++i) {
            list.push_back({HexDigits(generator, 12),
                            Token("favorite", i) + " " + Words(generator, 4 + generator.Pick(20)),
                            "+1555" + std::to_string(4000000 + i * 13)});
        }
        RowInserter calls(db, "calls", {"number", "date"});
        // The app writes its list of favorites afresh after every sync: every row deleted, the
        // same rows inserted again under new rowids.
        for (int sync = 0; sync < 3; ++sync) {
            // Entries 0, 25, 50, 75, 100 and 125 get a new name and the list shrinks from 150 to
            // 146. Of each earlier list, 140 rows then have a live twin, while the six renamed and
            // the four removed have none.
            if (changed && sync == 2) {
                // A few entries renamed and the last few gone; the others as they were.
                for (std::size_t i = 0; i < list.size(); i += 25) list[i].name += " (work)";
                // Taking entries from the end leaves the index of the others unchanged. Since
                // `position` stores that index, removing one further up would give all later rows
                // new content.
                list.erase(list.end() - 4, list.end());
            }
            db.Exec("BEGIN");
            // Shares a transaction with the inserts, so the empty table is not a committed state.
            // On the first sync there is nothing to delete.
            db.Exec("DELETE FROM favorites");
            for (std::size_t i = 0; i < list.size(); ++i) {
                Execute(db,
                        "INSERT INTO favorites (contact_key, display_name, number, position) "
                        "VALUES (?, ?, ?, ?)",
                        {Text(list[i].key), Text(list[i].name), Text(list[i].number),
                         Integer(static_cast<std::int64_t>(i))});
            }
            for (int c = 0; c < 40; ++c) {
                // The dates of one sync span 39 * 97 = 3783 seconds, well below the step of
                // 100000, so the syncs do not overlap.
                calls.Insert({Text(list[generator.Pick(list.size())].number),
                              Integer(1720000000 + sync * 100000 + c * 97)});
            }
            db.Exec("COMMIT");
            recorder.Refresh();
            // The first list is checkpointed into the database file; the later ones stand
            // only in the log.
            if (sync == 0) Checkpoint(db);
        }
    }
    return situation;
}

// Leaves rows of a dropped table beside a live table with the same name and columns, in a database
// of several hundred rows and in a small one. Apart from its values, a recovered row can be told
// to its table only by whether it is marked dropped.
SituationTruth BuildDroppedAndCreatedAgain(const std::string& directory) {
    SituationTruth situation{"dropped and again", {}};
    static const struct {
        const char* file;
        const char* schema;
        const char* table;
        std::int64_t before, after;
    } kCases[] = {
        {"/recreated.db",
         "CREATE TABLE cache (id INTEGER PRIMARY KEY, url TEXT, body TEXT, fetched INTEGER)",
         "cache", 300, 80},
        {"/recreated-small.db",
         "CREATE TABLE drafts (id INTEGER PRIMARY KEY, url TEXT, body TEXT, fetched INTEGER)",
         "drafts", 8, 3},
    };
    for (const auto& c : kCases) {
        DatabaseTruth& truth = AddDatabase(situation, directory + c.file);
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        // The row count is added to the seed, so the two cases draw different texts.
        FixedGenerator generator(0x7A000A + static_cast<std::uint64_t>(c.before));
        db.Exec("CREATE TABLE history (id INTEGER PRIMARY KEY, url TEXT, visited INTEGER)");
        db.Exec(c.schema);
        recorder.Refresh();
        // The inserters live for one call, so none made for the first table remains when that
        // table is dropped.
        const auto fill = [&](const std::string& tag, std::int64_t rows) {
            RowInserter table(db, c.table, {"id", "url", "body", "fetched"});
            RowInserter history(db, "history", {"url", "visited"});
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= rows; ++i) {
                // The tag keeps the two fills apart: row 1 exists in both tables, but one URL is
                // built from `cache` and the other from `recache`.
                const std::string url = "https://" + Token(tag, i) + ".example/page";
                table.Insert({Integer(i), Text(url),
                              Text(Words(generator, 30 + generator.Pick(300))),
                              Integer(1730000000 + i * 59)});
                // The same URL also goes into a table that is not dropped, so finding it in the
                // file does not by itself show which table a record came from.
                history.Insert({Text(url), Integer(1730000000 + i * 61)});
            }
            db.Exec("COMMIT");
            recorder.Refresh();
        };
        fill(c.table, c.before);
        // The app drops its table on an upgrade and makes it again as it was.
        db.Exec(std::string("DROP TABLE ") + c.table);
        recorder.Refresh();
        // Uses the same schema text as before, so name and columns agree exactly with those of the
        // dropped table.
        db.Exec(c.schema);
        recorder.Refresh();
        fill(std::string("re") + c.table, c.after);
        // The ids are limited to the second fill, so these deletions concern the new table alone.
        DeleteSingly(db, recorder, c.table, "id", Scattered(generator, 1, c.after, 5));
    }
    return situation;
}

// The list is made on the first call and the reference stays valid until the program ends. It
// holds functions, not results: a database is written when an entry is called with a directory.
const std::vector<Situation>& TrustSituations() {
    static const std::vector<Situation> kSituations = {
        {"migrated", BuildMigratedTable},
        {"migrated wal", BuildMigratedTableWithLog},
        {"long documents", BuildLongDocuments},
        {"keyed updates", BuildKeyedUpdates},
        {"settings frames", BuildSettingsInLogFrames},
        {"freed noise", BuildFreedNoise},
        {"one shape", BuildTablesOfOneShape},
        {"refreshed", BuildRefreshedTables},
        {"overwritten", BuildOverwrittenByShorterRows},
        {"dropped and again", BuildDroppedAndCreatedAgain},
        {"rebalanced", BuildRebalancingDelete},
    };
    return kSituations;
}
