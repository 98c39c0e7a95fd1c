// The streaming interface against the host interface: on the recovery tests' databases both
// give the same rows in the same order, and every streamed row says truly where it stood.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Session.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

// One way of deleting rows and the scan to run over the result. The situations are written as
// brace lists, so the order of the members matters: a fourth value sets restricted and a fifth
// sets freelist.
struct Situation {
    const char* name;
    std::function<void(const std::string& path)> build;
    // Empty means that no table is named to the stream, which then picks its own; the tests work
    // out the expected list with DefaultTables.
    std::vector<std::string> tables;
    bool restricted = false;
    bool freelist = true;
};

// The text in deleted goes into the WHERE clause as it stands. The builder is local, so it is gone
// before the caller opens the file with anything else.
void Inbox(const std::string& path, int pageSize, int rows, const std::string& deleted) {
    DbBuilder db(path, pageSize);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, rows);
    db.Exec("DELETE FROM inbox WHERE " + deleted);
}

std::vector<Situation> Situations() {
    std::vector<Situation> situations;
    // From the smallest page size SQLite allows to the largest. Ids 3, 10, 17 and so on are never
    // neighbours, so each deleted cell leaves a freeblock of its own. The lambda copies pageSize
    // because it runs long after this loop has ended.
    for (const int pageSize : {512, 1024, 4096, 16384, 65536}) {
        situations.push_back(
            {"scattered freeblocks",
             [pageSize](const std::string& path) { Inbox(path, pageSize, 60, "id % 7 = 3"); },
             {"inbox"}});
    }
    // Six neighbouring rows: the engine joins freed cells that touch, so several records lie in
    // one freeblock and only the first still borders its header.
    situations.push_back({"merged freeblock",
                          [](auto& p) { Inbox(p, 4096, 40, "id BETWEEN 11 AND 16"); },
                          {"inbox"}});
    // Cells are laid down from the end of the page towards its start, so the last rows inserted
    // border the gap. Freeing them widens the gap and leaves no freeblock.
    situations.push_back({"the gap", [](auto& p) { Inbox(p, 4096, 30, "id > 27"); }, {"inbox"}});
    situations.push_back(
        {"the gap, restricted", [](auto& p) { Inbox(p, 4096, 30, "id > 27"); }, {"inbox"}, true});
    // A rowid varint takes 1 byte up to 127, 2 up to 16383 and 3 from 16384 on. The deleted ids
    // cover all three: 30 and 40, 1020 and 1030, 20020.
    situations.push_back({"rowid widths",
                          [](const std::string& path) {
                              DbBuilder db(path, 1024);
                              db.Exec(kInboxSchema);
                              InsertInboxRows(db, 10, 60);
                              InsertInboxRows(db, 1000, 1050);
                              InsertInboxRows(db, 20000, 20050);
                              db.Exec("DELETE FROM inbox WHERE id IN (30, 40, 1020, 1030, 20020)");
                          },
                          {"inbox"}});
    // Small pages and many rows give the b-tree more than one level. The last value turns the
    // freelist search off, so these rows come from the table's own pages.
    situations.push_back({"deep table",
                          [](auto& p) { Inbox(p, 512, 3000, "id % 97 = 5"); },
                          {"inbox"},
                          false,
                          false});
    // A 512-byte trunk page has room for at most (512 - 8) / 4 = 126 leaf numbers, so a freelist
    // longer than that has to chain several trunks.
    situations.push_back(
        {"multi-trunk freelist", [](auto& p) { Inbox(p, 512, 1500, "id > 40"); }, {"inbox"}});
    situations.push_back(
        {"freelist, restricted", [](auto& p) { Inbox(p, 1024, 300, "id > 10"); }, {"inbox"}, true});
    // The first deletion picks scattered rows (4, 13, 22 up to 112) and leaves holes in live
    // pages; the second clears everything past 200 and so frees whole pages.
    situations.push_back({"message profile",
                          [](const std::string& path) {
                              DbBuilder db(path, 4096);
                              db.Exec(kMessageSchema);
                              InsertMessages(db, 1, 400);
                              db.Exec("DELETE FROM message WHERE ROWID % 9 = 4 AND ROWID <= 120");
                              db.Exec("DELETE FROM message WHERE ROWID > 200");
                          },
                          {"message"}});
    // The empty table list at the end leaves the choice to the stream. Four tables with different
    // schemas share one file, so a freed page may have belonged to any of them.
    situations.push_back({"application profiles, every table by default",
                          [](const std::string& path) {
                              DbBuilder db(path, 4096);
                              CreateCallHistory(db, 150);
                              CreateChatMessages(db, 200);
                              CreateBookmarks(db, 120);
                              db.Exec(kInboxSchema);
                              InsertInboxRows(db, 1, 200);
                              db.Exec("DELETE FROM call WHERE ROWID % 10 = 3");
                              db.Exec("DELETE FROM ZWAMESSAGE WHERE Z_PK % 8 = 1");
                              db.Exec("DELETE FROM bookmarks WHERE id % 6 = 2");
                              db.Exec("DELETE FROM inbox WHERE id > 50");
                          },
                          {}});
    return situations;
}

// The host's rows for the same scan, in the order its lists hold them.
struct HostRow {
    std::string table;
    // A bare pointer that this struct never frees. In the test below the Session is declared
    // before the list of rows and lives until the last comparison is done.
    const DeletedRecord* record;
};

// Takes every table the handle lists without looking at its flags, so it matches the stream's
// default choice only for databases whose listed tables are all scanned.
std::vector<std::string> DefaultTables(const std::string& path) {
    std::vector<std::string> names;
    dbsalvage* db = dbsalvage_open(path.c_str());
    for (std::uint32_t i = 0; i < dbsalvage_table_count(db); ++i) {
        // The name is copied into a string, because the list is used after the handle is closed.
        names.emplace_back(dbsalvage_table_at(db, i)->name);
    }
    dbsalvage_close(db);
    return names;
}

std::string PageOf(const std::string& file, std::int64_t page, std::int64_t pageSize) {
    // Pages are numbered from 1, so page 3 of a file with 1024-byte pages starts at byte 2048.
    return file.substr(static_cast<std::size_t>((page - 1) * pageSize),
                       static_cast<std::size_t>(pageSize));
}

// Page number -> (table name, page type) from the engine's dbstat table.
std::map<std::int64_t, std::pair<std::string, std::string>> PageOwners(const std::string& path) {
    // The engine reads the file here, so the owners do not depend on the code under test. Freelist
    // pages belong to no b-tree and get no entry, which is how the caller recognizes them.
    DbBuilder db(path);
    std::map<std::int64_t, std::pair<std::string, std::string>> owners;
    for (const SqlRow& row : db.Query("SELECT pageno, name, pagetype FROM dbstat")) {
        owners[row.values[0].integer] = {row.values[1].bytes, row.values[2].bytes};
    }
    return owners;
}

TEST(Stream, DeliversExactlyTheHostsRowsInTheHostsOrder) {
    std::size_t compared = 0;
    for (const Situation& situation : Situations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const std::string path = dir.File("evidence.db");
        situation.build(path);
        // Only the host scan gets the worked-out list. The stream below is given situation.tables
        // as it is, so an empty list also tests which tables it chooses and in what order.
        const std::vector<std::string> tables =
            situation.tables.empty() ? DefaultTables(path) : situation.tables;

        Session session(path);
        session.Scan(tables, situation.restricted, situation.freelist);
        std::vector<HostRow> host;
        // The lists are joined table by table in scan order, which is the order the stream has to
        // deliver in.
        for (const std::string& table : tables) {
            for (const DeletedRecord* record : session.Records(table).records) {
                host.push_back({table, record});
            }
        }

        StreamOptions options;
        options.tables = situation.tables;
        options.restricted = situation.restricted;
        options.freelist = situation.freelist;
        const StreamRun run = RunStream(path, options);
        ASSERT_EQ(run.openCode, DBSALVAGE_OK) << run.message;
        ASSERT_EQ(run.runCode, DBSALVAGE_OK) << run.message;
        // The tables must begin in this very order, or the row-by-row comparison below would pair
        // rows of different tables.
        EXPECT_EQ(run.tablesBegun, tables);
        // This has to be an ASSERT: the loop below uses one index for both lists and would run
        // past the shorter one.
        ASSERT_EQ(run.rows.size(), host.size());
        compared += host.size();
        for (std::size_t i = 0; i < host.size(); ++i) {
            ASSERT_EQ(run.rows[i].table, host[i].table) << i;
            ASSERT_TRUE(SameRow(run.rows[i], *host[i].record))
                << i << ": " << Describe(run.rows[i]);
        }
    }
    // Guards against an empty success: if neither interface found anything, every comparison above
    // would still pass.
    EXPECT_GT(compared, 2000u);
}

// Every value a row holds stands in its page at or after the row's offset; the page belongs to
// the region the row names.
TEST(Stream, EveryRowSaysWhereItStood) {
    for (const Situation& situation : Situations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const std::string path = dir.File("evidence.db");
        situation.build(path);
        // The raw bytes are what each row's claimed place is checked against.
        const std::string file = ReadFileBytes(path);
        dbsalvage* db = dbsalvage_open(path.c_str());
        // Copied out while the handle is open, as the info is reached through it.
        const std::int64_t pageSize = dbsalvage_get_info(db)->page_size;
        dbsalvage_close(db);
        const auto owners = PageOwners(path);

        StreamOptions options;
        options.tables = situation.tables;
        options.restricted = situation.restricted;
        options.freelist = situation.freelist;
        const StreamRun run = RunStream(path, options);
        for (const StreamRow& row : run.rows) {
            SCOPED_TRACE(Describe(row));
            ASSERT_GE(row.page, 1);
            // The whole page must lie within the file, or PageOf would return a short page or
            // throw.
            ASSERT_LE(row.page * pageSize, static_cast<std::int64_t>(file.size()));
            // The row's offset counts from the start of the file. With 1024-byte pages, offset
            // 2148 on page 3 gives 2148 - 2048 = 100 within the page.
            const std::int64_t inPage = row.offset - (row.page - 1) * pageSize;
            ASSERT_GE(inPage, 0);
            ASSERT_LT(inPage, pageSize);
            const std::string page = PageOf(file, row.page, pageSize);
            std::size_t from = static_cast<std::size_t>(inPage);
            for (const StreamValue& value : row.values) {
                // Values without bytes cannot be looked up, and a single byte turns up almost
                // anywhere in a page, so finding it would prove nothing.
                if (!value.bytes || value.bytes->size() < 2) continue;
                // A record stores its values in column order, so each search starts where the last
                // match ended. The first match is never later than the value's true place, so a
                // chance match earlier in the page cannot push the search past a later value.
                const std::size_t at = page.find(*value.bytes, from);
                ASSERT_NE(at, std::string::npos) << "a value not in its page";
                from = at + value.bytes->size();
            }

            const auto owner = owners.find(row.page);
            // A page is free if dbstat does not list it or lists it without a name.
            const bool freePage = owner == owners.end() || owner->second.first.empty();
            switch (row.region) {
                // A freed page no longer belongs to a b-tree, so the table can only be named
                // because the record fits its columns.
                case DBSALVAGE_REGION_FREELIST:
                    EXPECT_EQ(row.attribution, DBSALVAGE_TABLE_BY_FIT);
                    EXPECT_TRUE(freePage);
                    break;
                // Interior pages of a table hold child pointers and keys, not rows, yet old record
                // bytes can remain in them. The page must still be part of the named table's own
                // b-tree.
                case DBSALVAGE_REGION_INTERIOR:
                    ASSERT_FALSE(freePage);
                    EXPECT_EQ(owner->second.first, row.table);
                    EXPECT_EQ(owner->second.second, "internal");
                    break;
                // The other regions lie inside live leaf pages, where the b-tree itself says which
                // table a row belonged to.
                default:
                    ASSERT_FALSE(freePage);
                    EXPECT_EQ(row.attribution, DBSALVAGE_TABLE_BY_BTREE);
                    EXPECT_EQ(owner->second.first, row.table);
                    EXPECT_EQ(owner->second.second, "leaf");
            }
        }
    }
}

// What the stream adds to each value: the serial type it was decoded with, and whether that type
// was read, rebuilt or named bytes that were lost. Cells on a freed leaf page, and the copies a
// rebalance leaves in a page's gap, stand whole.
TEST(Stream, ValuesCarryTheirSerialTypes) {
    TempDir dir;
    const std::string path = dir.File("types.db");
    {
        DbBuilder db(path, 4096);
        db.Exec("CREATE TABLE t (a INTEGER, b TEXT, c BLOB, d INTEGER, e REAL)");
        // One transaction for all the inserts; otherwise each of the 300 would be committed on its
        // own.
        db.Exec("BEGIN");
        for (int i = 0; i < 300; ++i) {
            // Every value follows from i, and the rowid is i + 1, so the checks below can work out
            // a whole row from its rowid alone.
            db.Exec("INSERT INTO t VALUES (" + std::to_string(70000 + i) + ", 'row " +
                    std::to_string(1000 + i) + " is gone', x'AABBCC', " + std::to_string(i % 2) +
                    ", -2.25)");
        }
        db.Exec("COMMIT");
        // Keeps the first 20 rows and deletes 280, enough to empty whole leaf pages, whose cells
        // then stay complete on the freelist.
        db.Exec("DELETE FROM t WHERE a >= 70020");
    }
    const StreamRun run = RunStream(path);
    ASSERT_EQ(run.runCode, DBSALVAGE_OK);
    std::size_t intact = 0;
    for (const StreamRow& row : run.rows) {
        // The faithful gap search also takes bytes that only look like a cell (an old cell
        // pointer array, say); the rows checked here are the cells of deleted rows.
        const bool deletedRow = row.values.size() > 1 && row.values[1].bytes &&
                                row.values[1].bytes->rfind("row ", 0) == 0;
        if (row.header != DBSALVAGE_HEADER_INTACT || !deletedRow) continue;
        SCOPED_TRACE(Describe(row));
        ++intact;
        ASSERT_EQ(row.rowidStatus, DBSALVAGE_ROWID_DECODED);
        // The rowids count from 1 and i from 0. Rowid 21 gives i = 20, so the row must hold 70020,
        // the text with 1020 in it and the constant 0.
        const std::int64_t i = row.rowid - 1;
        ASSERT_EQ(row.values.size(), 5u);
        // 70000 and up take 3 bytes (serial type 3); the text 16 bytes (13 + 2 * 16); the blob 3
        // bytes; 0 and 1 are stored as the constants 8 and 9; the real as a float (7).
        const std::int64_t expected[] = {3, 13 + 2 * 16, 12 + 2 * 3, i % 2 == 0 ? 8 : 9, 7};
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(row.values[k].serialType, expected[k]) << k;
            // No flags means the type was read from the record's own header, neither rebuilt nor
            // naming lost bytes.
            EXPECT_EQ(row.values[k].flags, 0u) << k;
        }
        EXPECT_EQ(row.values[1].bytes, "row " + std::to_string(1000 + i) + " is gone");
        EXPECT_FALSE(row.values[3].bytes.has_value());  // a constant has no bytes
    }
    // 280 rows were deleted; without a lower bound the test would pass even if the filter above
    // skipped every row.
    EXPECT_GT(intact, 100u);
}

TEST(Stream, AFreedCellWithOneByteVarintsHasItsFirstSerialTypeRebuilt) {
    TempDir dir;
    const std::string path = dir.File("rebuilt.db");
    // Row 5 lies between live cells, so its space becomes a freeblock and not part of the gap. A
    // freeblock's header takes 4 bytes: 2 for the next freeblock and 2 for the size. With one-byte
    // varints these cover exactly the payload length, the rowid, the header length and the first
    // serial type.
    Inbox(path, 4096, 20, "id = 5");
    const StreamRun run = RunStream(path, {{"inbox"}});
    ASSERT_FALSE(run.rows.empty());
    for (const StreamRow& row : run.rows) {
        ASSERT_EQ(row.region, DBSALVAGE_REGION_FREEBLOCK) << Describe(row);
        EXPECT_EQ(row.header, DBSALVAGE_HEADER_REBUILT);
        // The key was overwritten by the freeblock header, so it is not established.
        EXPECT_EQ(row.rowidStatus, DBSALVAGE_ROWID_NONE);
        EXPECT_EQ(row.rowid, 0);
        ASSERT_FALSE(row.values.empty());
        // The fourth overwritten byte was this serial type, so it has to be marked as rebuilt and
        // not passed off as read.
        EXPECT_EQ(row.values[0].flags & DBSALVAGE_VALUE_REBUILT, DBSALVAGE_VALUE_REBUILT);
        // The live cell the shape was learned from stores the rowid alias as NULL.
        EXPECT_EQ(row.values[0].serialType, 0);
        // From the second column on, the serial types lie past the 4 overwritten bytes and are
        // read as they stand.
        for (std::size_t i = 1; i < row.values.size(); ++i) {
            EXPECT_EQ(row.values[i].flags & DBSALVAGE_VALUE_REBUILT, 0u) << i;
        }
    }
}

TEST(Stream, ProgressCountsThePagesOfEveryTable) {
    TempDir dir;
    const std::string path = dir.File("progress.db");
    // Leaves 40 of the 1500 rows, so most of the table's pages move to the freelist and each
    // table's scan has many pages to report.
    Inbox(path, 512, 1500, "id > 40");
    {
        DbBuilder db(path, 512);
        // The new table takes its root page from the freelist, which changes the count, so the
        // figures compared below are read only after this step.
        db.Exec("CREATE TABLE other (x TEXT); INSERT INTO other VALUES ('a'), ('b');");
    }
    const StreamRun run = RunStream(path);
    ASSERT_EQ(run.runCode, DBSALVAGE_OK);
    ASSERT_EQ(run.tablesBegun, (std::vector<std::string>{"inbox", "other"}));
    ASSERT_FALSE(run.progress.empty());
    std::uint64_t lastVisited = 0;
    std::uint32_t lastTable = 0;
    std::uint64_t lastRows = 0;
    std::map<std::uint32_t, dbsalvage_progress> finalOf;
    // The rows add up over the whole run and may never fall. The visited pages start again with
    // each table, so they are compared only with the previous report of the same table.
    for (const dbsalvage_progress& p : run.progress) {
        EXPECT_EQ(p.table_count, 2u);
        EXPECT_LE(p.pages_visited, p.pages_total);
        EXPECT_GE(p.rows, lastRows);
        if (p.table_index == lastTable) {
            EXPECT_GE(p.pages_visited, lastVisited);
        }
        lastTable = p.table_index;
        lastVisited = p.pages_visited;
        lastRows = p.rows;
        // Each report replaces the one before it, so the map ends up with the last report of each
        // table.
        finalOf[p.table_index] = p;
    }
    // Each table's scan visits its b-tree's pages and every freelist page, and the total was
    // known from the first report.
    dbsalvage* db = dbsalvage_open(path.c_str());
    const dbsalvage_info* info = dbsalvage_get_info(db);
    for (std::uint32_t t = 0; t < 2; ++t) {
        // Each table's scan goes through the whole freelist again. With b-trees of 5 and 1 pages
        // and 100 free pages the totals would be 105 and 101, not one shared 106.
        const std::uint64_t btree =
            static_cast<std::uint64_t>(dbsalvage_table_page_count(db, dbsalvage_table_at(db, t)));
        const auto freelist = static_cast<std::uint64_t>(info->freelist_page_count);
        EXPECT_EQ(finalOf[t].pages_visited, btree + freelist) << t;
        EXPECT_EQ(finalOf[t].pages_total, btree + freelist) << t;
    }
    dbsalvage_close(db);
    // From the first page visited on, the total stands.
    for (const dbsalvage_progress& p : run.progress) {
        // Reports made before the first page are left out, so the total is held to its final value
        // only once pages are being visited.
        if (p.pages_visited > 0) {
            EXPECT_EQ(p.pages_total, finalOf[p.table_index].pages_total);
        }
    }
    EXPECT_EQ(run.tableRows.size(), 2u);
    // The counts given at the end of each table must add up to the rows delivered, so no row is
    // counted twice or under no table.
    EXPECT_EQ(run.tableRows[0] + run.tableRows[1], run.rows.size());
}

// A table's total counts the freelist exactly when the host's driver searches it there: a
// restricted scan leaves the freelist of a table whose name contains "Chat_" out, and of no
// other table.
TEST(Stream, TheFreelistCountsInATablesTotalOnlyWhereItsScanSearchesIt) {
    TempDir dir;
    const std::string path = dir.File("chat.db");
    Inbox(path, 512, 600, "id > 40");
    {
        DbBuilder db(path, 512);
        db.Exec(
            "CREATE TABLE Chat_peer (id INTEGER PRIMARY KEY, body TEXT);"
            "INSERT INTO Chat_peer VALUES (1, 'hello');");
    }
    dbsalvage* db = dbsalvage_open(path.c_str());
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK);
    const auto freelist = static_cast<std::uint64_t>(dbsalvage_get_info(db)->freelist_page_count);
    // With an empty freelist the full and the restricted scan would expect the same totals, and
    // the test would show nothing.
    ASSERT_GT(freelist, 0u);
    const std::vector<std::string> tables{"inbox", "Chat_peer"};
    std::vector<std::uint64_t> btree;
    for (const std::string& table : tables) {
        // Reads each b-tree's page count in the order of tables, so that btree[0] and btree[1]
        // match the table_index of the reports.
        btree.push_back(static_cast<std::uint64_t>(
            dbsalvage_table_page_count(db, dbsalvage_find_table(db, table.c_str()))));
    }
    dbsalvage_close(db);

    for (const bool restricted : {false, true}) {
        SCOPED_TRACE(restricted ? "restricted" : "full");
        StreamOptions options;
        options.tables = tables;
        options.restricted = restricted;
        const StreamRun run = RunStream(path, options);
        ASSERT_TRUE(run.ran()) << run.message;
        std::map<std::uint32_t, dbsalvage_progress> finalOf;
        for (const dbsalvage_progress& p : run.progress) finalOf[p.table_index] = p;
        ASSERT_EQ(finalOf.size(), 2u);
        EXPECT_EQ(finalOf[0].pages_total, btree[0] + freelist);
        // With one b-tree page and 50 free pages the total is 51 in the full scan and 1 in the
        // restricted one. The inbox table keeps its freelist in both.
        EXPECT_EQ(finalOf[1].pages_total, btree[1] + (restricted ? 0 : freelist));
        // Pages counted in the total but never searched would leave the visited count short at the
        // end, so this catches a wrong total from the other side.
        for (const auto& [table, p] : finalOf) EXPECT_EQ(p.pages_visited, p.pages_total) << table;
    }
}

TEST(Stream, ACallbackOrAStopEndsTheRunAndNoRowFollows) {
    TempDir dir;
    const std::string path = dir.File("stop.db");
    Inbox(path, 512, 800, "id % 3 = 0 OR id > 600");
    // A full run first, to learn how many rows there are to stop among.
    const std::size_t all = RunStream(path).rows.size();
    ASSERT_GT(all, 20u);
    // Stops at the first row, early on, and one row before the end, where a run that checked too
    // late would deliver the last row as well.
    for (const std::size_t k : {std::size_t{1}, std::size_t{7}, all - 1}) {
        StreamOptions options;
        options.stopAfterRows = k;
        const StreamRun run = RunStream(path, options);
        EXPECT_EQ(run.runCode, DBSALVAGE_INTERRUPTED);
        EXPECT_EQ(run.rows.size(), k);
    }

    // dbsalvage_stop from a callback, as another thread or a signal handler would call it.
    dbsalvage* db = dbsalvage_open(path.c_str());
    // The callbacks are plain C function pointers, so the lambdas can capture nothing; all they
    // need travels through the void pointer in this struct.
    struct Context {
        dbsalvage* db;
        int pages = 0;
        int rowsAfterStop = 0;
        bool stopped = false;
    } context{db};
    dbsalvage_callbacks callbacks{};
    callbacks.progress = [](void* c, const dbsalvage_progress*) {
        auto& ctx = *static_cast<Context*>(c);
        // Tests for equality, so the stop is requested exactly once, on the fifth progress report.
        if (++ctx.pages == 5) {
            dbsalvage_stop(ctx.db);
            ctx.stopped = true;
        }
        // Returns 0, the value that lets a run go on, so the interruption can only come from
        // dbsalvage_stop.
        return 0;
    };
    callbacks.row = [](void* c, const dbsalvage_row*) {
        auto& ctx = *static_cast<Context*>(c);
        // Counts rows and does not fail on the spot, so the run ends normally and the check
        // follows below.
        if (ctx.stopped) ++ctx.rowsAfterStop;
        return 0;
    };
    dbsalvage_set_callbacks(db, &callbacks, &context);
    EXPECT_EQ(dbsalvage_run(db), DBSALVAGE_INTERRUPTED);
    EXPECT_EQ(context.rowsAfterStop, 0);
    // The handle keeps the result of the run, so a caller who dropped the return value can still
    // ask for it.
    EXPECT_EQ(dbsalvage_errcode(db), DBSALVAGE_INTERRUPTED);
    dbsalvage_close(db);
}

TEST(Stream, FilesThatAreNoDatabaseGiveAnErrorAndNothingOnStandardOutput) {
    TempDir dir;
    WriteFileBytes(dir.File("notes.txt"), "just some notes, not a database at all");
    WriteFileBytes(dir.File("empty.db"), "");
    // Only the first 13 bytes of the 16-byte string every SQLite file begins with: a right start
    // alone must not be enough.
    WriteFileBytes(dir.File("short.db"), "SQLite format");
    struct Case {
        std::string path;
        int code;
    };
    // What cannot be opened as a file, missing or a directory, is kept apart from what opens but
    // holds no database, even when it is empty.
    const Case cases[] = {
        {dir.File("missing.db"), DBSALVAGE_CANTOPEN}, {dir.path(), DBSALVAGE_CANTOPEN},
        {dir.File("notes.txt"), DBSALVAGE_NOTADB},    {dir.File("empty.db"), DBSALVAGE_NOTADB},
        {dir.File("short.db"), DBSALVAGE_NOTADB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The capture spans everything from open to close, so a message printed by any of these
        // calls makes the last check fail.
        testing::internal::CaptureStdout();
        dbsalvage* db = dbsalvage_open(c.path.c_str());
        EXPECT_EQ(dbsalvage_errcode(db), c.code);
        EXPECT_STRNE(dbsalvage_errmsg(db), "");
        EXPECT_EQ(dbsalvage_get_info(db), nullptr);
        // A handle whose open failed is still valid to ask and to close, but running it is a
        // misuse and must not end in a crash.
        EXPECT_EQ(dbsalvage_run(db), DBSALVAGE_MISUSE);
        dbsalvage_close(db);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // SQLite by default creates a file that is not there; opening a database for recovery must
    // leave the disk as it was.
    EXPECT_FALSE(FileExists(dir.File("missing.db")));
}

TEST(Stream, TablesAreDescribedByTheEngineAndTheColumnModel) {
    TempDir dir;
    const std::string path = dir.File("schema.db");
    {
        DbBuilder db(path, 4096);
        db.Exec(kMessageSchema);
        // One table of each kind that needs different handling: WITHOUT ROWID keeps its rows in an
        // index b-tree, a virtual table has no b-tree of its own, and Notes is an ordinary table
        // without a profile.
        db.Exec(
            "CREATE TABLE settings (key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
            "CREATE VIRTUAL TABLE search USING fts5(body);"
            "CREATE TABLE Notes (id INTEGER PRIMARY KEY, title VARCHAR(80), body TEXT);");
    }
    dbsalvage* db = dbsalvage_open(path.c_str());
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK);

    // Table names are matched without regard to case, as in SQL, but the description keeps the
    // name as it was declared.
    const dbsalvage_table* message = dbsalvage_find_table(db, "MESSAGE");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message->name, "message");
    EXPECT_STREQ(message->parser, "message");
    // The message table has parsers of its own; Notes below shows the general ones that other
    // tables get.
    EXPECT_STREQ(message->freeblock_parser, "CSMSFreeBlockPagesParser");
    EXPECT_STREQ(message->freelist_parser, "CSMSFreePagesParser");
    ASSERT_EQ(message->column_count, 17u);
    EXPECT_STREQ(message->columns[0].name, "ROWID");
    EXPECT_STREQ(message->columns[0].declared_type, "INTEGER");
    EXPECT_EQ(message->columns[0].primary_key, 1);
    EXPECT_STREQ(message->columns[8].declared_type, "BLOB");
    ASSERT_EQ(message->field_count, 17u);
    EXPECT_STREQ(message->field_names[2], "text");
    EXPECT_STREQ(message->field_types[0], "NULL");  // the AUTOINCREMENT key lives in the rowid

    const dbsalvage_table* notes = dbsalvage_find_table(db, "Notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_STREQ(notes->parser, "generic");
    EXPECT_STREQ(notes->freeblock_parser, "CFreeBlockPagesParser");
    EXPECT_STREQ(notes->columns[1].declared_type, "VARCHAR(80)");
    EXPECT_EQ(notes->flags, 0u);

    EXPECT_EQ(dbsalvage_find_table(db, "settings")->flags, DBSALVAGE_TABLE_WITHOUT_ROWID);
    EXPECT_EQ(dbsalvage_find_table(db, "search")->flags, DBSALVAGE_TABLE_VIRTUAL);
    // Page numbers start at 1, so 0 can stand for having no b-tree.
    EXPECT_EQ(dbsalvage_find_table(db, "search")->root_page, 0);
    EXPECT_EQ(dbsalvage_find_table(db, "nothing"), nullptr);
    // An unknown table is refused when it is added, before any run, and the message names it so
    // that the user can see which one was wrong.
    EXPECT_EQ(dbsalvage_add_table(db, "nothing"), DBSALVAGE_NOTFOUND);
    EXPECT_NE(std::string(dbsalvage_errmsg(db)).find("nothing"), std::string::npos);
    EXPECT_EQ(dbsalvage_add_table(db, "notes"), DBSALVAGE_OK);
    dbsalvage_close(db);

    // By default every table with a b-tree of table rows is scanned: the virtual table and the
    // WITHOUT ROWID table are left out, the virtual table's shadow tables are not.
    const StreamRun run = RunStream(path);
    // Held as a set, since this test asks only which tables were scanned and not in what order.
    std::set<std::string> scanned(run.tablesBegun.begin(), run.tablesBegun.end());
    EXPECT_EQ(scanned.count("message"), 1u);
    EXPECT_EQ(scanned.count("Notes"), 1u);
    // search_data is an ordinary table in which fts5 keeps its index, so it has rows to recover
    // though the virtual table has none.
    EXPECT_EQ(scanned.count("search_data"), 1u);
    EXPECT_EQ(scanned.count("settings"), 0u);
    EXPECT_EQ(scanned.count("search"), 0u);
}

TEST(Stream, DatabaseFactsComeFromTheHeaderAndTheFilesBesideIt) {
    TempDir dir;
    const std::string path = dir.File("facts.db");
    {
        DbBuilder db(path, 1024);
        // The encoding can only be chosen while the database is empty, so it is set before the
        // schema is made.
        db.Exec("PRAGMA encoding='UTF-16be'; PRAGMA user_version=7; PRAGMA application_id=42;");
        db.Exec(kInboxSchema);
        InsertInboxRows(db, 1, 400);
        db.Exec("DELETE FROM inbox WHERE id > 100");
    }
    dbsalvage* db = dbsalvage_open(path.c_str());
    const dbsalvage_info* info = dbsalvage_get_info(db);
    ASSERT_NE(info, nullptr);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(info->file_size, status.st_size);
    EXPECT_EQ(info->page_size, 1024u);
    // The file holds whole pages and nothing else, so its size divided by 1024 is the page count.
    EXPECT_EQ(info->page_count, status.st_size / 1024);
    // The header's code for UTF-16be; 1 is UTF-8 and 2 is UTF-16le.
    EXPECT_EQ(info->text_encoding, 3);
    EXPECT_EQ(info->user_version, 7);
    EXPECT_EQ(info->application_id, 42);
    EXPECT_STREQ(info->journal_mode, "rollback");
    EXPECT_GT(info->freelist_page_count, 10);
    EXPECT_GE(info->freelist_trunk_count, 1);
    // Page 1 holds the header and the schema and is never freed, so the first trunk must come
    // after it.
    EXPECT_GT(info->freelist_first_trunk, 1);
    EXPECT_EQ(info->has_wal, 0);
    EXPECT_EQ(info->has_journal, 0);
    EXPECT_STREQ(info->path, path.c_str());
    const dbsalvage_table* inbox = dbsalvage_find_table(db, "inbox");
    DbBuilder engine(path);
    // The engine counts the b-tree's pages on its own, overflow pages included if there were any,
    // so the figure does not rest on the code under test.
    const auto pages = engine.Query("SELECT count(*) FROM dbstat WHERE name = 'inbox'");
    EXPECT_EQ(dbsalvage_table_page_count(db, inbox), pages.front().values[0].integer);
    engine.Close();
    dbsalvage_close(db);

    // Filler, not a real log or journal: the test asks only whether the files are there and how
    // big they are. They are written after the engine and the first handle are closed, so neither
    // meets them, and the database is opened anew to see them.
    WriteFileBytes(path + "-wal", std::string(32, 'w'));
    WriteFileBytes(path + "-journal", std::string(512, 'j'));
    db = dbsalvage_open(path.c_str());
    info = dbsalvage_get_info(db);
    EXPECT_EQ(info->has_wal, 1);
    EXPECT_EQ(info->wal_size, 32);
    EXPECT_EQ(info->has_journal, 1);
    EXPECT_EQ(info->journal_size, 512);
    dbsalvage_close(db);
}

// The page map against the engine's own account of its b-trees (the dbstat table lists every
// page of every table and index, interior, leaf and overflow): a table with overflow records
// and an index, thinned so that the freelist has a trunk and leaves.
TEST(Stream, ThePageMapNamesWhatEveryPageIs) {
    TempDir dir;
    const std::string path = dir.File("pages.db");
    {
        DbBuilder db(path, 1024);
        db.Exec(kInboxSchema);
        db.Exec("CREATE INDEX inbox_address ON inbox (address)");
        InsertInboxRows(db, 1, 300);
        db.Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
        // 1500 zero bytes make 3000 hex digits, each replaced by n. The record takes 3004 bytes,
        // too many for a 1024-byte page: 964 stay on the leaf and 2040 fill two overflow pages of
        // 1020 bytes each.
        db.Exec(
            "INSERT INTO notes VALUES (1, replace(hex(zeroblob(1500)), '0', 'n')), (2, 'short')");
        db.Exec("DELETE FROM inbox WHERE id > 120");
    }
    DbBuilder engine(path);
    // The schema table has no row about itself, so for its pages the type is NULL and the root
    // falls back to 1. The code below then treats them as table pages, which they are.
    const auto tree = engine.Query(
        "SELECT pageno, pagetype, (SELECT type FROM sqlite_master m WHERE m.name = s.name), "
        "coalesce((SELECT rootpage FROM sqlite_master m WHERE m.name = s.name), 1) "
        "FROM dbstat s");
    if (tree.empty()) GTEST_SKIP() << "this engine has no dbstat table";
    const std::int64_t freelist = engine.Query("PRAGMA freelist_count").at(0).values[0].integer;
    const std::int64_t pageCount = engine.Query("PRAGMA page_count").at(0).values[0].integer;
    engine.Close();
    ASSERT_GT(freelist, 10);

    dbsalvage* db = dbsalvage_open(path.c_str());
    // A null array of length 0 only asks for the page count, so the caller can size the array
    // before the second call.
    ASSERT_EQ(dbsalvage_page_map(db, nullptr, 0), pageCount);
    // One element more than needed, filled with 99, a value the assertions below never expect from
    // the map, so that a write past the end shows.
    std::vector<dbsalvage_page> pages(static_cast<std::size_t>(pageCount) + 1, {99, 0, 99});
    ASSERT_EQ(dbsalvage_page_map(db, pages.data(), pageCount), pageCount);
    EXPECT_EQ(pages.back().kind, 99);  // past the count nothing is written

    // Indexed by page number, so element 0 stays unused and the last page still fits, thanks to
    // the extra element in pages.
    std::vector<bool> seen(pages.size());
    std::set<int> kinds;
    for (const SqlRow& row : tree) {
        const auto page = static_cast<std::size_t>(row.values[0].integer);
        const std::string& type = row.values[1].bytes;
        const bool index = row.values[2].bytes == "index";
        SCOPED_TRACE("page " + std::to_string(page) + " " + type);
        ASSERT_LT(page, pages.size());
        seen[page] = true;
        // The map begins with page 1 at index 0.
        const dbsalvage_page& got = pages[page - 1];
        kinds.insert(got.kind);
        // An overflow page belongs to a single record and its map entry names no root, so the
        // checks for b-tree pages are skipped.
        if (type == "overflow") {
            EXPECT_EQ(got.kind, DBSALVAGE_PAGE_OVERFLOW);
            EXPECT_EQ(got.root_page, 0);
            continue;
        }
        const int expected =
            type == "internal"
                ? (index ? DBSALVAGE_PAGE_INDEX_INTERIOR : DBSALVAGE_PAGE_TABLE_INTERIOR)
                : (index ? DBSALVAGE_PAGE_INDEX_LEAF : DBSALVAGE_PAGE_TABLE_LEAF);
        EXPECT_EQ(got.kind, expected);
        // Every page of a tree, at whatever depth, must name the same root the schema gives for
        // that table or index.
        EXPECT_EQ(got.root_page, row.values[3].integer);
    }
    std::int64_t trunks = 0;
    std::int64_t leaves = 0;
    // Pages the engine lists under no tree must be on the freelist. Nothing else is possible here:
    // without auto-vacuum there are no pointer-map pages.
    for (std::size_t page = 1; page <= static_cast<std::size_t>(pageCount); ++page) {
        if (seen[page]) continue;
        const int kind = pages[page - 1].kind;
        EXPECT_TRUE(kind == DBSALVAGE_PAGE_FREELIST_TRUNK || kind == DBSALVAGE_PAGE_FREELIST_LEAF)
            << "page " << page << " is " << dbsalvage_page_kind_name(kind);
        // Each comparison counts as 1 or 0, so every page adds to at most one of the two sums.
        trunks += kind == DBSALVAGE_PAGE_FREELIST_TRUNK;
        leaves += kind == DBSALVAGE_PAGE_FREELIST_LEAF;
    }
    EXPECT_EQ(trunks + leaves, freelist);
    EXPECT_GE(trunks, 1);
    // The trunk the header points to is found independently of the map, so the two must agree on
    // it.
    EXPECT_EQ(
        pages[static_cast<std::size_t>(dbsalvage_get_info(db)->freelist_first_trunk) - 1].kind,
        DBSALVAGE_PAGE_FREELIST_TRUNK);
    // Every kind a plain database holds is there: both b-tree kinds of either tree, overflow.
    for (const int kind :
         {DBSALVAGE_PAGE_TABLE_INTERIOR, DBSALVAGE_PAGE_TABLE_LEAF, DBSALVAGE_PAGE_INDEX_INTERIOR,
          DBSALVAGE_PAGE_INDEX_LEAF, DBSALVAGE_PAGE_OVERFLOW}) {
        EXPECT_EQ(kinds.count(kind), 1u) << dbsalvage_page_kind_name(kind);
    }

    // A length without an array to write to is refused with -1, which no real page count can be.
    EXPECT_EQ(dbsalvage_page_map(db, nullptr, 5), -1);
    EXPECT_EQ(dbsalvage_errcode(db), DBSALVAGE_MISUSE);
    dbsalvage_close(db);
    EXPECT_STREQ(dbsalvage_page_kind_name(DBSALVAGE_PAGE_FREELIST_LEAF), "freelist-leaf");
    // An unknown kind gives an empty string and not a null pointer, so the result can be printed
    // without a check.
    EXPECT_STREQ(dbsalvage_page_kind_name(42), "");
}

}  // namespace
