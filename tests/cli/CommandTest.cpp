// The dbsalvage command end to end, run as a user runs it, on databases the engine makes at test
// time: its output formats, directories, errors and exit statuses, Ctrl-C, and the evidence left
// exactly as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/DamagedDatabases.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace {

// Four notes; the second, holding every kind of value and the characters csv and JSON must
// quote, is deleted. Its cell becomes a freeblock whose header overwrote its first four bytes.
void MakeNotes(const std::string& path, const std::string& encoding = "UTF-8") {
    DbBuilder db(path, 4096);
    db.Exec("PRAGMA encoding='" + encoding + "'");
    db.Exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT, stars INTEGER, "
        "score REAL, pic BLOB);"
        "INSERT INTO notes VALUES (1, 'groceries', 'milk, eggs', 3, 4.5, x'00ff');"
        "INSERT INTO notes VALUES (2, 'secret \"plan\"', 'meet at 9, \"north\" gate\n"
        "bring the map', -70000, -0.125, x'cafe');"
        "INSERT INTO notes VALUES (3, 'todo', 'call mum', 0, 1e100, NULL);");
    db.Exec("DELETE FROM notes WHERE id = 2");
}

// The moment long past that SetTimesLongAgo gives evidence files before a command runs, so that
// any write or touch of them shows in their times.
constexpr time_t kLongAgo = 1000000000;

class Command : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Command, JsonlAndCsvOfADeletedRow) {
    MakeNotes(dir.File("notes.db"));
    const CommandResult jsonl =
        RunCommand({"recover", "notes.db", "--format", "jsonl"}, dir.path());
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    EXPECT_EQ(jsonl.out,
              "{\"file\":\"notes.db\",\"table\":\"notes\",\"rowid\":null,\"rowid_status\":\"none\","
              "\"region\":\"freeblock\",\"page\":2,\"offset\":8081,\"parser\":\"generic\","
              "\"header\":\"rebuilt\",\"attribution\":\"btree\",\"status\":\"deleted\","
              "\"older_version_of\":null,\"same_as_live\":null,"
              "\"completeness\":\"complete\",\"certainty\":\"probable\","
              "\"reasons\":[\"header-rebuilt\"],\"image\":\"main\",\"frame\":null,"
              "\"state\":null,\"transaction\":null,\"also\":[],"
              "\"columns\":[\"id\",\"title\",\"body\",\"stars\",\"score\",\"pic\"],"
              "\"values\":[null,\"secret \\\"plan\\\"\",\"meet at 9, \\\"north\\\" gate\\nbring "
              "the map\",-70000,-0.125,{\"blob\":\"cafe\"}],"
              "\"serial_types\":[0,39,87,3,7,16],\"rebuilt\":[0]}\n");
    EXPECT_EQ(jsonl.err, "dbsalvage: 1 database, 1 table, 1 row in " +
                             jsonl.err.substr(jsonl.err.find(" in ") + 4));

    const CommandResult csv = RunCommand({"recover", "notes.db", "--format", "csv"}, dir.path());
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(
        csv.out,
        "file,table,rowid,rowid_status,region,page,offset,image,parser,header,attribution,"
        "status,older_version_of,same_as_live,completeness,certainty,reasons,also,readings,id,"
        "title,body,stars,score,pic\r\n"
        "notes.db,notes,,none,freeblock,2,8081,main,generic,rebuilt,btree,deleted,,,complete,"
        "probable,header-rebuilt,,,,"
        "\"secret \"\"plan\"\"\",\"meet at 9, \"\"north\"\" gate\nbring the map\","
        "-70000,-0.125,cafe\r\n");

    // --raw: each value's bytes as they stood in the page.
    const CommandResult raw =
        RunCommand({"recover", "notes.db", "--format", "csv", "--raw", "--quiet"}, dir.path());
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(Contains(raw.out, ",7365637265742022706c616e22,")) << raw.out;
    EXPECT_TRUE(Contains(raw.out, ",feee90,bfc0000000000000,cafe\r\n")) << raw.out;
    EXPECT_EQ(raw.err, "");  // --quiet: no summary
}

// Two notes deleted from one leaf: one whose text holds ESC, read with its header intact in its
// table's b-tree ("probable"), and one whose text holds NUL, read with its header rebuilt
// ("possible").
void MakeControlNotes(const std::string& path) {
    DbBuilder db(path, 4096);
    db.Exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
        "INSERT INTO notes VALUES (1, 'kept', 'first');"
        "INSERT INTO notes VALUES (2, 'nul', 'before ' || char(0) || ' after');"
        "INSERT INTO notes VALUES (3, 'kept', 'third');"
        "INSERT INTO notes VALUES (200, 'escape', 'bold ' || char(27) || '[1m on ' || "
        "printf('%.150c', '.'));"
        "INSERT INTO notes VALUES (201, 'kept', 'last');"
        "DELETE FROM notes WHERE id IN (2, 200);");
}

constexpr char kHeldBack[] = "below the certainty shown; --certainty possible shows them";

TEST_F(Command, CertaintyDecidesWhatIsShownAndTheSummaryCountsTheRest) {
    MakeControlNotes(dir.File("notes.db"));
    struct Case {
        std::vector<std::string> options;
        bool escape;           // the ESC note is shown
        bool nul;              // the NUL note is shown
        const char* heldBack;  // the summary's line, or null
    };
    const Case cases[] = {
        {{}, true, false, "dbsalvage: 1 row"},
        {{"--certainty", "probable"}, true, false, "dbsalvage: 1 row"},
        {{"--certainty", "possible"}, true, true, nullptr},
        {{"--certainty", "certain"}, false, false, "dbsalvage: 2 rows"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"recover", "notes.db", "--format", "jsonl"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult run = RunCommand(args, dir.path());
        SCOPED_TRACE(args.back());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Contains(run.out, "\"bold \\u001b[1m on ."), c.escape) << run.out;
        EXPECT_EQ(Contains(run.out, "\"before \\u0000 after\""), c.nul) << run.out;
        EXPECT_EQ(Lines(run.out).size(), (c.escape ? 1u : 0u) + (c.nul ? 1u : 0u));
        if (c.heldBack != nullptr) {
            EXPECT_TRUE(Contains(run.err, std::string(c.heldBack) + " " + kHeldBack)) << run.err;
        } else {
            EXPECT_FALSE(Contains(run.err, kHeldBack)) << run.err;
        }
    }
    // The faithful scan shows the host's rows as they are: no certainty to choose.
    const CommandResult faithful =
        RunCommand({"recover", "notes.db", "--faithful", "--certainty", "possible"}, dir.path());
    EXPECT_EQ(faithful.status, 2) << faithful.err;
    const CommandResult wrong =
        RunCommand({"recover", "notes.db", "--certainty", "sure"}, dir.path());
    EXPECT_EQ(wrong.status, 2) << wrong.err;
    const CommandResult help = RunCommand({"recover", "--help"}, dir.path());
    for (const char* level : {"certain ", "probable ", "possible "}) {
        EXPECT_TRUE(Contains(help.out, "\n  " + std::string(level))) << level << help.out;
    }
}

TEST_F(Command, EveryFormatShowsTheCertaintyAndItsReasons) {
    MakeControlNotes(dir.File("notes.db"));
    const std::vector<std::string> every = {"--certainty", "possible", "--quiet"};
    auto recover = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"recover", "notes.db"});
        args.insert(args.end(), every.begin(), every.end());
        const CommandResult run = RunCommand(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };

    // jsonl: keys of their own, the reasons a list; JSON escapes the control characters.
    const std::string jsonl = recover({"--format", "jsonl"});
    EXPECT_TRUE(Contains(jsonl, "\"certainty\":\"probable\",\"reasons\":[\"control-characters\"]"))
        << jsonl;
    EXPECT_TRUE(Contains(jsonl,
                         "\"certainty\":\"possible\",\"reasons\":[\"header-rebuilt\","
                         "\"control-characters\"]"))
        << jsonl;

    // csv: two columns, the values' bytes exactly as they stood.
    const std::string csv = recover({"--format", "csv"});
    EXPECT_TRUE(
        Contains(csv, ",status,older_version_of,same_as_live,completeness,certainty,reasons,also,"))
        << csv;
    EXPECT_TRUE(
        Contains(csv, ",deleted,,,complete,possible,\"header-rebuilt,control-characters\",,"))
        << csv;
    EXPECT_TRUE(Contains(csv, std::string(",before \0 after\r\n", 16))) << csv;
    EXPECT_TRUE(Contains(csv, ",bold \x1b[1m on .")) << csv;

    // table: the same two columns; control characters shown as escapes.
    const std::string table = recover({"--format", "table"});
    EXPECT_TRUE(Contains(table, "  certainty  reasons  ")) << table;
    EXPECT_TRUE(Contains(table, "  possible   header-rebuilt,control-characters  ")) << table;
    EXPECT_TRUE(Contains(table, "before \\0 after")) << table;
    EXPECT_TRUE(Contains(table, "bold \\x1b[1m on")) << table;
    EXPECT_FALSE(Contains(table, "\x1b")) << table;

    // sqlite: two text columns; the text stored whole.
    const std::string out = dir.File("out.db");
    recover({"--output", out});
    DbBuilder result(out);
    const std::vector<SqlRow> rows =
        result.Query("SELECT certainty, reasons, hex(body) FROM notes ORDER BY \"offset\"");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].values[0].bytes, "probable");
    EXPECT_EQ(rows[0].values[1].bytes, "control-characters");
    EXPECT_EQ(rows[1].values[0].bytes, "possible");
    EXPECT_EQ(rows[1].values[1].bytes, "header-rebuilt,control-characters");
    EXPECT_EQ(rows[1].values[2].bytes, Hex(std::string("before \0 after", 14)));

    // html: each row's certainty and reasons, and the rows counted by certainty.
    const std::string html = recover({"--format", "html"});
    EXPECT_TRUE(Contains(html,
                         "\"deleted\",null,null,\"complete\",\"possible\","
                         "\"header-rebuilt,control-characters\","))
        << html;
    EXPECT_TRUE(Contains(html, "<th>certain</th><th>probable</th><th>possible</th>")) << html;
}

// Recent searches, a table of one text column, with many of its rows deleted: a freed cell of a
// two-byte rowid also reads with its text one byte longer, and that other reading goes with the
// row.
TEST_F(Command, TheOtherReadingsOfARowAreInEveryFormat) {
    {
        DbBuilder db(dir.File("recent.db"), 4096);
        db.Exec("CREATE TABLE recent (term TEXT)");
        db.Exec("BEGIN");
        for (int i = 1; i <= 300; ++i) {
            db.Exec("INSERT INTO recent VALUES ('search " + std::to_string(i) + "')");
        }
        db.Exec("COMMIT");
        db.Delete("recent", "rowid > 150 AND rowid % 5 = 0");
    }
    auto recover = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"recover", "recent.db", "--quiet"});
        const CommandResult run = RunCommand(args, dir.path());
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    // jsonl: a list of readings, each a list of values as "values" gives them.
    const std::string jsonl = recover({"--format", "jsonl"});
    EXPECT_TRUE(Contains(jsonl,
                         "\"values\":[\"search 300\"],\"serial_types\":[33],"
                         "\"readings\":[[\"!search 300\"]]}"))
        << jsonl;
    // csv, sqlite: a column of that JSON.
    const std::string csv = recover({"--format", "csv"});
    EXPECT_TRUE(Contains(csv, ",reasons,also,readings,term\r\n")) << csv;
    EXPECT_TRUE(Contains(csv, ",\"[[\"\"!search 300\"\"]]\",search 300\r\n")) << csv;
    const std::string out = dir.File("out.db");
    recover({"--output", out});
    DbBuilder result(out);
    const std::vector<SqlRow> rows =
        result.Query("SELECT readings FROM recent WHERE term = 'search 300'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0].bytes, "[[\"!search 300\"]]");
}

TEST_F(Command, SqliteOutputHoldsEveryValueWithItsStorageClass) {
    MakeNotes(dir.File("notes.db"));
    const std::string out = dir.File("out.db");
    const CommandResult run = RunCommand({"recover", dir.File("notes.db"), "--output", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    DbBuilder result(out);
    const std::vector<SqlRow> rows = result.Query(
        "SELECT file, \"table\", rowid_status, region, page, offset, typeof(id), title, "
        "typeof(title), body, stars, typeof(stars), score, typeof(score), pic, typeof(pic) "
        "FROM notes");
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<SqlValue>& v = rows[0].values;
    EXPECT_EQ(v[0].bytes, dir.File("notes.db"));
    EXPECT_EQ(v[1].bytes, "notes");
    EXPECT_EQ(v[2].bytes, "none");
    EXPECT_EQ(v[3].bytes, "freeblock");
    EXPECT_EQ(v[4].integer, 2);
    EXPECT_EQ(v[5].integer, 8081);
    EXPECT_EQ(v[6].bytes, "null");
    EXPECT_EQ(v[7].bytes, "secret \"plan\"");
    EXPECT_EQ(v[8].bytes, "text");
    EXPECT_EQ(v[9].bytes, "meet at 9, \"north\" gate\nbring the map");
    EXPECT_EQ(v[10].integer, -70000);
    EXPECT_EQ(v[11].bytes, "integer");
    EXPECT_EQ(v[12].real, -0.125);
    EXPECT_EQ(v[13].bytes, "real");
    EXPECT_EQ(v[14].bytes, "\xca\xfe");
    EXPECT_EQ(v[15].bytes, "blob");

    // A second run into the same file is refused, unless --force.
    const CommandResult again = RunCommand({"recover", dir.File("notes.db"), "--output", out});
    EXPECT_EQ(again.status, 2);
    EXPECT_TRUE(Contains(again.err, "already exists")) << again.err;
    const CommandResult forced =
        RunCommand({"recover", dir.File("notes.db"), "--output", out, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
}

TEST_F(Command, TextOfUtf16DatabasesComesOutAsUtf8) {
    for (const char* encoding : {"UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        TempDir local;
        const std::string path = local.File("notes16.db");
        {
            DbBuilder db(path, 4096);
            db.Exec(std::string("PRAGMA encoding='") + encoding + "'");
            db.Exec(
                "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
                "INSERT INTO notes VALUES (1, 'kept', 'still here');"
                "INSERT INTO notes VALUES (2, 'Grüße aus Köln', '東京で会いましょう 🎉');"
                "INSERT INTO notes VALUES (3, 'kept too', 'also here');");
            db.Exec("DELETE FROM notes WHERE id = 2");
        }
        const CommandResult run = RunCommand({"recover", path, "--format", "jsonl", "-q"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Contains(run.out, "\"Grüße aus Köln\",\"東京で会いましょう 🎉\"")) << run.out;
    }
}

TEST_F(Command, TheTableFormatHasAHeadingAndAlignedColumns) {
    MakeNotes(dir.File("notes.db"));
    const CommandResult run =
        RunCommand({"recover", "notes.db", "--format", "table", "-q"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[1], "notes.db  notes  (generic)");
    EXPECT_EQ(lines[2].find("rowid  region     page  offset  image  parser   status   "
                            "older_version_of  same_as_live  certainty  reasons         id  title"),
              0u)
        << lines[2];
    EXPECT_EQ(lines[4].find("       freeblock     2    8081  main   generic  deleted  "
                            "                                probable   header-rebuilt      "
                            "secret \"plan\""),
              0u)
        << lines[4];
    // The line break inside the value is shown, not sent to the terminal.
    EXPECT_TRUE(Contains(lines[4], "gate\\nbring")) << lines[4];
    EXPECT_EQ(lines[5], "(1 row)");
}

TEST_F(Command, ADirectoryIsSearchedForDatabasesByTheirHeader) {
    const std::string root = dir.File("phone");
    std::filesystem::create_directories(root + "/Library/SMS");
    std::filesystem::create_directories(root + "/Media/empty");
    MakeNotes(root + "/Library/SMS/sms.db");
    MakeNotes(root + "/notes.sqlite-not-a-name-that-matters");
    {
        DbBuilder db(root + "/Library/calls.txt", 4096);
        CreateCallHistory(db, 60);
        db.Exec("DELETE FROM call WHERE ROWID % 10 = 3");
    }
    WriteFileBytes(root + "/Library/fake.db", "this only looks like a database by its name");
    WriteFileBytes(root + "/Media/photo.jpg", std::string(2000, '\xff'));
    symlink("Library/SMS/sms.db", (root + "/link.db").c_str());

    const CommandResult one = RunCommand({"recover", root, "--format", "jsonl", "--jobs", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::vector<std::string> lines = Lines(one.out);
    ASSERT_GT(lines.size(), 5u);
    // Byte order of the names, depth first: Library/SMS/sms.db, Library/calls.txt, then notes.
    EXPECT_TRUE(Contains(lines.front(), "\"file\":\"" + root + "/Library/SMS/sms.db\""));
    EXPECT_TRUE(
        Contains(lines.back(), "\"file\":\"" + root + "/notes.sqlite-not-a-name-that-matters\""));
    EXPECT_TRUE(Contains(one.out, "/Library/calls.txt\",\"table\":\"call\""));
    EXPECT_FALSE(Contains(one.out, "fake.db"));
    EXPECT_FALSE(Contains(one.out, "link.db"));
    EXPECT_TRUE(Contains(one.err, "3 databases")) << one.err;
    EXPECT_TRUE(Contains(one.err, "skipped 2 files not SQLite 3, 1 symbolic links not followed"))
        << one.err;

    // Any number of jobs gives the same output in the same order.
    const CommandResult four = RunCommand({"recover", root, "--format", "jsonl", "--jobs", "4"});
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.out, one.out);

    // --table picks a table in the databases that have it and passes over the others.
    const CommandResult calls = RunCommand({"recover", root, "--table", "CALL", "--format", "csv"});
    ASSERT_EQ(calls.status, 0) << calls.err;
    EXPECT_EQ(Lines(calls.out).size(), 7u);  // the header and the six deleted calls
    EXPECT_TRUE(Contains(calls.err, "skipped 2 databases without the named tables")) << calls.err;

    // csv into a directory: a file per database and table.
    const std::string csvDir = dir.File("csv");
    const CommandResult files =
        RunCommand({"recover", root, "--format", "csv", "--output", csvDir});
    ASSERT_EQ(files.status, 0) << files.err;
    EXPECT_TRUE(FileExists(csvDir + "/sms.db-notes.csv"));
    EXPECT_TRUE(FileExists(csvDir + "/calls.txt-call.csv"));
    EXPECT_TRUE(FileExists(csvDir + "/notes.sqlite-not-a-name-that-matters-notes.csv"));
    EXPECT_EQ(ReadFileBytes(csvDir + "/calls.txt-call.csv"), calls.out);

    // A file named *.csv holds one table.
    const std::string single = dir.File("calls.csv");
    const CommandResult oneFile =
        RunCommand({"recover", root + "/Library/calls.txt", "--output", single, "--table", "call"});
    ASSERT_EQ(oneFile.status, 0) << oneFile.err;
    EXPECT_EQ(ReadFileBytes(single), calls.out);
    EXPECT_EQ(RunCommand({"recover", root, "--output", dir.File("all.csv")}).status, 2);
}

TEST_F(Command, ErrorsNameThePathAndTheReasonAndSetTheStatus) {
    MakeNotes(dir.File("notes.db"));
    {
        DbBuilder db(dir.File("two.db"), 4096);
        db.Exec("CREATE TABLE a (x TEXT); CREATE TABLE b (y TEXT);");
    }
    WriteFileBytes(dir.File("notes.txt"), "not a database");
    WriteFileBytes(dir.File("stale.db-journal"), "left over");
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string hardLink = dir.File("hardlink.db");
    const std::string symbolicLink = dir.File("alias.db");
    ASSERT_EQ(link(dir.File("notes.db").c_str(), hardLink.c_str()), 0);
    ASSERT_EQ(symlink(dir.File("notes.db").c_str(), symbolicLink.c_str()), 0);
    const std::string missingJournal = dir.File("missing.db-journal");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string notes = dir.File("notes.db");
    const Case cases[] = {
        {{"recover", dir.File("missing.db")}, 1, dir.File("missing.db") + ": No such file"},
        {{"recover", dir.File("notes.txt")},
         1,
         dir.File("notes.txt") + ": not a SQLite 3 database"},
        {{"tables", dir.path()}, 1, dir.path() + ": is a directory"},
        {{"info", dir.File("notes.txt")}, 1, "not a SQLite 3 database"},
        {{"recover", notes, "--table", "outbox"}, 2, "no table named outbox in the schema"},
        {{"recover", dir.File("two.db"), "--format", "csv"}, 2, "name the table with --table"},
        {{"recover", notes, "--format", "sqlite"}, 2, "name it with --output"},
        {{"recover", notes, "--format", "xml"}, 2, "--format"},
        {{"recover"}, 2, "DATABASE is required"},
        {{"frobnicate"}, 2, ""},
        {{"recover", notes, "--output", notes}, 2, "it is the evidence file"},
        {{"recover", notes, "--output", notes + "-wal"}, 2, "journal or log of evidence"},
        {{"recover", notes, "--output", notes + "-journal", "--force"}, 2, "journal or log"},
        // The engine would take a journal standing there as the output's own and roll it in.
        {{"recover", notes, "--output", dir.File("stale.db")},
         2,
         "stale.db-journal stands beside it"},
        // The same names reached through another name of the evidence.
        {{"recover", notes, "--output", hardLink + "-wal"},
         2,
         "SQLite would take it as the wal file of " + hardLink + ": it is the evidence file"},
        {{"recover", notes, "--output", hardLink + "-journal", "--force"},
         2,
         "SQLite would take it as the journal file of " + hardLink},
        {{"recover", notes, "--output", symbolicLink + "-shm"},
         2,
         "SQLite would take it as the shm file of " + symbolicLink},
        // What is not a regular file is refused at once: a FIFO would block the open forever.
        {{"recover", fifo}, 1, fifo + ": is a FIFO (named pipe), not a regular file"},
        {{"recover", notes, "--wal", fifo},
         1,
         notes + ": the write-ahead log " + fifo + ": is a FIFO (named pipe), not a regular file"},
        {{"tables", notes, "--journal", fifo}, 1, "the rollback journal " + fifo + ": is a FIFO"},
        {{"recover", notes, "--key-file", fifo}, 2, fifo + ": is a FIFO (named pipe)"},
        // A log or journal named that cannot be read is an error, not a run without it.
        {{"recover", notes, "--wal", dir.path()},
         1,
         "the write-ahead log " + dir.path() + ": is a directory"},
        {{"info", notes, "--wal", "/dev/zero"},
         1,
         "the write-ahead log /dev/zero: is a device, not a regular file"},
        {{"recover", notes, "--journal", missingJournal},
         1,
         "the rollback journal " + missingJournal + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const CommandResult run = RunCommandWithin(c.args, std::chrono::seconds(60));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
        EXPECT_NE(run.err, "");
    }
    EXPECT_FALSE(FileExists(dir.File("missing.db")));
    EXPECT_FALSE(FileExists(notes + "-wal"));
    EXPECT_FALSE(FileExists(notes + "-journal"));
    EXPECT_FALSE(FileExists(hardLink + "-wal"));
    EXPECT_FALSE(FileExists(hardLink + "-journal"));
    EXPECT_FALSE(FileExists(symbolicLink + "-shm"));

    // A database that cannot be read does not stop the others; the status says it.
    const CommandResult mixed = RunCommand({"recover", dir.File("missing.db"), notes, "-q"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(Lines(mixed.out).size(), 1u);
    EXPECT_TRUE(Contains(mixed.err, "missing.db: No such file")) << mixed.err;

    // Standard output redirected into the evidence is refused before anything is written.
    const std::string before = ReadFileBytes(notes);
    const CommandResult into = RunCommandToFile({"recover", notes, "--format", "jsonl"}, notes);
    EXPECT_EQ(into.status, 2);
    EXPECT_TRUE(Contains(into.err, "standard output is redirected into the evidence")) << into.err;
    EXPECT_EQ(ReadFileBytes(notes), before);
}

// What could not be read of a database is said as "PATH: warning" by recover, tables and info,
// kept in the report's record of the run, and makes the status 1, while what could be read is
// still recovered.
TEST_F(Command, WhatCouldNotBeReadIsSaidAndTheStatusIsOne) {
    const std::string damagedSchema = dir.File("schema.db");
    MakeThreeTables(damagedSchema, &kSchemaDamages[0]);
    const std::string claims = dir.File("claims.db");
    MakeThreeTables(claims, nullptr);
    PatchField(claims, kPageCountField, 4, 0x80000000);
    const std::string garbage = dir.File("garbage.db");
    WriteHeaderAndGarbage(garbage, 32 * 1024);
    const std::string logged = dir.File("logged.db");
    {
        DbBuilder db(logged, 4096);
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        db.Exec("CREATE TABLE line (id INTEGER PRIMARY KEY, text TEXT)");
        db.Exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
            "INSERT INTO line (text) SELECT 'line ' || i || printf('%.60c', '*') FROM n;"
            "DELETE FROM line WHERE id % 3 = 0;");
    }

    struct Case {
        const char* what;
        std::string path;
        std::string warning;  // after "dbsalvage: PATH: "
        bool rows;            // rows are still recovered
        const char* tmpdir;   // TMPDIR for the run, or null for the test's own
    };
    const std::string missing = dir.File("no such directory");
    const Case cases[] = {
        {"a schema row the engine cannot read", damagedSchema,
         "the engine cannot read the schema whole (malformed database schema (notes)", true,
         nullptr},
        {"a header claiming 2^31 pages", claims,
         "the header gives 2147483648 pages, but the file holds", true, nullptr},
        {"a SQLite header followed by garbage", garbage, "the header's page size field (", false,
         nullptr},
        {"a TMPDIR that does not exist", logged,
         "the live view of the database with its write-ahead log was not made (", true,
         missing.c_str()},
    };
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tmpdir != nullptr) setenv("TMPDIR", c.tmpdir, 1);
        const CommandResult recover = RunCommand({"recover", c.path, "--format", "jsonl"});
        const CommandResult tables = RunCommand({"tables", c.path});
        const CommandResult info = RunCommand({"info", c.path, "--json"});
        const CommandResult report =
            RunCommand({"report", c.path, "--output", dir.File("case.html"), "--force", "-q"});
        if (before != nullptr) {
            setenv("TMPDIR", kept.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        const std::string line = "dbsalvage: " + c.path + ": " + c.warning;
        EXPECT_EQ(recover.status, 1) << recover.err;
        EXPECT_TRUE(Contains(recover.err, line)) << recover.err;
        EXPECT_EQ(!recover.out.empty(), c.rows) << recover.out;
        EXPECT_EQ(tables.status, 1) << tables.err;
        EXPECT_TRUE(Contains(tables.err, line)) << tables.err;
        EXPECT_EQ(info.status, 1) << info.err;
        EXPECT_TRUE(Contains(info.err, line)) << info.err;
        EXPECT_TRUE(Contains(info.out, ",\"warnings\":[\"" + c.warning.substr(0, 20))) << info.out;
        EXPECT_EQ(report.status, 1) << report.err;
        EXPECT_TRUE(Contains(ReadFileBytes(dir.File("case.html")),
                             "the header gives 2147483648 pages") == (c.path == claims));
    }
    // Where the schema can be read in part, the tables past the damaged row are listed.
    const CommandResult listed = RunCommand({"tables", damagedSchema});
    EXPECT_TRUE(Contains(listed.out, "calls\n") && Contains(listed.out, "contacts\n"))
        << listed.out;
    // The garbage gives no page size, so nothing can be searched: the scan says so.
    EXPECT_TRUE(
        Contains(RunCommand({"recover", garbage}).err, garbage + ": no page size is known"));
}

// The extended recovery, the command's default: rows of a dropped table come back under its own
// name, an overwritten version of a live row says so, and --faithful gives the host's rows.
TEST_F(Command, RowsOfDroppedTablesAndOlderVersionsAreMarked) {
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
        } else {
            EXPECT_TRUE(Contains(line, "\"older_version_of\":null,")) << line;
        }
        EXPECT_TRUE(Contains(line, "\"same_as_live\":null,")) << line;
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
    for (const std::string& line : Lines(faithful.out)) {
        EXPECT_TRUE(Contains(line, "\"status\":\"unchecked\"")) << line;
    }
}

TEST_F(Command, HelpAndVersion) {
    const CommandResult version = RunCommand({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("dbsalvage ", 0), 0u) << version.out;
    for (const char* command : {"recover", "tables", "info"}) {
        const CommandResult help = RunCommand({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_TRUE(Contains(help.out, "DATABASE")) << help.out;
    }
    EXPECT_TRUE(Contains(RunCommand({"recover", "--help"}).out, "--no-freelist"));
}

TEST_F(Command, TablesAndInfoDescribeTheDatabase) {
    const std::string path = dir.File("sms.db");
    {
        DbBuilder db(path, 1024);
        db.Exec(kMessageSchema);
        InsertMessages(db, 1, 60);
        db.Exec("DELETE FROM message WHERE ROWID > 20");
        db.Exec("CREATE VIRTUAL TABLE search USING fts5(body)");
    }
    WriteFileBytes(path + "-wal", std::string(4152, '\0'));
    const CommandResult tables = RunCommand({"tables", path, "--json"});
    ASSERT_EQ(tables.status, 0) << tables.err;
    const std::vector<std::string> lines = Lines(tables.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(
        lines[0].rfind("{\"name\":\"message\",\"kind\":\"table\",\"root_page\":2,\"pages\":", 0),
        0u)
        << lines[0];
    EXPECT_TRUE(Contains(lines[0],
                         "\"parser\":\"message\",\"freeblock_parser\":"
                         "\"CSMSFreeBlockPagesParser\",\"freelist_parser\":"
                         "\"CSMSFreePagesParser\""));
    EXPECT_TRUE(Contains(lines[0], "{\"name\":\"ROWID\",\"type\":\"INTEGER\",\"primary_key\":1}"));
    EXPECT_TRUE(Contains(tables.out, "{\"name\":\"search\",\"kind\":\"virtual\",\"root_page\":0"));
    const CommandResult text = RunCommand({"tables", path});
    EXPECT_TRUE(Contains(text.out, "parsers      CSMSFreeBlockPagesParser, CSMSFreePagesParser"))
        << text.out;

    const CommandResult info = RunCommand({"info", path});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Contains(info.out, "page size        1024\n")) << info.out;
    EXPECT_TRUE(Contains(info.out, "text encoding    UTF-8\n"));
    EXPECT_TRUE(Contains(info.out, "journal mode     rollback\n"));
    EXPECT_TRUE(Contains(info.out, "-wal file        present, 4152 bytes\n"));
    EXPECT_TRUE(Contains(info.out, "-journal file    none\n"));
    EXPECT_TRUE(Contains(info.out, "freelist         "));
    const CommandResult json = RunCommand({"info", path, "--json"});
    EXPECT_TRUE(Contains(json.out, "\"page_size\":1024,\"text_encoding\":\"UTF-8\"")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"wal\":4152,\"journal\":null,")) << json.out;
}

TEST_F(Command, FileNamesThatAreNotUtf8StillWork) {
    const std::string path = dir.File("caf\xe9-\xff.db");
    MakeNotes(path);
    const CommandResult run = RunCommand({"recover", path, "--format", "jsonl", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    // In JSON each byte that is not UTF-8 travels as U+DC80 + byte, as surrogateescape has it.
    EXPECT_TRUE(Contains(run.out, "caf\\udce9-\\udcff.db\"")) << run.out;
    const CommandResult csv = RunCommand({"recover", path, "--format", "csv", "-q"});
    EXPECT_TRUE(Contains(csv.out, "\ncaf") || Contains(csv.out, path)) << csv.out;
}

// Every file of the evidence keeps its bytes and its times through every command.
TEST_F(Command, TheEvidenceIsLeftExactlyAsItWasFound) {
    const std::string path = dir.File("sms.db");
    MakeNotes(path);
    WriteFileBytes(path + "-wal", std::string(8192, 'w'));
    WriteFileBytes(path + "-journal", std::string(4096, 'j'));
    // The bytes first: reading them is the test's own access, which the times then overwrite.
    struct Snapshot {
        std::string bytes;
        FileTimes times;
    };
    std::vector<Snapshot> before;
    for (const std::string& file : {path, path + "-wal", path + "-journal"}) {
        std::string bytes = ReadFileBytes(file);
        before.push_back({std::move(bytes), SetTimesLongAgo(file)});
    }

    for (const char* format : {"jsonl", "csv", "table"}) {
        EXPECT_EQ(RunCommand({"recover", path, "--format", format, "-q"}).status, 0) << format;
    }
    EXPECT_EQ(RunCommand({"recover", dir.path(), "--output", dir.File("out.db"), "-q"}).status, 0);
    EXPECT_EQ(RunCommand({"tables", path}).status, 0);
    const CommandResult info = RunCommand({"info", path, "--json"});
    EXPECT_EQ(info.status, 0);
    EXPECT_TRUE(Contains(info.out, "\"atime_kept\":true,")) << info.out;
    // The report reads every evidence file once more, for its digest.
    EXPECT_EQ(RunCommand({"report", path, "--output", dir.File("case.html"), "-q"}).status, 0);

    std::size_t i = 0;
    for (const std::string& file : {path, path + "-wal", path + "-journal"}) {
        SCOPED_TRACE(file);
        const FileTimes times = TimesOf(file);
        EXPECT_EQ(times, before[i].times) << Describe(times) << " / " << Describe(before[i].times);
        EXPECT_EQ(ReadFileBytes(file), before[i].bytes);
        ++i;
    }
    EXPECT_FALSE(FileExists(path + "-shm"));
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

std::string Sha256Sum(const std::string& path) {
    std::FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    char digest[65] = {};
    if (pipe == nullptr || std::fread(digest, 1, 64, pipe) != 64) digest[0] = '\0';
    if (pipe != nullptr) ::pclose(pipe);
    return digest;
}

TEST_F(Command, AnHtmlReportNamesTheEvidenceAndHoldsEveryRow) {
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
                         "\"btree\",\"deleted\",null,null,\"complete\",\"probable\","
                         "\"header-rebuilt\",\"\",\"\","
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

TEST_F(Command, RowsOnlyTheLogHoldsNameTheirFrameAndItsState) {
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

TEST_F(Command, CtrlCKeepsEveryRowFoundSoFarAndEndsOnAWholeLine) {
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
    // What was written is the start of the full output, line for line.
    EXPECT_EQ(full.out.compare(0, run.out.size(), run.out), 0);
    EXPECT_TRUE(Contains(run.err, "interrupted")) << run.err;
}

TEST_F(Command, CtrlCEndsAnHtmlReportAsAWholeDocumentThatSaysSo) {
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

TEST_F(Command, CtrlCCommitsTheRowsOfASqliteOutput) {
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

}  // namespace
