// The command's own conventions end to end: each subcommand's help, the version anywhere, the
// short options, a reader that stops reading, an unknown table answered with the tables there
// are, and what `tables` and `info` say of a database: how recover searches each table, its
// auto-vacuum mode, its free space and the live rows of each table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/CommandFixtures.h"
#include "tests/support/Command.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace {

// Runs the dbsalvage command with real arguments and checks what comes back: the exit status,
// standard output and standard error. GoogleTest builds a fresh fixture for each test, so files
// made in its directory never meet those of another test. A test that needs a database builds it
// in an inner scope or a helper, so the builder is gone before the command opens the file.
// Expected texts are matched literally, so a change of wording or spacing in the command's output
// has to be made here too.
class CommandLine : public ::testing::Test {
protected:
    TempDir dir;
};

constexpr char kDecryption[] = "Decryption (databases in SQLCipher's format):";

TEST_F(CommandLine, EachSubcommandHasItsOwnHelpWithTheKeyOptionsApart) {
    struct Case {
        const char* command;
        const char* says;  // what its help says first
        bool formats;      // it takes --format
    };
    // Only recover's help may mention --format. For the other three the flag is false, and the
    // comparison below then demands that the option is absent.
    const Case cases[] = {
        {"recover", "Recover the deleted rows of each database", true},
        {"report", "Write one html report of the recovery", false},
        {"tables", "List the tables of a database and how recover searches", false},
        {"info", "Show what a database file holds", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const CommandResult help = RunCommand({c.command, "--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        // rfind with position 0 can match only at the very start, so this is a prefix test: the
        // description has to open the help.
        EXPECT_EQ(help.out.rfind(c.says, 0), 0u) << help.out;
        EXPECT_TRUE(Contains(help.out, std::string("dbsalvage ") + c.command)) << help.out;
        EXPECT_EQ(Contains(help.out, "--format"), c.formats) << help.out;
        // The key and cipher options stand under their own heading, after the others.
        const std::size_t heading = help.out.find(kDecryption);
        // The checks below compare positions with this one, so without the heading they would mean
        // nothing and the test stops.
        ASSERT_NE(heading, std::string::npos) << help.out;
        for (const char* option : {"--key", "--raw-key", "--cipher-salt", "--ignore-hmac"}) {
            EXPECT_GT(help.out.find(std::string("  ") + option), heading) << option;
        }
        // find gives npos, the largest value, for a missing text, so this fails both when --wal
        // stands under the heading and when it is not listed at all.
        EXPECT_LT(help.out.find("--wal"), heading);
    }
}

TEST_F(CommandLine, TheVersionIsAnsweredWhereverItIsAsked) {
    const std::string version = RunCommand({"--version"}).out;
    EXPECT_EQ(version.rfind("dbsalvage ", 0), 0u) << version;
    EXPECT_EQ(Lines(version).size(), 1u) << version;
    // The first list spells out its type because the loop deduces the element type from it; the
    // bare braces after it then convert. No missing.db is created, so the version has to be
    // answered without the file.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"recover", "--version"},
                                                 {"report", "missing.db", "--version"},
                                                 {"info", "--version"}}) {
        const CommandResult run = RunCommand(args);
        EXPECT_EQ(run.status, 0) << args.front();
        EXPECT_EQ(run.out, version) << args.front();
    }
}

TEST_F(CommandLine, ShortOptionsAreTheLongOnes) {
    MakeNotes(dir.File("notes.db"));
    // The command runs inside the temporary directory, so the bare names notes.db and a.csv
    // resolve there.
    const CommandResult shortly = RunCommand(
        {"recover", "notes.db", "-t", "notes", "-f", "csv", "-j", "1", "-q", "-o", "a.csv"},
        dir.path());
    // The second run writes to another name because an output that already exists is refused
    // unless --force is given.
    const CommandResult longly = RunCommand({"recover", "notes.db", "--table", "notes", "--format",
                                             "csv", "--jobs", "1", "--quiet", "--output", "b.csv"},
                                            dir.path());
    ASSERT_EQ(shortly.status, 0) << shortly.err;
    ASSERT_EQ(longly.status, 0) << longly.err;
    EXPECT_EQ(shortly.err, "");  // -q
    EXPECT_EQ(ReadFileBytes(dir.File("a.csv")), ReadFileBytes(dir.File("b.csv")));
    // Two outputs without rows would be equal too; the deleted row's text shows that something was
    // recovered.
    EXPECT_TRUE(Contains(ReadFileBytes(dir.File("a.csv")), "secret")) << dir.path();
}

// As a command in a pipe whose next command has read what it wanted (`| head`), the run ends
// quietly, with status 0, as ripgrep's does.
TEST_F(CommandLine, AReaderThatStopsEndsTheRunQuietly) {
    const std::string path = dir.File("inbox.db");
    {
        DbBuilder db(path, 512);
        db.Exec(kInboxSchema);
        InsertInboxRows(db, 1, 20000);
        // Deleting the even ids leaves 10000 rows to recover, so there is far more output than the
        // 4096 bytes read below.
        db.Exec("DELETE FROM inbox WHERE id % 2 = 0");
    }
    for (const char* format : {"jsonl", "csv", "table"}) {
        SCOPED_TRACE(format);
        // The faithful scan delivers rows while it still searches, so output starts before the
        // scan is done.
        RunningCommand command({"recover", path, "--format", format, "--faithful"});
        // Waiting for some output first makes sure the command is already writing when its reader
        // goes away.
        command.ReadAtLeast(4096);
        command.CloseOutput();
        const CommandResult run = command.Finish();
        EXPECT_EQ(run.status, 0) << run.err;
        // No -q is given here, so the silence has to come from the way the run ends.
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(CommandLine, AnUnknownTableIsAnsweredWithTheTablesThereAre) {
    {
        // The name with a space is there to be quoted in the answer. The expected list follows the
        // order of creation; sorted by name, notes would come before "odd name".
        DbBuilder db(dir.File("app.db"), 4096);
        db.Exec(
            "CREATE TABLE calls (id INTEGER PRIMARY KEY, number TEXT);"
            "CREATE TABLE \"odd name\" (x TEXT);"
            "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);");
    }
    const CommandResult named = RunCommand({"recover", dir.File("app.db"), "-t", "messages"});
    EXPECT_EQ(named.status, 2);
    EXPECT_TRUE(Contains(named.err, dir.File("app.db") +
                                        ": no table named messages in the schema; its tables: "
                                        "calls, \"odd name\" and notes\n"))
        << named.err;
    // Given a directory instead of a file, the message speaks of all the databases found and names
    // no path.
    const CommandResult searched = RunCommand({"recover", dir.path(), "-t", "messages"});
    EXPECT_EQ(searched.status, 2);
    EXPECT_TRUE(Contains(searched.err,
                         "no table named messages in any database; their tables: calls, "
                         "\"odd name\" and notes\n"))
        << searched.err;
}

TEST_F(CommandLine, TablesSayHowRecoverSearchesEachTableWithoutClassNames) {
    const std::string path = dir.File("sms.db");
    {
        DbBuilder db(path, 1024);
        db.Exec(kMessageSchema);
        InsertMessages(db, 1, 60);
        // Of the 60 messages, rowids 21 to 60 go, which leaves the 20 live rows expected below.
        db.Exec("DELETE FROM message WHERE ROWID > 20");
        // SQLite's affinity rules decide how these columns are read: a type containing CHAR gives
        // TEXT, and a column with no type gives BLOB.
        db.Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body VARCHAR(40), extra)");
        db.Exec("CREATE VIRTUAL TABLE search USING fts5(body)");
    }
    const CommandResult json = RunCommand({"tables", path, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> lines = Lines(json.out);
    // A lower bound, because fts5 creates shadow tables of its own beside the three made here.
    ASSERT_GE(lines.size(), 3u);
    // Page 1 holds the schema, so the first table created has its root on page 2. The prefix stops
    // before the page count, which is left open.
    EXPECT_EQ(
        lines[0].rfind("{\"name\":\"message\",\"kind\":\"table\",\"root_page\":2,\"pages\":", 0),
        0u)
        << lines[0];
    EXPECT_TRUE(
        Contains(lines[0], ",\"live_rows\":20,\"parser\":\"message\",\"profile\":\"message\","))
        << lines[0];
    EXPECT_TRUE(Contains(lines[0],
                         "{\"name\":\"ROWID\",\"type\":\"INTEGER\",\"affinity\":\"INTEGER\","
                         "\"primary_key\":1}"));
    EXPECT_TRUE(Contains(lines[1], "\"profile\":null,")) << lines[1];
    // A virtual table has no b-tree of its own, and SQLite's schema records root page 0 for it.
    EXPECT_TRUE(Contains(json.out, "{\"name\":\"search\",\"kind\":\"virtual\",\"root_page\":0"));

    const CommandResult text = RunCommand({"tables", path});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* said :
         {"message\n  root page    2\n", "\n  live rows    20\n",
          "  recovered by the extended recovery: the free space of its pages, the freed and "
          "orphaned pages, the log and the journal, each record read by the columns below; and "
          "the message profile's search for its records' signature\n",
          "  columns     id INTEGER (primary key), body VARCHAR(40) (read as TEXT), extra (read "
          "as BLOB)\n",
          "  --faithful   decodes id INT, body TEXT\n",
          "  recovered by not searched unless named with --table (virtual)\n"}) {
        EXPECT_TRUE(Contains(text.out, said)) << said << "\n" << text.out;
    }
    // The match is case-sensitive: the JSON key "parser" is allowed, while a name containing
    // "Parser" is not.
    for (const std::string& out : {text.out, json.out}) {
        EXPECT_FALSE(Contains(out, "Parser")) << out;
    }
}

// The free space info gives is what the engine's own dbstat counts unused in the b-tree pages,
// and the freelist and orphan pages beside it.
TEST_F(CommandLine, InfoGivesAutoVacuumFreeSpaceAndLiveRows) {
    struct Case {
        const char* mode;  // PRAGMA auto_vacuum
        const char* said;  // as info says it
    };
    for (const Case& c :
         {Case{"NONE", "none"}, Case{"FULL", "full"}, Case{"INCREMENTAL", "incremental"}}) {
        SCOPED_TRACE(c.mode);
        const std::string path = dir.File(std::string(c.mode) + ".db");
        // Declared outside the scope because it is queried while the database is open and compared
        // after the builder is gone.
        std::int64_t unused = 0;
        {
            DbBuilder db(path, 1024);
            // This has to come before the first CREATE TABLE: once tables exist, SQLite does not
            // switch between none and the other modes without a VACUUM.
            db.Exec(std::string("PRAGMA auto_vacuum=") + c.mode);
            db.Exec(kInboxSchema);
            db.Exec("CREATE TABLE empty (x TEXT)");
            InsertInboxRows(db, 1, 400);
            // Of ids 1 to 400, those above 300 go, and so do the 100 multiples of 3 up to 300,
            // which leaves 200 live rows.
            db.Exec("DELETE FROM inbox WHERE id % 3 = 0 OR id > 300");
            // dbstat gives a row for each page. Overflow pages are left out because the three byte
            // counts compared with this sum cover b-tree pages only.
            unused = db.Query("SELECT sum(unused) FROM dbstat WHERE pagetype != 'overflow'")[0]
                         .values[0]
                         .integer;
        }
        const CommandResult json = RunCommand({"info", path, "--json"});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(Contains(json.out, std::string("\"auto_vacuum\":\"") + c.said + "\""));
        EXPECT_TRUE(Contains(json.out, "\"live_rows\":{\"inbox\":200,\"empty\":0}")) << json.out;
        const std::size_t at = json.out.find("\"free_space\":{");
        ASSERT_NE(at, std::string::npos) << json.out;
        // Searches from the free_space object onwards, so an equal key earlier in the output is
        // not picked up. The 3 covers the two quotes and the colon: for gap_bytes the number
        // starts 9 + 3 = 12 characters after the match. stoll stops at the first character that is
        // not a digit.
        const auto number = [&](const std::string& key) {
            const std::size_t from = json.out.find("\"" + key + "\":", at) + key.size() + 3;
            return std::stoll(json.out.substr(from));
        };
        // A b-tree page's unused bytes are its freeblocks, the gap between the cell pointers and
        // the cell content, and the fragments too small to be freeblocks.
        EXPECT_EQ(number("freeblock_bytes") + number("gap_bytes") + number("fragment_bytes"),
                  unused);
        // Freelist and orphan pages count as free in full, at this database's page size of 1024:
        // three of them would add 3072 bytes.
        EXPECT_EQ(number("free_bytes"),
                  unused + (number("freelist_pages") + number("orphan_pages")) * 1024);
        const CommandResult text = RunCommand({"info", path});
        EXPECT_TRUE(Contains(text.out, std::string("auto-vacuum      ") + c.said)) << text.out;
        EXPECT_TRUE(Contains(text.out, "live rows        inbox  200\n                 empty  0\n"))
            << text.out;
        // The text form has to give the same total as the JSON, which ties the two outputs
        // together.
        EXPECT_TRUE(Contains(
            text.out, "free space       " + std::to_string(number("free_bytes")) + " bytes: "))
            << text.out;
    }
}

}  // namespace
