// Damaged write-ahead logs and rollback journals: a log or journal made by the engine, then cut
// or patched. Reading it must say what is wrong with it, keep the images that still check out,
// give the ones that do not their state, and never stop the recovery of the database itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/LogFiles.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

constexpr std::uint32_t kPageSize = 1024;
constexpr std::size_t kFrameSize = 24 + kPageSize;

std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    const char word[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xFF),
                          static_cast<char>(value >> 8 & 0xFF), static_cast<char>(value & 0xFF)};
    bytes.replace(at, 4, word, 4);
}

// A database in WAL mode and its log, three transactions never checkpointed.
std::string MakeWal(const TempDir& dir) {
    const std::string path = dir.File("chat.db");
    DbBuilder db(path, static_cast<int>(kPageSize));
    db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    db.Exec("CREATE TABLE line (id INTEGER PRIMARY KEY, text TEXT)");
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
        "INSERT INTO line (text) SELECT 'line ' || i || ' ' || printf('%.60c', '*') FROM n");
    db.Exec("DELETE FROM line WHERE id % 3 = 0");
    return path;
}

struct ReadLog {
    WalFacts facts;
    std::vector<LogImage> images;
};

ReadLog ReadLogFile(const std::string& path) {
    ReadLog read;
    read.facts = ReadWal(path, kPageSize, read.images);
    return read;
}

// Opens the database with the log at `wal` and runs the extended recovery to its end.
int RecoverWith(const std::string& database, const std::string& wal, const std::string& journal) {
    dbsalvage* db = dbsalvage_open_with(database.c_str(), wal.c_str(), journal.c_str());
    int code = dbsalvage_errcode(db);
    if (code == DBSALVAGE_OK) code = dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, 1);
    if (code == DBSALVAGE_OK) code = dbsalvage_run(db);
    dbsalvage_close(db);
    return code;
}

TEST(DamagedLog, EachDamageIsNamedAndTheImagesKeepWhatStillChecksOut) {
    TempDir dir;
    const std::string database = MakeWal(dir);
    const std::string log = ReadFileBytes(database + "-wal");
    const ReadLog whole = ReadLogFile(database + "-wal");
    ASSERT_EQ(whole.facts.status, "valid");
    ASSERT_GE(whole.images.size(), 4u);
    const std::size_t frames = whole.images.size();

    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        const char* status;
        std::size_t images;
        // The state of each image from the first damaged one on; those before keep theirs.
        std::size_t firstDamaged;
        int damagedState;
    };
    const auto flip = [](std::size_t at) {
        return [at](std::string bytes) {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
            return bytes;
        };
    };
    const std::size_t lastFrame = 32 + (frames - 1) * kFrameSize;
    const std::vector<Case> cases = {
        {"empty", [](std::string) { return std::string(); }, "shorter than its header", 0, 0, 0},
        {"header cut", [](std::string b) { return b.substr(0, 20); }, "shorter than its header", 0,
         0, 0},
        {"magic", flip(0), "no write-ahead log magic", 0, 0, 0},
        {"page size no power of two",
         [](std::string b) {
             Put32(b, 8, 1000);
             return b;
         },
         "a page size that is no power of two from 512 to 65536", 0, 0, 0},
        {"page size not the database's",
         [](std::string b) {
             Put32(b, 8, 2048);
             return b;
         },
         "a page size other than the database's", 0, 0, 0},
        // A header whose checksum fails vouches for no frame, but every frame is still read.
        {"header checksum", flip(24), "a header whose checksum or version does not hold", frames, 0,
         DBSALVAGE_STATE_INVALID},
        // A page number past the database's end: an image still searched, its chain broken.
        {"first frame's page number past the end",
         [](std::string b) {
             Put32(b, 32, 0x7FFFFFF0);
             return b;
         },
         "valid", frames, 0, DBSALVAGE_STATE_INVALID},
        {"a byte of the last frame's page", flip(lastFrame + 24 + 500), "valid", frames, frames - 1,
         DBSALVAGE_STATE_INVALID},
        // Salts of another log generation: a stale frame.
        {"the last frame's salt", flip(lastFrame + 8), "valid", frames, frames - 1,
         DBSALVAGE_STATE_STALE},
        // A frame cut by the end of the file holds no whole image and is not read.
        {"torn last frame", [&](std::string b) { return b.substr(0, lastFrame + 600); }, "valid",
         frames - 1, frames - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir.File("damaged-wal");
        WriteFileBytes(damaged, c.damage(log));
        const ReadLog read = ReadLogFile(damaged);
        EXPECT_EQ(read.facts.status, c.status);
        ASSERT_EQ(read.images.size(), c.images);
        for (std::size_t i = 0; i < read.images.size(); ++i) {
            SCOPED_TRACE(i);
            if (i > 0) {
                EXPECT_EQ(read.images[i].page, whole.images[i].page);
            }
            if (i < c.firstDamaged) {
                // A frame of the damaged frame's transaction was never committed.
                const bool cutOff =
                    c.firstDamaged < frames &&
                    whole.images[i].transaction == whole.images[c.firstDamaged].transaction;
                EXPECT_EQ(read.images[i].state,
                          cutOff ? DBSALVAGE_STATE_UNCOMMITTED : whole.images[i].state);
            } else {
                EXPECT_EQ(read.images[i].state, c.damagedState);
                EXPECT_EQ(read.images[i].transaction, 0);
            }
        }
        EXPECT_EQ(RecoverWith(database, damaged, ""), DBSALVAGE_OK);
    }

    // A frame of page 0 is an image of no page: counted as invalid, never searched.
    std::string zero = log;
    Put32(zero, 32, 0);
    const std::string damaged = dir.File("zero-wal");
    WriteFileBytes(damaged, zero);
    const ReadLog read = ReadLogFile(damaged);
    EXPECT_EQ(read.facts.frames, static_cast<std::int64_t>(frames));
    EXPECT_EQ(read.facts.invalid, static_cast<std::int64_t>(frames));
    ASSERT_EQ(read.images.size(), frames - 1);
    EXPECT_EQ(read.images[0].number, 2);
    EXPECT_EQ(RecoverWith(database, damaged, ""), DBSALVAGE_OK);
}

// A log whose checksums run over big-endian words (magic 0x377F0683, as a big-endian machine
// writes it): the same frames as the engine's own log, signed the other way.
std::string SignBigEndian(std::string log) {
    const auto sum = [&log](std::size_t at, std::size_t size, std::uint32_t s[2]) {
        for (std::size_t i = 0; i < size; i += 8) {
            s[0] += Get32(log, at + i) + s[1];
            s[1] += Get32(log, at + i + 4) + s[0];
        }
    };
    Put32(log, 0, 0x377F0683);
    std::uint32_t s[2] = {0, 0};
    sum(0, 24, s);
    Put32(log, 24, s[0]);
    Put32(log, 28, s[1]);
    for (std::size_t at = 32; at + kFrameSize <= log.size(); at += kFrameSize) {
        sum(at, 8, s);
        sum(at + 24, kPageSize, s);
        Put32(log, at + 16, s[0]);
        Put32(log, at + 20, s[1]);
    }
    return log;
}

TEST(DamagedLog, ALogSignedOverBigEndianWordsReadsAsTheSameFrames) {
    TempDir dir;
    const std::string database = MakeWal(dir);
    const ReadLog native = ReadLogFile(database + "-wal");
    const std::string signedPath = dir.File("big-endian-wal");
    WriteFileBytes(signedPath, SignBigEndian(ReadFileBytes(database + "-wal")));
    const ReadLog bigEndian = ReadLogFile(signedPath);
    EXPECT_EQ(bigEndian.facts.status, "valid");
    EXPECT_EQ(bigEndian.facts.transactions, native.facts.transactions);
    ASSERT_EQ(bigEndian.images.size(), native.images.size());
    for (std::size_t i = 0; i < native.images.size(); ++i) {
        EXPECT_EQ(bigEndian.images[i].state, native.images[i].state) << i;
        EXPECT_EQ(bigEndian.images[i].transaction, native.images[i].transaction) << i;
    }
    // The engine replays it too: the live view shows the table the log created.
    dbsalvage* db = dbsalvage_open_with(database.c_str(), signedPath.c_str(), "");
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK);
    EXPECT_STREQ(dbsalvage_get_info(db)->live_view, "made");
    EXPECT_NE(dbsalvage_find_table(db, "line"), nullptr);
    dbsalvage_close(db);
}

constexpr char kMessages[] =
    "CREATE TABLE message (text TEXT);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
    "INSERT INTO message SELECT 'message ' || i || printf('%.200c', '.') FROM n;";

// A database and its hot journal, copied while a transaction whose changes had spilled into the
// database file was open: `setup` runs first, then `transaction` is begun and left open.
std::string MakeHotJournal(
    const TempDir& dir, const std::string& setup = kMessages,
    const std::string& transaction = "UPDATE message SET text = upper(text)") {
    const std::string live = dir.File("live.db");
    const std::string path = dir.File("sms.db");
    DbBuilder db(live, static_cast<int>(kPageSize));
    db.Exec(setup);
    db.Exec("PRAGMA cache_size=2; BEGIN; " + transaction + ";");
    WriteFileBytes(path, ReadFileBytes(live));
    WriteFileBytes(path + "-journal", ReadFileBytes(live + "-journal"));
    db.Exec("ROLLBACK");
    return path;
}

struct ReadJournalFile {
    JournalFacts facts;
    std::vector<LogImage> images;
    explicit ReadJournalFile(const std::string& path) {
        facts = ReadJournal(path, kPageSize, images);
    }
};

TEST(DamagedJournal, EachDamageIsNamedAndTheRecordsBeforeItAreKept) {
    TempDir dir;
    const std::string database = MakeHotJournal(dir);
    const std::string journal = ReadFileBytes(database + "-journal");
    const ReadJournalFile whole(database + "-journal");
    ASSERT_EQ(whole.facts.status, "valid");
    ASSERT_GE(whole.images.size(), 3u);
    // The page bytes of the second record, after its page number.
    const auto secondRecord = static_cast<std::size_t>(whole.images[1].offset);

    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        const char* status;
        std::size_t records;
    };
    const std::vector<Case> cases = {
        {"empty", [](std::string) { return std::string(); }, "shorter than its header", 0},
        // What the engine leaves of a journal it zeroed at the end of a transaction.
        {"zeroed header",
         [](std::string b) {
             b.replace(0, 28, 28, '\0');
             return b;
         },
         "no journal magic (a journal zeroed or cut after its transaction)", 0},
        {"page size not the database's",
         [](std::string b) {
             Put32(b, 24, 4096);
             return b;
         },
         "a page size other than the database's", 0},
        {"second record's checksum",
         [&](std::string b) {
             b[secondRecord + kPageSize + 3] ^= 1;
             return b;
         },
         "valid", 1},
        {"cut in the second record", [&](std::string b) { return b.substr(0, secondRecord + 5); },
         "valid", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = dir.File("damaged-journal");
        WriteFileBytes(damaged, c.damage(journal));
        const ReadJournalFile read(damaged);
        EXPECT_EQ(read.facts.status, c.status);
        ASSERT_EQ(read.images.size(), c.records);
        for (std::size_t i = 0; i < c.records; ++i) {
            EXPECT_EQ(read.images[i].page, whole.images[i].page);
            EXPECT_EQ(read.images[i].state, DBSALVAGE_STATE_JOURNALED);
        }
        EXPECT_EQ(RecoverWith(database, "", damaged), DBSALVAGE_OK);
    }
}

TEST(DamagedJournal, TheSuperJournalNameAtItsEndIsRead) {
    TempDir dir;
    const std::string database = MakeHotJournal(dir);
    std::string journal = ReadFileBytes(database + "-journal");
    const ReadJournalFile plain(database + "-journal");
    // page number (the lock page's, never a record's) | name | length | checksum | magic
    const std::string name = "/data/app/chat.db-mj0A1B2C3D";
    std::string tail(4, '\0');
    Put32(tail, 0, 0x40000000 / kPageSize + 1);
    tail += name;
    std::string trailer(8, '\0');
    Put32(trailer, 0, static_cast<std::uint32_t>(name.size()));
    std::uint32_t checksum = 0;
    for (const char c : name) checksum += static_cast<unsigned char>(c);
    Put32(trailer, 4, checksum);
    trailer += "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
    journal += tail + trailer;
    const std::string path = dir.File("with-super-journal");
    WriteFileBytes(path, journal);

    const ReadJournalFile read(path);
    EXPECT_EQ(read.facts.super, name);
    EXPECT_EQ(read.images.size(), plain.images.size());
}

// The first value of every row a run delivered.
std::set<std::string> Texts(const StreamRun& run) {
    std::set<std::string> texts;
    EXPECT_TRUE(run.ran()) << run.message;
    for (const StreamRow& row : run.rows) {
        if (!row.values.empty() && row.values[0].bytes) texts.insert(*row.values[0].bytes);
    }
    return texts;
}

// A journal whose header gives the database 2^32 - 1 pages before its transaction: rolling it
// back would extend the live view's copy to 4 TiB (16 TiB with pages of 4096). The view is not made, the reason names the
// field, no private file grows past the evidence's size, and the database's deleted rows still
// come back from the database file, which stands as the live view.
TEST(DamagedJournal, AnOriginalSizeNoFileCanHoldLeavesTheLiveViewUnmade) {
    TempDir dir;
    // Rows deleted, then a transaction on another table whose pages spilled.
    const std::string path = MakeHotJournal(
        dir,
        "CREATE TABLE message (text TEXT); CREATE TABLE draft (text TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
        "INSERT INTO message SELECT 'message ' || i || printf('%.100c', '.') FROM n;"
        "DELETE FROM message WHERE rowid % 4 = 0;",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO draft SELECT printf('%.300c', 'd') FROM n");
    std::string journal = ReadFileBytes(path + "-journal");
    ASSERT_GE(journal.size(), 28u);
    Put32(journal, 16, 0xFFFFFFFFu);
    WriteFileBytes(path + "-journal", journal);
#if !defined(_WIN32)
    const auto evidenceSize =
        static_cast<std::int64_t>(ReadFileBytes(path).size() + journal.size());
#endif

    TempDir scratch;
    const TemporaryDirectoryScope temporary(scratch.path());
    dbsalvage* handle = dbsalvage_open(path.c_str());
    ASSERT_EQ(dbsalvage_errcode(handle), DBSALVAGE_OK) << dbsalvage_errmsg(handle);
    const dbsalvage_info* info = dbsalvage_get_info(handle);
    EXPECT_EQ(std::string(info->live_view)
                  .rfind("the journal's header gives an original size of 4294967295 pages of 1024 "
                         "bytes, more than the ",
                         0),
              0u)
        << info->live_view;
    EXPECT_EQ(info->journal_hot, 0);
#if !defined(_WIN32)
    // (On Windows the private files are named, in a folder of their own, and deleted on close.)
    EXPECT_TRUE(EntriesOf(scratch.path()).empty());
    for (const UnnamedFile& file : UnnamedFilesIn(::getpid(), scratch.path())) {
        EXPECT_LE(file.size, evidenceSize) << file.path;
    }
#endif
    dbsalvage_close(handle);

    // What the database file alone gives, copied where no journal stands beside it, comes back.
    const std::string alone = scratch.File("alone.db");
    WriteFileBytes(alone, ReadFileBytes(path));
    StreamOptions options;
    options.extended = true;
    const std::set<std::string> expected = Texts(RunStream(alone, options));
    ASSERT_FALSE(expected.empty());
    const std::set<std::string> found = Texts(RunStream(path, options));
    for (const std::string& text : expected) EXPECT_EQ(found.count(text), 1u) << text;
}

// The size claims of a log's and a journal's headers (the database's size before a
// transaction, a commit frame's size after it, a frame's page number, a journal's record count),
// each as large as its field holds: the live view is read, and the page map made, no further
// than the database and its images can give, and the run ends.
TEST(DamagedSizeClaims, NothingIsReadPastWhatTheFilesHold) {
    TempDir dir;
    const std::string walDatabase = MakeWal(dir);
    const std::string log = ReadFileBytes(walDatabase + "-wal");
    const std::size_t lastFrame =
        32 + (ReadLogFile(walDatabase + "-wal").images.size() - 1) * kFrameSize;
    const std::string journalDatabase = MakeHotJournal(dir);
    const std::string journal = ReadFileBytes(journalDatabase + "-journal");

    struct Case {
        const char* name;
        bool wal;  // else the journal
        std::size_t field;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"journal: the database's size before the transaction", false, 16, 0xFFFFFFFF},
        {"journal: the record count", false, 8, 0x7FFFFFFE},
        {"log: the last (commit) frame's database size", true, lastFrame + 4, 0xFFFFFFFF},
        {"log: the last frame's page number", true, lastFrame, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("claims.db");
        const std::string& source = c.wal ? walDatabase : journalDatabase;
        WriteFileBytes(path, ReadFileBytes(source));
        std::remove((path + "-wal").c_str());
        std::remove((path + "-journal").c_str());
        std::string side = c.wal ? log : journal;
        Put32(side, c.field, c.value);
        // The log's checksums are signed again, so that its frames still hold.
        WriteFileBytes(path + (c.wal ? "-wal" : "-journal"), c.wal ? SignBigEndian(side) : side);
        std::vector<LogImage> images;
        if (c.wal) {
            ASSERT_EQ(ReadWal(path + "-wal", kPageSize, images).status, "valid");
        } else {
            ASSERT_EQ(ReadJournal(path + "-journal", kPageSize, images).status, "valid");
        }
        const std::int64_t pages =
            static_cast<std::int64_t>(ReadFileBytes(path).size() / kPageSize);

        StreamOptions options;
        options.extended = true;
        options.mapPages = true;
        const StreamRun run = RunStream(path, options);
        ASSERT_TRUE(run.ran()) << run.message;
        EXPECT_EQ(run.pageCount, pages);
        EXPECT_GE(run.pageMapLength, 1);
        EXPECT_LE(run.pageMapLength, pages + static_cast<std::int64_t>(images.size()) + 1);
    }
}

// TMPDIR naming a directory that does not exist: the live view cannot be made, and that is said,
// with what it means for the rows; the database and its log are still searched.
TEST(DamagedLog, ALiveViewThatCannotBeMadeIsSaid) {
    TempDir dir;
    const std::string database = MakeWal(dir);
    StreamOptions options;
    options.extended = true;
    StreamRun run;
    {
        const TemporaryDirectoryScope missing(dir.File("no such directory"));
        run = RunStream(database, options);
    }
    ASSERT_TRUE(run.ran()) << run.message;
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0].rfind(
                  "the live view of the database with its write-ahead log was not made (", 0),
              0u)
        << run.warnings[0];
    EXPECT_NE(run.warnings[0].find("may be reported as deleted"), std::string::npos);
    EXPECT_FALSE(run.rows.empty());
}

}  // namespace
