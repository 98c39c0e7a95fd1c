// What a run gives end to end: rows of dropped tables and older versions, rows only a log holds,
// the html report, and a run stopped by Ctrl-C, which keeps every row found so far.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CommandFixtures.h"
#include "tests/support/Command.h"
#include "tests/support/DamagedDatabases.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace {

class CommandRun : public ::testing::Test {
protected:
    TempDir dir;
};

// The extended recovery, the command's default: rows of a dropped table come back under its own
// name, an overwritten version of a live row says so, and --faithful gives the host's rows.

TEST_F(CommandRun, RowsOfDroppedTablesAndOlderVersionsAreMarked) {
    const std::string path = dir.File("history.db");
    {
        DbBuilder db(path, 4096);
        db.Exec(
            "CREATE TABLE drafts (id INTEGER PRIMARY KEY, subject TEXT, body TEXT);"
            "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT);");
        db.Exec("BEGIN");
        for (int i = 1; i <= 200; ++i) {
            const std::string n = std::to_string(i);
            if (i <= 40) {
                db.Exec("INSERT INTO drafts VALUES (" + n + ", 'draft " + n +
                        "', 'a long enough body for draft " + n + "')");
            }
            db.Exec("INSERT INTO notes VALUES (" + n + ", 'note " + n +
                    "', 'the first text of note " + n + ", long enough to matter')");
        }
        db.Exec("COMMIT");
        // When the notes outgrew their root page, it kept copies of their cells as it became an
        // interior page; rewriting every note makes those copies older versions.
        db.Exec("UPDATE notes SET body = 'second text ' || id");
        db.Exec("DROP TABLE drafts");
    }
    const CommandResult run = RunCommand({"recover", path, "--format", "jsonl", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t dropped = 0;
    bool olderVersion = false;
    for (const std::string& line : Lines(run.out)) {
        if (Contains(line, "\"table\":\"drafts\"")) {
            EXPECT_TRUE(Contains(line, "\"status\":\"dropped\"")) << line;
            ++dropped;
        }
        if (Contains(line, "\"status\":\"older-version\"")) {
            EXPECT_TRUE(Contains(line, "the first text of note")) << line;
            EXPECT_TRUE(Contains(line, "\"rowid_status\":\"decoded\"")) << line;
            // It names the live row it is an older version of: the one of its rowid.
            const std::size_t at = line.find("\"rowid\":") + 8;
            const std::string rowid = line.substr(at, line.find(',', at) - at);
            EXPECT_TRUE(Contains(line, "\"older_version_of\":" + rowid + ",")) << line;
            olderVersion = true;
        } else if (Contains(line, "\"kind\":\"row\"")) {
            EXPECT_TRUE(Contains(line, "\"older_version_of\":null,")) << line;
        }
        if (Contains(line, "\"kind\":\"row\"")) {
            EXPECT_TRUE(Contains(line, "\"same_as_live\":null,")) << line;
        }
        EXPECT_FALSE(Contains(line, "\"status\":\"live-copy\"")) << line;
    }
    EXPECT_EQ(dropped, 40u) << run.out;
    EXPECT_TRUE(olderVersion) << run.out;

    const CommandResult table = RunCommand({"recover", path, "--format", "table", "-q"});
    EXPECT_TRUE(Contains(table.out, "drafts  (generic, dropped)")) << table.out;

    // The faithful scan knows nothing of the dropped table, and checks nothing.
    const CommandResult faithful =
        RunCommand({"recover", path, "--format", "jsonl", "-q", "--faithful"});
    ASSERT_EQ(faithful.status, 0) << faithful.err;
    EXPECT_FALSE(Contains(faithful.out, "drafts"));
    for (const std::string& line : RowLines(faithful.out)) {
        EXPECT_TRUE(Contains(line, "\"status\":\"unchecked\"")) << line;
    }
}

// The document without the lines that name when the run was and how it was typed.
std::string WithoutTimes(const std::string& html) {
    std::string kept;
    for (const std::string& line : Lines(html)) {
        if (!Contains(line, "class=\"started\"") && !Contains(line, "class=\"took\"") &&
            !Contains(line, "<th>command</th>")) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST_F(CommandRun, AnHtmlReportNamesTheEvidenceAndHoldsEveryRow) {
    MakeNotes(dir.File("notes.db"));
    const CommandResult report =
        RunCommand({"report", "notes.db", "--output", "case.html"}, dir.path());
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.out, "");
    EXPECT_TRUE(Contains(report.err, "1 database, 1 table, 1 row")) << report.err;
    const std::string html = ReadFileBytes(dir.File("case.html"));
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    const std::string digest = Sha256Sum(dir.File("notes.db"));
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_TRUE(Contains(html, "<td class=\"sha256\">" + digest + "</td>")) << digest;
    const auto size = std::filesystem::file_size(dir.File("notes.db"));
    EXPECT_TRUE(Contains(html,
                         "<td class=\"path\" title=\"notes.db\">notes.db</td><td>database</td>"
                         "<td class=\"num\">" +
                             std::to_string(size / 1000) + " " +
                             std::to_string(size % 1000 + 1000).substr(1) + " bytes</td>"))
        << size;
    EXPECT_TRUE(Contains(html, "<p class=\"count\">1 row</p>"));
    EXPECT_TRUE(Contains(html,
                         "<th>access times</th><td class=\"access-times\">kept: reading "
                         "the evidence moved none of them</td>"));
    // The deleted row, typed as in the other formats, and where it stood.
    EXPECT_TRUE(Contains(html,
                         "[null,\"none\",\"freeblock\",2,8081,\"main\",\"generic\",\"rebuilt\","
                         "\"btree\",\"deleted\",null,null,\"complete\",\"probable\",\"header-"
                         "rebuilt\",\"\",\"\",\"\","
                         "[[0,2,0]],[[\"n\",\"\",0,1],"
                         "[\"t\",\"secret \\\"plan\\\"\",39,0],"))
        << html;
    EXPECT_TRUE(
        Contains(html, "[\"i\",\"-70000\",3,0],[\"r\",\"-0.125\",7,0],[\"b\",\"cafe\",16,0]"));

    // recover --format html, or an output named *.html, is the same report.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"recover", "notes.db", "--format", "html"},
          std::vector<std::string>{"recover", "notes.db"}}) {
        std::vector<std::string> forced = args;
        forced.insert(forced.end(), {"--output", "case.html", "--force"});
        const CommandResult same = RunCommand(forced, dir.path());
        ASSERT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(WithoutTimes(ReadFileBytes(dir.File("case.html"))), WithoutTimes(html));
    }
    const CommandResult csv =
        RunCommand({"report", "notes.db", "--format", "csv", "--output", "c.html"}, dir.path());
    EXPECT_EQ(csv.status, 2);
    EXPECT_TRUE(Contains(csv.err, "report writes html")) << csv.err;
    const CommandResult again =
        RunCommand({"report", "notes.db", "--output", "case.html"}, dir.path());
    EXPECT_EQ(again.status, 2);
    EXPECT_TRUE(Contains(again.err, "already exists")) << again.err;
}

// A chat store in WAL mode: its first messages checkpointed into the database file, then, only
// in the log, some of them deleted and a table of calls created, filled and thinned. The -shm
// file goes, as it often does from an extraction.
void MakeWalChat(const std::string& path) {
    {
        DbBuilder db(path, 4096);
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        ASSERT_EQ(sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr),
                  SQLITE_OK);
        db.Exec(
            "CREATE TABLE lines (id INTEGER PRIMARY KEY, body TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
            "INSERT INTO lines (body) SELECT 'line number ' || i FROM n;"
            "PRAGMA wal_checkpoint(TRUNCATE);"
            "DELETE FROM lines WHERE id = 7;"
            "CREATE TABLE calls (id INTEGER PRIMARY KEY, number TEXT, seconds INTEGER);"
            "INSERT INTO calls (number, seconds) VALUES ('+15550001', 61), ('+15550002', 62), "
            "('+15550003', 63);"
            "DELETE FROM calls WHERE number = '+15550002';");
    }
    std::filesystem::remove(path + "-shm");
}

TEST_F(CommandRun, RowsOnlyTheLogHoldsNameTheirFrameAndItsState) {
    const std::string path = dir.File("chat.db");
    MakeWalChat(path);
    for (const std::string& file : {path, path + "-wal"}) {
        SetTimesLongAgo(file);
    }
    const std::string dbBytes = ReadFileBytes(path);
    const std::string walBytes = ReadFileBytes(path + "-wal");

    const CommandResult jsonl = RunCommand({"recover", path, "--format", "jsonl", "-q"});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    std::size_t call = 0;
    std::size_t seven = 0;
    for (const std::string& line : Lines(jsonl.out)) {
        // The call deleted in the log (in the fourth transaction since the checkpoint), first
        // found as a cell of the frame the third wrote.
        if (Contains(line, "\"table\":\"calls\",\"rowid\":2,")) {
            ++call;
            EXPECT_TRUE(Contains(line, "\"image\":\"wal\",\"frame\":")) << line;
            EXPECT_TRUE(Contains(line, "\"state\":\"committed\",\"transaction\":3,")) << line;
        }
        // The deleted line stands in the database file as a cell and in the log as a
        // freeblock: one row, with both places.
        if (Contains(line, "line number 7")) {
            ++seven;
            EXPECT_TRUE(Contains(line, "\"image\":\"main\"")) << line;
            EXPECT_TRUE(Contains(line, "\"image\":\"wal\"")) << line;
        }
    }
    EXPECT_EQ(call, 1u) << jsonl.out;
    EXPECT_EQ(seven, 1u) << jsonl.out;
    const CommandResult csv =
        RunCommand({"recover", path, "--table", "calls", "--format", "csv", "-q"});
    EXPECT_TRUE(Contains(csv.out, ",calls,2,")) << csv.out;
    EXPECT_TRUE(Contains(csv.out, ":committed:3,generic,")) << csv.out;

    // Without the log: no calls table, and line 7 is live in the database file.
    const CommandResult alone =
        RunCommand({"recover", path, "--wal", "", "--format", "jsonl", "-q"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_FALSE(Contains(alone.out, "calls")) << alone.out;
    EXPECT_FALSE(Contains(alone.out, "line number 7")) << alone.out;

    // The log named where it was put, under any name.
    const std::string elsewhere = dir.File("extracted-log.bin");
    WriteFileBytes(elsewhere, walBytes);
    const std::string moved = dir.File("moved.db");
    WriteFileBytes(moved, dbBytes);
    const CommandResult named =
        RunCommand({"recover", moved, "--wal", elsewhere, "--format", "jsonl", "-q"});
    EXPECT_TRUE(Contains(named.out, "\"table\":\"calls\",\"rowid\":2,")) << named.out;
    EXPECT_EQ(RunCommand({"recover", path, moved, "--wal", elsewhere}).status, 2);

    const CommandResult tables = RunCommand({"tables", path});
    EXPECT_TRUE(Contains(tables.out, "calls\n  schema       only in the live view")) << tables.out;
    const CommandResult info = RunCommand({"info", path, "--frames"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "write-ahead log  " + path + "-wal\n  status         valid\n"))
        << info.out;
    EXPECT_TRUE(Contains(info.out, " committed in 4 transactions, 0 uncommitted, 0 stale"))
        << info.out;
    const CommandResult json = RunCommand({"info", path, "--json", "--frames"});
    EXPECT_TRUE(Contains(json.out, "\"live_view\":\"made\",\"wal_read\":{\"path\":")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"frame_list\":[")) << json.out;

    // All of it read the evidence only.
    EXPECT_EQ(ReadFileBytes(path), dbBytes);
    EXPECT_EQ(ReadFileBytes(path + "-wal"), walBytes);
    EXPECT_FALSE(FileExists(path + "-shm"));
    for (const std::string& file : {path, path + "-wal"}) {
        struct stat status {};
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mtim.tv_sec, kLongAgo) << file;
    }
}

// A database big enough that its rows fill the pipe: the command blocks writing until the test
// reads, so the interrupt lands while the scan still runs.
void MakeLargeInbox(const std::string& path) {
    DbBuilder db(path, 512);
    db.Exec(kInboxSchema);
    InsertInboxRows(db, 1, 30000);
    db.Exec("DELETE FROM inbox WHERE id % 2 = 0 OR id > 20000");
}

TEST_F(CommandRun, CtrlCKeepsEveryRowFoundSoFarAndEndsOnAWholeLine) {
    const std::string path = dir.File("inbox.db");
    MakeLargeInbox(path);
    // The faithful scan delivers rows while it searches, so the interrupt cuts the search.
    const CommandResult full =
        RunCommand({"recover", path, "--format", "jsonl", "-q", "--faithful"});
    ASSERT_EQ(full.status, 0);
    ASSERT_GT(full.out.size(), 1u << 20);

    RunningCommand command({"recover", path, "--format", "jsonl", "--faithful"});
    command.ReadAtLeast(4096);
    command.Signal(SIGINT);
    const CommandResult run = command.Finish();
    EXPECT_EQ(run.status, 130) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_LT(run.out.size(), full.out.size());
    // The rows written are the first of the full output's, line for line, and the last line
    // says the run did not finish.
    const std::vector<std::string> rows = RowLines(run.out);
    const std::vector<std::string> all = RowLines(full.out);
    ASSERT_FALSE(rows.empty());
    ASSERT_LT(rows.size(), all.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), all.begin()));
    EXPECT_EQ(Lines(run.out).back().rfind("{\"kind\":\"end\",\"finished\":false,", 0), 0u)
        << Lines(run.out).back();
    EXPECT_TRUE(Contains(run.err, "interrupted")) << run.err;
}

TEST_F(CommandRun, CtrlCEndsAnHtmlReportAsAWholeDocumentThatSaysSo) {
    const std::string path = dir.File("inbox.db");
    MakeLargeInbox(path);
    RunningCommand command({"report", path, "--faithful"});
    command.ReadAtLeast(1u << 16);
    command.Signal(SIGINT);
    const CommandResult run = command.Finish();
    EXPECT_EQ(run.status, 130) << run.err;
    ASSERT_GT(run.out.size(), 8u);
    EXPECT_EQ(run.out.substr(run.out.size() - 8), "</html>\n");
    EXPECT_TRUE(Contains(run.out, "Interrupted: the report holds the rows found until"));
    // Every table's rows are a whole JSON array, every section closed.
    const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = run.out.find(part); at != std::string::npos;
             at = run.out.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_GE(count("class=\"table-rows\">["), 1u);
    EXPECT_EQ(count("class=\"table-rows\">["), count("\n]</script>"));
    EXPECT_EQ(count("<section"), count("</section>"));
}

TEST_F(CommandRun, CtrlCCommitsTheRowsOfASqliteOutput) {
    const std::string path = dir.File("inbox.db");
    MakeLargeInbox(path);
    // Many copies, scanned one after the other, so that the run is still going when the
    // signal comes.
    for (int i = 0; i < 40; ++i) {
        std::filesystem::copy_file(path, dir.File("copy" + std::to_string(100 + i) + ".db"));
    }
    const std::string out = dir.File("out") + "/result.db";
    std::filesystem::create_directory(dir.File("out"));
    RunningCommand command({"recover", dir.path(), "--output", out, "--jobs", "1", "--faithful"});
    for (int i = 0; i < 400 && !FileExists(out); ++i) usleep(5000);
    usleep(100000);
    command.Signal(SIGINT);
    const CommandResult run = command.Finish();
    if (run.status == 0) GTEST_SKIP() << "the run ended before the signal came";
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_FALSE(FileExists(out + "-journal"));
    DbBuilder result(out);
    const std::vector<SqlRow> count = result.Query("SELECT count(*) FROM inbox");
    EXPECT_GT(count[0].values[0].integer, 0);
    // The output says it is not all the run would have found.
    const OutputRunRecord record = ReadOutputRunRecord(out);
    ASSERT_EQ(record.rows, 1u);
    EXPECT_EQ(record.finished, 0);
    EXPECT_EQ(record.status, 130);
    EXPECT_EQ(record.outcome.rfind("interrupted", 0), 0u) << record.outcome;
}

// Rows are formatted on several threads ahead of the one thread that writes them: every format
// writes the same bytes at one job and at four, on stores whose tables hold enough deleted rows
// to fill many batches, two stores scanned at once, times and blobs among the values.
std::string SqliteTables(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string text;
    sqlite3_stmt* tables = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                       "'\\_dbsalvage\\_%' ESCAPE '\\' ORDER BY name",
                       -1, &tables, nullptr);
    while (sqlite3_step(tables) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        text += "== " + name + "\n";
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + name + "\" ORDER BY rowid").c_str(), -1, &rows,
                           nullptr);
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(rows, c));
                text += std::to_string(sqlite3_column_type(rows, c)) + ":" +
                        std::string(bytes != nullptr ? bytes : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(rows, c))) +
                        "|";
            }
            text += "\n";
        }
        sqlite3_finalize(rows);
    }
    sqlite3_finalize(tables);
    sqlite3_close(db);
    return text;
}

// What a format wrote that does not depend on the run: the jsonl rows and databases' evidence,
// the csv tables, the sqlite output's tables, the terminal text, the html report's databases
// (the case header after them names the options, the jobs among them, and the times).
std::string WrittenRows(const std::string& format, const std::string& output,
                        const CommandResult& run) {
    if (format == "jsonl") {
        std::string kept;
        for (const std::string& line : Lines(run.out)) {
            if (line.rfind("{\"kind\":\"row\"", 0) == 0 ||
                line.rfind("{\"kind\":\"database\"", 0) == 0) {
                kept += line + "\n";
            }
        }
        return kept;
    }
    if (format == "csv") {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(output)) {
            if (entry.path().extension() == ".csv") files.push_back(entry.path().string());
        }
        std::sort(files.begin(), files.end());
        std::string kept;
        for (const std::string& file : files) {
            kept += "== " + std::filesystem::path(file).filename().string() + "\n" +
                    ReadFileBytes(file);
        }
        return kept;
    }
    if (format == "sqlite") return SqliteTables(output);
    if (format == "html") {
        const std::size_t begin = run.out.find("<main id=\"databases\">");
        const std::size_t end = run.out.find("</main>");
        EXPECT_NE(begin, std::string::npos);
        EXPECT_NE(end, std::string::npos);
        return begin < end && end != std::string::npos ? run.out.substr(begin, end - begin) : "";
    }
    return run.out;
}

TEST_F(CommandRun, EveryFormatWritesTheSameBytesAtOneJobAndAtFour) {
    std::filesystem::create_directory(dir.File("stores"));
    {
        DbBuilder db(dir.File("stores/inbox.db"), 1024);
        db.Exec(kInboxSchema);
        db.Exec(kMessageSchema);
        db.Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body BLOB, score REAL)");
        InsertInboxRows(db, 1, 4000);
        InsertMessages(db, 1, 1500);
        db.Exec("BEGIN");
        for (int i = 1; i <= 1200; ++i) {
            const std::string n = std::to_string(i);
            db.Exec("INSERT INTO notes VALUES (" + n + ", 'note \"" + n + "\", <b>&', X'00" +
                    Hex(n) + "', " + n + ".25)");
        }
        db.Exec("COMMIT");
        db.Exec(
            "DELETE FROM inbox WHERE id % 3 != 0; DELETE FROM message WHERE ROWID % 2 = 0;"
            "DELETE FROM notes WHERE id % 4 = 1");
    }
    {
        DbBuilder db(dir.File("stores/second.db"), 512);
        db.Exec(kInboxSchema);
        InsertInboxRows(db, 1, 3000);
        db.Exec("DELETE FROM inbox WHERE id > 200");
    }
    for (const char* format : {"jsonl", "csv", "sqlite", "table", "line", "html"}) {
        SCOPED_TRACE(format);
        std::string written[2];
        for (const int jobs : {1, 4}) {
            const std::string output =
                std::string(format) == "csv"
                    ? dir.File("csv-" + std::to_string(jobs))
                    : dir.File(std::string("out-") + std::to_string(jobs) + ".db");
            std::vector<std::string> args = {"recover", dir.File("stores"),   "-q",
                                             "--jobs",  std::to_string(jobs), "--format",
                                             format};
            if (std::string(format) == "csv") std::filesystem::create_directory(output);
            if (std::string(format) == "csv" || std::string(format) == "sqlite") {
                args.insert(args.end(), {"--output", output});
            }
            const CommandResult run = RunCommand(args);
            ASSERT_EQ(run.status, 0) << run.err;
            written[jobs == 1 ? 0 : 1] = WrittenRows(format, output, run);
        }
        // Thousands of rows, far more than a batch holds.
        EXPECT_GT(std::count(written[0].begin(), written[0].end(), '\n'), 3000);
        EXPECT_TRUE(written[0] == written[1])
            << written[0].size() << " bytes and " << written[1].size();
    }
}

}  // namespace
