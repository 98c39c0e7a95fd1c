#include "tests/support/LogSituations.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "tests/support/GroundTruth.h"
#include "tests/support/TempDir.h"

namespace {

// Copies a database and the log and journal beside it (those that exist) to `to`.
void CopyEvidence(const std::string& from, const std::string& to) {
    const auto copy = [](const std::string& source, const std::string& target) {
        std::filesystem::copy_file(source, target,
                                   std::filesystem::copy_options::overwrite_existing);
    };
    copy(from, to);
    if (FileExists(WalBeside(from))) copy(WalBeside(from), WalBeside(to));
    if (FileExists(JournalBeside(from))) copy(JournalBeside(from), JournalBeside(to));
}

// Ends the truth as the engine shows the evidence at truth.path: a copy of it in a scratch
// directory beside, opened as any client would open it (replaying the log, or rolling a hot
// journal back). Rows no reader of the evidence sees become deleted rows.
void RefreshFromEvidence(DatabaseTruth& truth) {
    const std::string scratch = truth.path + ".view";
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const std::string view = scratch + "/view.db";
    CopyEvidence(truth.path, view);
    {
        DbBuilder db(view);
        TruthRecorder recorder(db, truth);
        recorder.Refresh();
    }
    std::filesystem::remove_all(scratch);
}

// A table of chat entries: a token of the row's own, a sender, a body, a time, a flag, a blob.
const char kEntriesSchema[] =
    "CREATE TABLE entries (id INTEGER PRIMARY KEY, token TEXT NOT NULL, sender TEXT, body TEXT, "
    "sent INTEGER, seen INTEGER, attachment BLOB)";

// Inserts entries first..last in one transaction, each with the token `tag`#id.
void AddEntries(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
                const std::string& tag, std::int64_t first, std::int64_t last) {
    RowInserter entries(db, "entries",
                        {"id", "token", "sender", "body", "sent", "seen", "attachment"});
    db.Exec("BEGIN");
    for (std::int64_t i = first; i <= last; ++i) {
        entries.Insert({Integer(i), Text(Token(tag, i)),
                        Text("+4479" + std::to_string(10000000 + i * 7919 % 9000000)),
                        i % 13 == 0 ? Null() : Text(Words(generator, 20 + generator.Pick(260))),
                        Integer(1700000000 + i * 61), Integer(i % 3 == 0 ? 1 : 0),
                        i % 4 == 0 ? Blob(Bytes(generator, 8 + generator.Pick(60))) : Null()});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
}

// Entries 1..rows in a new WAL database at `path`, checkpointed into the database file.
void CheckpointedEntries(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
                         std::int64_t rows) {
    UseWal(db);
    db.Exec(kEntriesSchema);
    recorder.Refresh();
    AddEntries(db, recorder, generator, "entries", 1, rows);
    Checkpoint(db);
}

// Rewrites, in an open transaction with a cache small enough that the engine spills pages to
// the file (the log's frames, or the database after the journal) before the commit, the
// entries of `ids` with new values and adds entries first..last; the truth records them.
void WriteWithoutCommit(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator,
                        const std::vector<std::int64_t>& ids, std::int64_t first,
                        std::int64_t last) {
    db.Exec("PRAGMA cache_size=10");
    RowInserter entries(db, "entries",
                        {"id", "token", "sender", "body", "sent", "seen", "attachment"});
    db.Exec("BEGIN");
    const auto insert = [&](std::int64_t id) {
        entries.Insert({Integer(id), Text(Token("uncommitted", id)), Text("+4420700900"),
                        Text(Words(generator, 60 + generator.Pick(200))), Integer(1800000000 + id),
                        Integer(0), Null()});
    };
    for (const std::int64_t id : ids) insert(id);
    for (std::int64_t id = first; id <= last; ++id) insert(id);
    recorder.Refresh();
}

}  // namespace

void UseWal(DbBuilder& db) {
    db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
        throw std::runtime_error("cannot keep the log on close");
    }
}

void Checkpoint(DbBuilder& db) { db.Exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

std::string WalBeside(const std::string& database) { return database + "-wal"; }
std::string JournalBeside(const std::string& database) { return database + "-journal"; }

SituationTruth BuildWalDeletes(const std::string& directory) {
    SituationTruth situation{"wal deletes", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/deletes.db");
    {
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x10C0001);
        CheckpointedEntries(db, recorder, generator, 600);
        // Deleted since the checkpoint: the database file still holds them as cells, the log
        // holds the pages with their freeblocks, and the bulk delete's pages on the freelist.
        DeleteSingly(db, recorder, "entries", "id", Scattered(generator, 1, 600, 6, 300, 420));
        DeleteRange(db, recorder, "entries", "id", 300, 420);
        // Written and deleted since: only the log holds them.
        AddEntries(db, recorder, generator, "later", 601, 800);
        DeleteSingly(db, recorder, "entries", "id", Scattered(generator, 601, 800, 4));
    }
    RefreshFromEvidence(truth);
    return situation;
}

SituationTruth BuildWalUpdates(const std::string& directory) {
    SituationTruth situation{"wal updates", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/updates.db");
    {
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x10C0002);
        CheckpointedEntries(db, recorder, generator, 400);
        const auto update = [&](std::int64_t every, std::size_t length, const std::string& tag) {
            db.Exec("BEGIN");
            for (std::int64_t id = every; id <= 400; id += every) {
                Execute(db, "UPDATE entries SET token = ?, body = ? WHERE id = ?",
                        {Text(Token(tag, id)), Text(Words(generator, length)), Integer(id)});
            }
            db.Exec("COMMIT");
            recorder.Refresh();
        };
        update(5, 12, "shorter");
        update(7, 700, "longer");
        // In place: the record keeps its size.
        db.Exec("BEGIN");
        for (std::int64_t id = 3; id <= 400; id += 6) {
            Execute(db, "UPDATE entries SET token = ?, sent = sent + 1 WHERE id = ?",
                    {Text(Token("ENTRIES", id)), Integer(id)});
        }
        db.Exec("COMMIT");
        recorder.Refresh();
    }
    RefreshFromEvidence(truth);
    return situation;
}

SituationTruth BuildWalNewTable(const std::string& directory) {
    SituationTruth situation{"wal new table", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/newtable.db");
    {
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x10C0003);
        CheckpointedEntries(db, recorder, generator, 200);
        // Both tables exist only in the log: the database file's schema does not name them.
        db.Exec(
            "CREATE TABLE dialled (id INTEGER PRIMARY KEY, token TEXT, number TEXT, "
            "duration INTEGER, started INTEGER, answered BOOLEAN)");
        db.Exec("CREATE TABLE drafts (token TEXT, body TEXT, saved DATETIME)");
        recorder.Refresh();
        {
            RowInserter dialled(db, "dialled",
                                {"token", "number", "duration", "started", "answered"});
            RowInserter drafts(db, "drafts", {"token", "body", "saved"});
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= 300; ++i) {
                dialled.Insert({Text(Token("dialled", i)),
                                Text("+1212555" + std::to_string(1000 + i)),
                                Integer(static_cast<std::int64_t>(generator.Below(4000))),
                                Integer(1710000000 + i * 997), Integer(i % 2)});
            }
            for (std::int64_t i = 1; i <= 60; ++i) {
                drafts.Insert({Text(Token("draft", i)),
                               Text(Words(generator, 40 + generator.Pick(400))),
                               Text("2026-12-0" + std::to_string(1 + i % 9) + " 10:00:00")});
            }
            db.Exec("COMMIT");
        }
        recorder.Refresh();
        DeleteSingly(db, recorder, "dialled", "id", Scattered(generator, 1, 300, 5));
        db.Exec("DROP TABLE drafts");
        recorder.Refresh();
    }
    RefreshFromEvidence(truth);
    return situation;
}

SituationTruth BuildWalRestarted(const std::string& directory) {
    SituationTruth situation{"wal restarted", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/restarted.db");
    {
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x10C0004);
        UseWal(db);
        db.Exec(kEntriesSchema);
        recorder.Refresh();
        // A first generation of the log: rows written, some deleted, more written.
        AddEntries(db, recorder, generator, "first", 1, 300);
        DeleteSingly(db, recorder, "entries", "id", Scattered(generator, 1, 300, 4));
        AddEntries(db, recorder, generator, "second", 301, 400);
        DeleteSingly(db, recorder, "entries", "id", Scattered(generator, 301, 400, 3));
        // Every frame copied into the database; the next writer starts the log again from its
        // first frame with new salts, and the frames past what it writes are left stale.
        db.Exec("PRAGMA wal_checkpoint(RESTART)");
        DeleteSingly(db, recorder, "entries", "id", {5, 6, 7, 8});
    }
    RefreshFromEvidence(truth);
    return situation;
}

SituationTruth BuildWalUncommitted(const std::string& directory) {
    SituationTruth situation{"wal uncommitted", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/uncommitted.db");
    const std::string work = directory + "/work";
    std::filesystem::create_directories(work);
    {
        DbBuilder db(work + "/uncommitted.db", 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x10C0005);
        CheckpointedEntries(db, recorder, generator, 400);
        const std::vector<std::int64_t> deleted = Scattered(generator, 1, 400, 5);
        DeleteSingly(db, recorder, "entries", "id", deleted);
        // The deleted rowids written again, and new ones, in a transaction never committed.
        WriteWithoutCommit(db, recorder, generator, deleted, 401, 600);
        // The files as they stand with the transaction open: a device seized mid-write.
        CopyEvidence(work + "/uncommitted.db", truth.path);
        db.Exec("ROLLBACK");
    }
    std::filesystem::remove_all(work);
    RefreshFromEvidence(truth);
    return situation;
}

SituationTruth BuildWalDamaged(const std::string& directory) {
    SituationTruth situation{"wal damaged", {}};
    const std::string work = directory + "/work";
    std::filesystem::create_directories(work);
    const std::string source = work + "/log.db";
    DatabaseTruth written{source, {}};
    {
        DbBuilder db(source, 4096);
        TruthRecorder recorder(db, written);
        FixedGenerator generator(0x10C0006);
        CheckpointedEntries(db, recorder, generator, 300);
        DeleteSingly(db, recorder, "entries", "id", Scattered(generator, 1, 300, 5));
        AddEntries(db, recorder, generator, "later", 301, 450);
        DeleteSingly(db, recorder, "entries", "id", Scattered(generator, 301, 450, 3));
    }
    const std::string log = ReadFileBytes(WalBeside(source));
    const std::vector<ImageTruth> frames = ReadWalImages(log);
    // The frames of the transaction that wrote the later entries: the second since the
    // checkpoint emptied the log.
    std::size_t firstOfThird = frames.size();
    std::size_t lastOfThird = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].transaction != 2) continue;
        if (firstOfThird == frames.size()) firstOfThird = i;
        lastOfThird = i;
    }
    if (lastOfThird == frames.size() || lastOfThird == firstOfThird) {
        throw std::runtime_error("the log has no transaction of several frames to damage");
    }
    const auto damaged = [&](const std::string& name, const std::string& bytes) {
        DatabaseTruth& truth = AddDatabase(situation, directory + "/" + name);
        truth.tables = written.tables;
        std::filesystem::copy_file(source, truth.path);
        WriteFileBytes(WalBeside(truth.path), bytes);
        RefreshFromEvidence(truth);
    };
    // Torn: the file ends in the middle of the transaction's last frame (its commit frame), so
    // its other frames were never committed and what follows is gone.
    damaged("torn.db", log.substr(0, frames[lastOfThird].offset + frames[lastOfThird].size / 2));
    // Flipped: one byte of the transaction's first page image is changed, so the checksums fail
    // from that frame on.
    std::string flipped = log;
    flipped[frames[firstOfThird].offset + 100] ^= 0x01;
    damaged("flipped.db", flipped);
    std::filesystem::remove_all(work);
    return situation;
}

SituationTruth BuildHotJournal(const std::string& directory) {
    SituationTruth situation{"hot journal", {}};
    DatabaseTruth& truth = AddDatabase(situation, directory + "/hot.db");
    const std::string work = directory + "/work";
    std::filesystem::create_directories(work);
    {
        DbBuilder db(work + "/hot.db", 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x10C0007);
        db.Exec(kEntriesSchema);
        recorder.Refresh();
        AddEntries(db, recorder, generator, "entries", 1, 500);
        const std::vector<std::int64_t> deleted = Scattered(generator, 1, 500, 4);
        DeleteSingly(db, recorder, "entries", "id", deleted);
        // The deleted rowids written again over their freeblocks: the database file holds the
        // new cells, the journal the pages as they stood with the deleted rows.
        WriteWithoutCommit(db, recorder, generator, deleted, 501, 700);
        CopyEvidence(work + "/hot.db", truth.path);
        db.Exec("ROLLBACK");
    }
    std::filesystem::remove_all(work);
    RefreshFromEvidence(truth);
    return situation;
}

const std::vector<Situation>& LogSituations() {
    static const std::vector<Situation> situations = {
        {"wal deletes", BuildWalDeletes},         {"wal updates", BuildWalUpdates},
        {"wal new table", BuildWalNewTable},      {"wal restarted", BuildWalRestarted},
        {"wal uncommitted", BuildWalUncommitted}, {"wal damaged", BuildWalDamaged},
        {"hot journal", BuildHotJournal},
    };
    return situations;
}
