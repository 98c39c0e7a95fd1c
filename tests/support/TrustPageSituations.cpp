// The situations of TrustSituations.h that turn on what pages hold: long documents, settings
// pages in many log frames, freed pages of random bytes and of schema text, tables of one
// shape whose pages interleave, rows partly overwritten, a delete that rebalances the tree.
#include <cstdint>
#include <string>

#include "tests/support/LogSituations.h"
#include "tests/support/TrustSituations.h"

namespace {

const char* const kFolders[] = {"Notes", "Work", "Recipes", "Travel", "Journal"};

void AddNotes(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator, std::int64_t first,
              std::int64_t last) {
    RowInserter notes(db, "notes", {"id", "title", "body", "folder", "modified"});
    db.Exec("BEGIN");
    for (std::int64_t i = first; i <= last; ++i) {
        notes.Insert(
            {Integer(i), Text(Token("note", i) + " " + Words(generator, 10 + generator.Pick(30))),
             Text(Words(generator, 1500 + generator.Pick(14000))),
             Text(kFolders[static_cast<std::size_t>(i) % 5]), Integer(1680000000 + i * 4093)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
}

// A chat message of the per-contact tables: a server id, a time, the text, and small codes.
void AddChatMessage(RowInserter& table, FixedGenerator& generator, std::size_t contact,
                    std::int64_t id, std::int64_t at) {
    table.Insert({Integer(id), Integer(static_cast<std::int64_t>(generator.Next() >> 2)),
                  Integer(at),
                  Text(Token("chat" + std::to_string(contact), id) + " " +
                       Words(generator, 10 + generator.Pick(190))),
                  Integer(2 + static_cast<std::int64_t>(generator.Below(3))), Integer(1 + id % 2),
                  Integer(id % 9 == 0 ? 3 : 1), Integer(id % 2)});
}

// A CREATE TABLE text as long as a synchronising app's: many columns with long names, types,
// defaults and checks; and the names of its columns.
struct LongTable {
    std::string sql;
    std::vector<std::string> columns;
};

LongTable LongCreate(const std::string& name, FixedGenerator& generator) {
    static const char* const kTypes[] = {"INTEGER", "TEXT", "REAL", "BLOB"};
    LongTable table{"CREATE TABLE " + name + " (id INTEGER PRIMARY KEY AUTOINCREMENT", {}};
    for (int c = 0; c < 30; ++c) {
        table.columns.push_back("remote_attribute_" + HexDigits(generator, 6) + "_value");
        table.sql += ", " + table.columns.back() + " " + kTypes[generator.Pick(4)];
        if (c % 3 == 0) {
            table.sql += " NOT NULL DEFAULT 0 CHECK (" + table.columns.back() + " IS NOT NULL)";
        }
    }
    table.sql += ")";
    return table;
}

// Tables a synchronising app made, each with an index and a few with a row: their schema rows
// fill pages of sqlite_master. Answers their names.
std::vector<std::string> CreateSyncedTables(DbBuilder& db, FixedGenerator& generator) {
    std::vector<std::string> synced;
    for (int k = 0; k < 24; ++k) {
        synced.push_back("sync_" + std::to_string(k) + "_" + HexDigits(generator, 8));
        const LongTable table = LongCreate(synced.back(), generator);
        db.Exec(table.sql);
        db.Exec("CREATE INDEX " + synced.back() + "_by_remote_attribute ON " + synced.back() +
                " (" + table.columns[1] + ", " + table.columns[2] + " DESC, id)");
        if (k % 6 == 0) {
            Execute(db, "INSERT INTO " + synced.back() + " (" + table.columns[0] + ") VALUES (?)",
                    {Integer(k)});
        }
    }
    return synced;
}

// Rows of the untyped table t (a token, an integer, then NULL, a real, a text or a blob) and of
// the table of two integers p.
void AddLooselyTypedRows(DbBuilder& db, FixedGenerator& generator) {
    RowInserter t(db, "t", {"a", "b", "c"});
    RowInserter p(db, "p", {"x", "y"});
    db.Exec("BEGIN");
    for (std::int64_t i = 1; i <= 200; ++i) {
        const std::size_t kind = static_cast<std::size_t>(i) % 4;
        t.Insert({Text(Token("t", i)), Integer(i * 12289 - 500000),
                  kind == 0   ? Null()
                  : kind == 1 ? Real(static_cast<double>(i) / 3.0)
                  : kind == 2 ? Text(Words(generator, 5 + generator.Pick(40)))
                              : Blob(Bytes(generator, 4 + generator.Pick(12)))});
    }
    for (std::int64_t i = 1; i <= 300; ++i) {
        p.Insert({Integer(1000 + i * 7),
                  Integer(static_cast<std::int64_t>(generator.Below(std::uint64_t{1} << 31)))});
    }
    db.Exec("COMMIT");
}

// Photos of 6 to 60 KB and attachments of 2 to 20 KB, their bytes random as compressed data is.
void AddMedia(DbBuilder& db, FixedGenerator& generator) {
    RowInserter photos(db, "photos", {"id", "name", "taken", "data"});
    RowInserter attachments(db, "attachments", {"id", "message_id", "mime", "data"});
    db.Exec("BEGIN");
    for (std::int64_t i = 1; i <= 40; ++i) {
        photos.Insert({Integer(i), Text("IMG_" + std::to_string(4000 + i) + ".HEIC"),
                       Integer(1700000000 + i * 86400),
                       Blob(Bytes(generator, 6000 + generator.Pick(54000)))});
    }
    for (std::int64_t i = 1; i <= 30; ++i) {
        attachments.Insert({Integer(i), Integer(500 + i), Text("application/octet-stream"),
                            Blob(Bytes(generator, 2000 + generator.Pick(18000)))});
    }
    db.Exec("COMMIT");
}

}  // namespace

SituationTruth BuildLongDocuments(const std::string& directory) {
    SituationTruth situation{"long documents", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/documents.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x7A0003);
    db.Exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT, "
        "folder TEXT, modified INTEGER)");
    recorder.Refresh();
    AddNotes(db, recorder, generator, 1, 150);
    DeleteSingly(db, recorder, "notes", "id", Scattered(generator, 1, 150, 6, 70, 110));
    // Titles made longer: a cell that no longer fits where it stood makes the engine rebuild
    // its page, which leaves copies of the cells it moved in the page's free space.
    db.Exec("BEGIN");
    for (std::int64_t id = 4; id <= 150; id += 8) {
        Execute(db,
                "UPDATE notes SET title = title || ' - ' || ?, modified = modified + 1 "
                "WHERE id = ?",
                {Text(Words(generator, 60 + generator.Pick(60))), Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    // A range deleted: the tree is rebalanced, freed leaves keep copies of live cells moved.
    DeleteRange(db, recorder, "notes", "id", 70, 110);
    // New documents take some of the freed pages, cutting the chains they held.
    AddNotes(db, recorder, generator, 151, 170);
    return situation;
}

SituationTruth BuildSettingsInLogFrames(const std::string& directory) {
    SituationTruth situation{"settings frames", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/settings.db");
    DbBuilder db(truth.path, 4096);
    UseWal(db);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x7A0005);
    db.Exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
    db.Exec("CREATE TABLE account_state (name TEXT UNIQUE, value INTEGER)");
    {
        RowInserter settings(db, "settings", {"key", "value"});
        RowInserter state(db, "account_state", {"name", "value"});
        db.Exec("BEGIN");
        settings.Insert({Text("last_sync"), Text("2026-01-01T00:00:00Z")});
        settings.Insert({Text("draft_text"), Text("")});
        for (std::int64_t i = 1; i <= 38; ++i) {
            settings.Insert({Text(Token("pref", i) + "_" + Words(generator, 6)),
                             Text(Words(generator, 5 + generator.Pick(40)))});
        }
        state.Insert({Text("unread_count"), Integer(0)});
        for (std::int64_t i = 1; i <= 14; ++i) {
            state.Insert({Text(Token("counter", i)), Integer(i * 1000)});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    Checkpoint(db);
    // Forty syncs, each a transaction of its own that rewrites the same pages in the log. The
    // app saves a setting by its key (INSERT OR REPLACE: the old row deleted, the new one under
    // a new rowid) and moves a counter in place (UPDATE).
    for (std::int64_t sync = 1; sync <= 40; ++sync) {
        db.Exec("BEGIN");
        Execute(db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('last_sync', ?)",
                {Text("2026-01-" + std::to_string(10 + sync / 2) + "T" +
                      std::to_string(10 + sync % 12) + ":00:00Z " + Token("sync", sync))});
        if (sync % 3 == 0) {
            Execute(db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('draft_text', ?)",
                    {Text(Token("draft", sync) + " " + Words(generator, 10 + generator.Pick(60)))});
        }
        if (sync % 5 == 0) {
            Execute(db, "INSERT INTO settings (key, value) VALUES (?, ?)",
                    {Text(Token("pending", sync)), Text(Words(generator, 20))});
        }
        if (sync % 5 == 0 && sync > 5) {
            Execute(db, "DELETE FROM settings WHERE key = ?", {Text(Token("pending", sync - 5))});
        }
        Execute(db, "UPDATE account_state SET value = ? WHERE name = 'unread_count'",
                {Integer(sync * 3 % 17)});
        db.Exec("COMMIT");
        recorder.Refresh();
    }
    return situation;
}

SituationTruth BuildFreedNoise(const std::string& directory) {
    SituationTruth situation{"freed noise", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/media.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x7A0006);
    db.Exec("CREATE TABLE t(a, b, c)");
    db.Exec("CREATE TABLE p(x INTEGER, y INTEGER)");
    db.Exec("CREATE TABLE photos (id INTEGER PRIMARY KEY, name TEXT, taken INTEGER, data BLOB)");
    db.Exec(
        "CREATE TABLE attachments (id INTEGER PRIMARY KEY, message_id INTEGER, mime TEXT, "
        "data BLOB)");
    const std::vector<std::string> synced = CreateSyncedTables(db, generator);
    recorder.Refresh();
    AddLooselyTypedRows(db, generator);
    recorder.Refresh();
    AddMedia(db, generator);
    recorder.Refresh();
    // Photos and attachments deleted: their overflow pages of random bytes go to the freelist;
    // most of the synchronised tables dropped.
    db.Exec("DELETE FROM photos WHERE id % 8 != 0");
    db.Exec("DELETE FROM attachments WHERE id % 7 != 0");
    recorder.Refresh();
    db.Exec("BEGIN");
    for (std::size_t k = 0; k < synced.size(); ++k) {
        if (k % 6 != 5) db.Exec("DROP TABLE " + synced[k]);
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    DeleteSingly(db, recorder, "t", "rowid", Scattered(generator, 1, 200, 5));
    DeleteSingly(db, recorder, "p", "rowid", Scattered(generator, 1, 300, 4));
    return situation;
}

SituationTruth BuildTablesOfOneShape(const std::string& directory) {
    SituationTruth situation{"one shape", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/chats.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x7A0007);
    std::vector<std::string> tables;
    for (int k = 0; k < 8; ++k) {
        tables.push_back("Chat_" + HexDigits(generator, 32));
        db.Exec("CREATE TABLE " + tables.back() +
                " (mesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, mesSvrID INTEGER, "
                "msgCreateTime INTEGER, Message TEXT, Status INTEGER, ImgStatus INTEGER, "
                "Type INTEGER, Des INTEGER)");
    }
    recorder.Refresh();
    // Conversations go on side by side: each sync adds a few messages to every table, so the
    // tables' pages interleave in the file.
    std::vector<std::int64_t> next(tables.size(), 1);
    for (std::int64_t round = 1; round <= 50; ++round) {
        db.Exec("BEGIN");
        for (std::size_t k = 0; k < tables.size(); ++k) {
            RowInserter table(db, tables[k],
                              {"mesLocalID", "mesSvrID", "msgCreateTime", "Message", "Status",
                               "ImgStatus", "Type", "Des"});
            const std::size_t count = 1 + generator.Pick(4);
            for (std::size_t m = 0; m < count; ++m) {
                AddChatMessage(table, generator, k, next[k]++,
                               1600000000 + round * 3600 + static_cast<std::int64_t>(m) * 60);
            }
        }
        db.Exec("COMMIT");
        recorder.Refresh();
    }
    // Old messages of one conversation, a conversation cleared, the same rowids of two others,
    // and single messages of two more.
    Execute(db, "DELETE FROM " + tables[0] + " WHERE msgCreateTime < ?",
            {Integer(1600000000 + 30 * 3600)});
    recorder.Refresh();
    db.Exec("DELETE FROM " + tables[3]);
    recorder.Refresh();
    DeleteRange(db, recorder, tables[5], "mesLocalID", 20, 60);
    DeleteRange(db, recorder, tables[6], "mesLocalID", 20, 60);
    DeleteSingly(db, recorder, tables[1], "mesLocalID", Scattered(generator, 1, next[1], 5));
    DeleteSingly(db, recorder, tables[2], "mesLocalID", Scattered(generator, 1, next[2], 4));
    return situation;
}

SituationTruth BuildOverwrittenByShorterRows(const std::string& directory) {
    SituationTruth situation{"overwritten", {}};
    // A message store whose rows end in the same service and account, its new rows appended
    // where the user deleted recent ones; and entries keyed by the server's ids, whose new rows
    // land among the old ones on every page, ending in small codes.
    static const struct {
        const char* file;
        const char* table;
        const char* key;
        bool serverIds;
        std::int64_t deletedFrom;  // the first row of those the user deletes among
    } kCases[] = {{"/sms.db", "message", "ROWID", false, 201},
                  {"/entries.db", "entries", "id", true, 1}};
    for (const auto& c : kCases) {
        DatabaseTruth& truth = AddDatabase(situation, directory + c.file);
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x7A000B);
        const bool texts = !c.serverIds;
        db.Exec(std::string("CREATE TABLE ") + c.table + " (" + c.key +
                " INTEGER PRIMARY KEY, guid TEXT, text TEXT, handle_id INTEGER, date INTEGER, " +
                (texts ? "service TEXT, account TEXT" : "service INTEGER, account INTEGER") +
                ", is_from_me INTEGER, is_read INTEGER)");
        recorder.Refresh();
        // The i-th row's key: its place in the table, or an id the server gave it (7919 and the
        // prime 100003 spread them over every page).
        const auto key = [&c](std::int64_t i) { return c.serverIds ? i * 7919 % 100003 + 1 : i; };
        const auto add = [&](std::int64_t first, std::int64_t last, std::size_t shortest,
                             std::size_t spread) {
            RowInserter table(db, c.table,
                              {c.key, "guid", "text", "handle_id", "date", "service", "account",
                               "is_from_me", "is_read"});
            db.Exec("BEGIN");
            for (std::int64_t i = first; i <= last; ++i) {
                table.Insert({Integer(key(i)), Text(HexDigits(generator, 16)),
                              Text(Token(c.table, i) + " " +
                                   Words(generator, shortest + generator.Pick(spread))),
                              Integer(1 + i % 9), Integer(1700000000 + i * 71),
                              texts ? Text("SMS") : Integer(2),
                              texts ? Text("p:+15550100") : Integer(1), Integer(i % 2),
                              Integer(1)});
            }
            db.Exec("COMMIT");
            recorder.Refresh();
        };
        const auto remove = [&](std::int64_t first, std::int64_t last, std::uint64_t every) {
            std::vector<std::int64_t> keys;
            for (const std::int64_t i : Scattered(generator, first, last, every)) {
                keys.push_back(key(i));
            }
            DeleteSingly(db, recorder, c.table, c.key, keys);
        };
        add(1, 300, 40, 160);
        remove(c.deletedFrom, 300, 3);
        add(301, 360, 3, 25);
        remove(c.deletedFrom + 80, 360, 4);
        add(361, 420, 3, 25);
    }
    return situation;
}

SituationTruth BuildRebalancingDelete(const std::string& directory) {
    SituationTruth situation{"rebalanced", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/events.db");
    DbBuilder db(truth.path, 4096);
    TruthRecorder recorder(db, truth);
    FixedGenerator generator(0x7A000C);
    static const char* const kKinds[] = {"open", "close", "sync", "push", "error"};
    db.Exec("CREATE TABLE events (id INTEGER PRIMARY KEY, kind TEXT, at INTEGER, payload TEXT)");
    db.Exec("CREATE INDEX events_at ON events (at)");
    {
        RowInserter events(db, "events", {"id", "kind", "at", "payload"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 1500; ++i) {
            events.Insert(
                {Integer(i), Text(kKinds[static_cast<std::size_t>(i) % 5]),
                 Integer(1700000000 + i * 37),
                 Text(Token("event", i) + " " + Words(generator, 20 + generator.Pick(160)))});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    // A purge of the oldest quarter, then a range in the middle.
    Execute(db, "DELETE FROM events WHERE at < ?", {Integer(1700000000 + 375 * 37)});
    recorder.Refresh();
    Execute(db, "DELETE FROM events WHERE at BETWEEN ? AND ?",
            {Integer(1700000000 + 675 * 37), Integer(1700000000 + 1050 * 37)});
    recorder.Refresh();
    return situation;
}
