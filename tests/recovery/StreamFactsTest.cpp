// What the streaming interface tells of a database beside its rows, on databases the engine
// makes: the rows the search has found while it searches, the free space of the live pages
// (against the engine's own dbstat), the live rows of each table (the live view's, log and all),
// each column's affinity, and the header's auto-vacuum mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

// An inbox of many pages, rows deleted singly and in bulk.
std::string MakeInbox(const TempDir& dir, const std::string& autoVacuum = "NONE") {
    // The mode is part of the file name, so one TempDir holds an inbox per mode and no build opens
    // another's file.
    const std::string path = dir.File("inbox-" + autoVacuum + ".db");
    DbBuilder db(path, 1024);
    db.Exec("PRAGMA auto_vacuum=" + autoVacuum);
    db.Exec(kInboxSchema);
    db.Exec("CREATE TABLE empty (x TEXT)");
    db.Exec("CREATE VIRTUAL TABLE search USING fts5(body)");
    InsertInboxRows(db, 1, 600);
    // The first condition leaves single holes between surviving rows; the second empties whole
    // pages. Those go to the freelist, except under FULL, where the engine cuts them off the file
    // at commit.
    db.Exec("DELETE FROM inbox WHERE id % 3 = 0 OR id > 450");
    return path;
}

// Closes the database when the scope ends, so a failed ASSERT, which returns from the test at
// once, still releases it.
struct Handle {
    explicit Handle(const std::string& path) : db(dbsalvage_open(path.c_str())) {}
    ~Handle() { dbsalvage_close(db); }
    dbsalvage* db;
};

TEST(StreamFacts, ProgressCountsTheRowsTheSearchFindsBeforeItDeliversThem) {
    TempDir dir;
    const std::string path = MakeInbox(dir);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        StreamOptions options;
        options.extended = true;
        options.threads = threads;
        const StreamRun run = RunStream(path, options);
        ASSERT_TRUE(run.ran()) << run.message;
        ASSERT_FALSE(run.rows.empty());
        std::uint64_t found = 0;
        for (const dbsalvage_progress& report : run.progress) {
            EXPECT_GE(report.rows_found, found);  // it only grows
            found = report.rows_found;
        }
        // Zero rows delivered with some already found can only be reported before the first
        // delivery, which shows that the count runs ahead of the rows.
        const auto searching = std::find_if(run.progress.begin(), run.progress.end(),
                                            [](const dbsalvage_progress& report) {
                                                return report.rows == 0 && report.rows_found > 0;
                                            });
        EXPECT_NE(searching, run.progress.end()) << "no report counted the rows found";
        // Each record once per place it stood: at least the rows delivered.
        EXPECT_GE(found, run.rows.size());
    }
    // The host's scan delivers as it finds: what it found is what it delivered.
    const StreamRun faithful = RunStream(path);
    ASSERT_TRUE(faithful.ran()) << faithful.message;
    for (const dbsalvage_progress& report : faithful.progress) {
        EXPECT_EQ(report.rows_found, report.rows);
    }
}

TEST(StreamFacts, TheFreeSpaceIsWhatTheEngineCountsUnused) {
    TempDir dir;
    for (const char* mode : {"NONE", "FULL", "INCREMENTAL"}) {
        SCOPED_TRACE(mode);
        const std::string path = MakeInbox(dir, mode);
        DbBuilder engine(path);
        // Overflow pages are left out because their unused tail is neither freeblock, gap nor
        // fragment, the three sums compared below.
        const std::int64_t unused =
            engine.Query("SELECT sum(unused) FROM dbstat WHERE pagetype != 'overflow'")[0]
                .values[0]
                .integer;
        const std::int64_t freelist = engine.Query("PRAGMA freelist_count")[0].values[0].integer;
        const std::int64_t autoVacuum = engine.Query("PRAGMA auto_vacuum")[0].values[0].integer;
        engine.Close();

        Handle handle(path);
        ASSERT_EQ(dbsalvage_errcode(handle.db), DBSALVAGE_OK);
        dbsalvage_space space{};
        ASSERT_EQ(dbsalvage_get_space(handle.db, &space), DBSALVAGE_OK);
        EXPECT_EQ(space.freeblock_bytes + space.gap_bytes + space.fragment_bytes, unused);
        EXPECT_GT(space.freeblock_bytes, 0);
        EXPECT_EQ(space.freelist_pages, freelist);
        // Pages outside the b-trees count whole, at the 1024 bytes MakeInbox sets: 3 freelist
        // pages and no orphan would add 3072 to the unused bytes.
        EXPECT_EQ(space.free_bytes, unused + (space.freelist_pages + space.orphan_pages) * 1024);
        EXPECT_EQ(dbsalvage_get_info(handle.db)->auto_vacuum, autoVacuum);
    }
    // A failed open must make the call return an error; a zeroed space with DBSALVAGE_OK would
    // read as a database without free bytes.
    Handle none(dir.File("missing.db"));
    dbsalvage_space space{};
    EXPECT_NE(dbsalvage_get_space(none.db, &space), DBSALVAGE_OK);
}

TEST(StreamFacts, LiveRowsAreTheLiveViewsAndEachColumnHasItsAffinity) {
    TempDir dir;
    const std::string path = dir.File("logged.db");
    {
        DbBuilder db(path, 4096);
        db.KeepLog();
        // The checkpoint moves a, b and c into the main file and empties the log. The two later
        // rows and the deletion of a come after it, so they stand in the log alone.
        db.Exec(
            "CREATE TABLE notes (id INTEGER PRIMARY KEY, title VARCHAR(20), body, n NUMERIC, "
            "r FLOAT);"
            "CREATE VIRTUAL TABLE search USING fts5(body);"
            "INSERT INTO notes (title) VALUES ('a'), ('b'), ('c');"
            "PRAGMA wal_checkpoint(TRUNCATE);"
            "INSERT INTO notes (title) VALUES ('only in the log'), ('also');"
            "DELETE FROM notes WHERE title = 'a';");
    }
    Handle handle(path);
    ASSERT_EQ(dbsalvage_errcode(handle.db), DBSALVAGE_OK);
    const dbsalvage_table* notes = dbsalvage_find_table(handle.db, "notes");
    ASSERT_NE(notes, nullptr);
    // 3 checkpointed rows + 2 logged - 1 deleted = 4. The main file by itself would give 3.
    EXPECT_EQ(dbsalvage_table_live_rows(handle.db, notes), 4);
    // -1 means no count can be given, which keeps a virtual table or a null pointer apart from an
    // empty table's 0.
    EXPECT_EQ(dbsalvage_table_live_rows(handle.db, dbsalvage_find_table(handle.db, "search")), -1);
    EXPECT_EQ(dbsalvage_table_live_rows(handle.db, nullptr), -1);
    ASSERT_EQ(notes->column_count, 5u);
    ASSERT_NE(notes->column_affinities, nullptr);
    const std::vector<std::string> affinities(notes->column_affinities,
                                              notes->column_affinities + notes->column_count);
    // The engine's rules work on parts of the declared type: VARCHAR(20) contains CHAR and becomes
    // TEXT, FLOAT contains FLOA and becomes REAL, and a column declared without a type gets BLOB.
    EXPECT_EQ(affinities, (std::vector<std::string>{"INTEGER", "TEXT", "BLOB", "NUMERIC", "REAL"}));
}

}  // namespace
