// Examining a database must leave it, and the journal files beside it, exactly as they were
// found: a hot rollback journal and an uncheckpointed -wal file hold the very rows a recovery
// looks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "DbFileClassFactory.h"
#include "dbsalvage_stream.h"
#include "platform/WidePath.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Everything a host does with one database.
void ExamineWholeDatabase(const std::string& path) {
    IDbFileClass* db = CDbFileClassFactory::GetInstance(platform::PathBytesToWide(path));
    db->InitDbFile(nullptr);
    db->AddTableName("message");
    db->ParserDbFile(false, true);
    db->GetTableRecords("message");
    db->GetFieldIndex("message", "text");
    db->Release();
}

// Opens and closes the database the way an ordinary client of the engine does.
void OpenReadWrite(const std::string& path) {
    DbBuilder client(path);
    client.Query("SELECT count(*) FROM sqlite_master");
}

std::string Row(int i) {
    return "('message number " + std::to_string(i) + std::string(300, '.') + "')";
}

// A database and its hot journal, copied in the middle of a transaction whose changes had
// already spilled into the database file.
void MakeHotJournal(const TempDir& work, const std::string& db, const std::string& journal) {
    const std::string live = work.File("live.db");
    DbBuilder builder(live, 1024);
    builder.Exec("CREATE TABLE message (text TEXT);");
    for (int i = 0; i < 100; ++i) builder.Exec("INSERT INTO message VALUES " + Row(i));
    builder.Exec("PRAGMA cache_size=2; BEGIN; UPDATE message SET text = upper(text);");
    CopyFile(live, db);
    CopyFile(live + "-journal", journal);
    builder.Exec("ROLLBACK;");
}

TEST(Evidence, AHotJournalIsNeitherRolledBackNorRemoved) {
    TempDir work;
    const std::string db = work.File("sms.db");
    MakeHotJournal(work, db, db + "-journal");
    const std::string dbBytes = ReadFileBytes(db);
    const std::string journalBytes = ReadFileBytes(db + "-journal");
    ASSERT_FALSE(journalBytes.empty());

    ExamineWholeDatabase(db);
    EXPECT_EQ(ReadFileBytes(db), dbBytes);
    EXPECT_EQ(ReadFileBytes(db + "-journal"), journalBytes);

    // The fixture is a real hot journal: an ordinary client rolls it back into the file.
    OpenReadWrite(db);
    EXPECT_NE(ReadFileBytes(db), dbBytes);
}

// A database and its write-ahead log, copied before any checkpoint.
void MakeWal(const TempDir& work, const std::string& db) {
    const std::string live = work.File("live.db");
    DbBuilder builder(live);
    builder.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    builder.Exec("CREATE TABLE message (text TEXT);");
    for (int i = 0; i < 50; ++i) builder.Exec("INSERT INTO message VALUES " + Row(i));
    builder.Exec("DELETE FROM message WHERE rowid % 3 = 0");
    CopyFile(live, db);
    CopyFile(live + "-wal", db + "-wal");
}

TEST(Evidence, AWalFileIsNeitherCheckpointedNorRemoved) {
    TempDir work;
    const std::string db = work.File("sms.db");
    MakeWal(work, db);
    const std::string dbBytes = ReadFileBytes(db);
    const std::string walBytes = ReadFileBytes(db + "-wal");
    ASSERT_FALSE(walBytes.empty());

    ExamineWholeDatabase(db);
    EXPECT_EQ(ReadFileBytes(db), dbBytes);
    EXPECT_EQ(ReadFileBytes(db + "-wal"), walBytes);
    EXPECT_FALSE(FileExists(db + "-shm"));

    // The fixture is a real pending WAL: an ordinary client checkpoints and deletes it.
    OpenReadWrite(db);
    EXPECT_FALSE(FileExists(db + "-wal"));
}

TEST(Evidence, AMissingDatabaseIsNotCreated) {
    TempDir work;
    const std::string db = work.File("typo.db");
    ExamineWholeDatabase(db);
    EXPECT_FALSE(FileExists(db));
    EXPECT_FALSE(FileExists(db + "-journal"));
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

// Reading the evidence through the host interface and through the streaming interface (the
// faithful and the extended recovery, the live view, the page map) moves none of its times, its
// access time included, which any read not asked to keep it moves.
TEST(Evidence, NoInterfaceMovesATimeOfTheEvidence) {
    TempDir journalWork;
    TempDir logWork;
    const std::string journaled = journalWork.File("journaled.db");
    const std::string logged = logWork.File("logged.db");
    MakeHotJournal(journalWork, journaled, journaled + "-journal");
    MakeWal(logWork, logged);
    for (const auto& [db, side] :
         {std::pair{journaled, journaled + "-journal"}, std::pair{logged, logged + "-wal"}}) {
        SCOPED_TRACE(side);
        const FileTimes dbTimes = SetTimesLongAgo(db);
        const FileTimes sideTimes = SetTimesLongAgo(side);

        ExamineWholeDatabase(db);
        for (const bool extended : {false, true}) {
            dbsalvage* handle = dbsalvage_open(db.c_str());
            ASSERT_EQ(dbsalvage_errcode(handle), DBSALVAGE_OK) << dbsalvage_errmsg(handle);
            EXPECT_STREQ(dbsalvage_get_info(handle)->live_view, "made");
#if defined(_WIN32)
            // Windows keeps no access time on request of a reader: none is claimed kept.
            EXPECT_EQ(dbsalvage_get_info(handle)->atime_kept, 0);
#else
            EXPECT_EQ(dbsalvage_get_info(handle)->atime_kept, 1);
#endif
            dbsalvage_set_option(handle, DBSALVAGE_OPTION_EXTENDED, extended ? 1 : 0);
            EXPECT_EQ(dbsalvage_run(handle), DBSALVAGE_OK) << dbsalvage_errmsg(handle);
            EXPECT_GT(dbsalvage_page_map(handle, nullptr, 0), 0);
            dbsalvage_close(handle);
        }
        EXPECT_EQ(TimesOf(db), dbTimes) << Describe(TimesOf(db));
        EXPECT_EQ(TimesOf(side), sideTimes) << Describe(TimesOf(side));
    }
}

}  // namespace
