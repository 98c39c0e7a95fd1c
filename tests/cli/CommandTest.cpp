// The dbsalvage command end to end, run as a user runs it, on databases the engine makes at test
// time: how each output format gives the rows, their values and their provenance.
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

// Runs the recover command on small SQLite databases and compares its standard output, standard
// error and exit status with the expected text. A test builds its database in the fixture's
// temporary directory, passes the arguments to RunCommand and then checks what came back. Where
// the output is itself a database, the test opens it through DbBuilder and queries it. Databases
// built inline are closed by an inner scope before the command reads them. The expected offsets,
// certainties and reasons follow from how SQLite lays out and frees cells, so a change to the rows
// of a fixture changes them too.
class Command : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture object for each test, so tests can reuse names such as
    // notes.db and out.db without meeting each other's files.
    TempDir dir;
};

TEST_F(Command, JsonlAndCsvOfADeletedRow) {
    MakeNotes(dir.File("notes.db"));
    // The database is named relative to the directory given as the second argument, so the output
    // holds plain "notes.db" and can be compared whole, whatever the temporary directory is
    // called.
    const CommandResult jsonl =
        RunCommand({"recover", "notes.db", "--format", "jsonl"}, dir.path());
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    const std::vector<std::string> lines = Lines(jsonl.out);
    ASSERT_EQ(lines.size(), 4u) << jsonl.out;
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // line is left unchecked, here and for the database and end lines below.
    EXPECT_EQ(lines[0].rfind("{\"kind\":\"run\",\"tool\":\"dbsalvage\",", 0), 0u) << lines[0];
    EXPECT_EQ(lines[2].rfind("{\"kind\":\"database\",\"file\":\"notes.db\",", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("{\"kind\":\"end\",\"finished\":true,\"outcome\":\"ended\",", 0), 0u)
        << lines[3];
    // SQLite puts a four-byte freeblock header over the start of a freed cell. Here that covers
    // the payload length, rowid, record header length and first serial type, so the rowid is null
    // and column 0 is listed as rebuilt. The surviving serial types give the lengths: 39 is text
    // of (39-13)/2 = 13 bytes, 87 is text of 37, 3 a three-byte integer, 7 a real and 16 a blob of
    // (16-12)/2 = 2 bytes. Offset 8081 counts from the start of the file, which is 3985 within the
    // second 4096-byte page.
    EXPECT_EQ(lines[1],
              "{\"kind\":\"row\",\"file\":\"notes.db\",\"table\":\"notes\",\"rowid\":null,\"rowid_"
              "status\":\"none\","
              "\"region\":\"freeblock\",\"page\":2,\"offset\":8081,\"parser\":\"generic\","
              "\"header\":\"rebuilt\",\"attribution\":\"btree\",\"status\":\"deleted\","
              "\"older_version_of\":null,\"same_as_live\":null,"
              "\"completeness\":\"complete\",\"certainty\":\"probable\","
              "\"reasons\":[\"header-rebuilt\"],\"image\":\"main\",\"frame\":null,"
              "\"state\":null,\"transaction\":null,\"also\":[],\"candidates\":[],"
              "\"index_of\":null,\"row_found\":null,\"index_entries_found\":false,"
              "\"columns\":[\"id\",\"title\",\"body\",\"stars\",\"score\",\"pic\"],"
              "\"values\":[null,\"secret \\\"plan\\\"\",\"meet at 9, \\\"north\\\" gate\\nbring "
              "the map\",-70000,-0.125,{\"blob\":\"cafe\"}],"
              "\"row\":{\"id\":null,\"title\":\"secret \\\"plan\\\"\",\"body\":\"meet at 9, "
              "\\\"north\\\" gate\\nbring the map\",\"stars\":-70000,\"score\":-0.125,"
              "\"pic\":{\"blob\":\"cafe\"}},\"times\":{},"
              "\"serial_types\":[0,39,87,3,7,16],\"lost\":[],\"rebuilt\":[0],\"partial\":[],"
              "\"readings\":[]}");
    // The expected text borrows its tail from the actual output, since what follows " in " differs
    // between runs. Only the counts before it, with their singular nouns, are really compared.
    EXPECT_EQ(jsonl.err, "dbsalvage: 1 database, 1 table, 1 row in " +
                             jsonl.err.substr(jsonl.err.find(" in ") + 4));

    const CommandResult csv = RunCommand({"recover", "notes.db", "--format", "csv"}, dir.path());
    ASSERT_EQ(csv.status, 0) << csv.err;
    // Records end in CRLF, while the line break inside the body stays a bare LF within its quotes.
    // Quotes in a value are doubled, a null becomes an empty field and the blob is written as hex.
    EXPECT_EQ(
        csv.out,
        "_dbs_file,_dbs_table,_dbs_rowid,_dbs_rowid_status,_dbs_region,_dbs_page,_dbs_offset,"
        "_dbs_image,_dbs_parser,_dbs_header,_dbs_attribution,_dbs_status,_dbs_older_version_of,"
        "_dbs_same_as_live,_dbs_completeness,_dbs_certainty,_dbs_reasons,_dbs_also,_dbs_candidates,"
        "_dbs_readings,"
        "id,title,body,stars,score,pic\r\n"
        "notes.db,notes,,none,freeblock,2,8081,main,generic,rebuilt,btree,deleted,,,complete,"
        "probable,header-rebuilt,,,,,"
        "\"secret \"\"plan\"\"\",\"meet at 9, \"\"north\"\" gate\nbring the map\","
        "-70000,-0.125,cafe\r\n");

    // --raw: each value's bytes as they stood in the page.
    const CommandResult raw =
        RunCommand({"recover", "notes.db", "--format", "csv", "--raw", "--quiet"}, dir.path());
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(Contains(raw.out, ",7365637265742022706c616e22,")) << raw.out;
    // The integer is the three-byte big-endian two's complement that serial type 3 stores: 2^24 -
    // 70000 = 16707216 = 0xfeee90. The real is the eight-byte IEEE 754 form of -0.125.
    EXPECT_TRUE(Contains(raw.out, ",feee90,bfc0000000000000,cafe\r\n")) << raw.out;
    EXPECT_EQ(raw.err, "");  // --quiet: no summary
}

// The part of the summary shared by the cases below; the count and its noun come before it, from
// Case::heldBack.
constexpr char kHeldBack[] = "below the certainty shown; --certainty possible shows them";

TEST_F(Command, CertaintyDecidesWhatIsShownAndTheSummaryCountsTheRest) {
    MakeControlNotes(dir.File("notes.db"));
    struct Case {
        std::vector<std::string> options;
        bool escape;           // the ESC note is shown
        bool nul;              // the NUL note is shown
        const char* heldBack;  // the summary's line, or null
    };
    // The ESC note is probable and the NUL note only possible. The default therefore behaves like
    // "probable" and holds back one row, "certain" holds back both, and "possible" holds back
    // none, so its summary must lack the line altogether.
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
        // Names the failing case by its last argument; for the case without options that is
        // "jsonl".
        SCOPED_TRACE(args.back());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Contains(run.out, "\"bold \\u001b[1m on ."), c.escape) << run.out;
        EXPECT_EQ(Contains(run.out, "\"before \\u0000 after\""), c.nul) << run.out;
        // Ties the number of row lines to the two flags, so an unexpected third row fails even
        // though both text checks pass.
        EXPECT_EQ(RowLines(run.out).size(), (c.escape ? 1u : 0u) + (c.nul ? 1u : 0u));
        if (c.heldBack != nullptr) {
            // The count is matched together with the fixed text, so "1 row" and "2 rows" also
            // check the singular and the plural.
            EXPECT_TRUE(Contains(run.err, std::string(c.heldBack) + " " + kHeldBack)) << run.err;
        } else {
            EXPECT_FALSE(Contains(run.err, kHeldBack)) << run.err;
        }
    }
    // The faithful scan shows the host's rows as they are: no certainty to choose.
    const CommandResult faithful =
        RunCommand({"recover", "notes.db", "--faithful", "--certainty", "possible"}, dir.path());
    // Status 2 marks a command line that is refused, both for this pair of options and for the
    // unknown level below.
    EXPECT_EQ(faithful.status, 2) << faithful.err;
    const CommandResult wrong =
        RunCommand({"recover", "notes.db", "--certainty", "sure"}, dir.path());
    EXPECT_EQ(wrong.status, 2) << wrong.err;
    const CommandResult help = RunCommand({"recover", "--help"}, dir.path());
    // The trailing space, with the line break and indent added below, makes each level match as an
    // entry of its own in the help and not as a word inside a sentence.
    for (const char* level : {"certain ", "probable ", "possible "}) {
        EXPECT_TRUE(Contains(help.out, "\n  " + std::string(level))) << level << help.out;
    }
}

TEST_F(Command, EveryFormatShowsTheCertaintyAndItsReasons) {
    MakeControlNotes(dir.File("notes.db"));
    const std::vector<std::string> every = {"--certainty", "possible", "--quiet"};
    // Puts the subcommand and database in front of the format options and the shared options after
    // them. The status is checked with EXPECT because ASSERT returns without a value, which a
    // lambda returning a string cannot do; after a failure the test goes on with the output it
    // got.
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
    EXPECT_TRUE(Contains(csv,
                         ",_dbs_status,_dbs_older_version_of,_dbs_same_as_live,_dbs_completeness,"
                         "_dbs_certainty,_dbs_reasons,_dbs_also,"))
        << csv;
    // The list of reasons is quoted because it holds a comma itself; with a single reason, as in
    // the first test, the field stands bare.
    EXPECT_TRUE(
        Contains(csv, ",deleted,,,complete,possible,\"header-rebuilt,control-characters\",,"))
        << csv;
    // The explicit length is needed because a string built from a plain literal would end at the
    // NUL, and the search would then pass on ",before " alone.
    EXPECT_TRUE(Contains(csv, std::string(",before \0 after\r\n", 16))) << csv;
    EXPECT_TRUE(Contains(csv, ",bold \x1b[1m on .")) << csv;

    // table: the same two columns; control characters shown as escapes.
    const std::string table = recover({"--format", "table"});
    EXPECT_TRUE(Contains(table, "  _dbs_certainty  _dbs_reasons  ")) << table;
    EXPECT_TRUE(Contains(table, "  possible        header-rebuilt,control-characters  ")) << table;
    EXPECT_TRUE(Contains(table, "before \\0 after")) << table;
    EXPECT_TRUE(Contains(table, "bold \\x1b[1m on")) << table;
    // Looks for the raw ESC byte anywhere in the table, so it also covers headings and other
    // columns, not just the escaped value found above.
    EXPECT_FALSE(Contains(table, "\x1b")) << table;

    // sqlite: two text columns; the text stored whole.
    const std::string out = dir.File("out.db");
    recover({"--output", out});
    DbBuilder result(out);
    // The order by offset fixes which row comes first, as SQL promises none without it. hex()
    // shows the whole stored body, including what follows the NUL.
    const std::vector<SqlRow> rows = result.Query(
        "SELECT _dbs_certainty, _dbs_reasons, hex(body) FROM notes ORDER BY _dbs_offset");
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
        // The block ends the builder's life, and with it the connection, before the command opens
        // the file.
        DbBuilder db(dir.File("recent.db"), 4096);
        db.Exec("CREATE TABLE recent (term TEXT)");
        // One transaction around the 300 inserts avoids a commit for each.
        db.Exec("BEGIN");
        for (int i = 1; i <= 300; ++i) {
            db.Exec("INSERT INTO recent VALUES ('search " + std::to_string(i) + "')");
        }
        db.Exec("COMMIT");
        // Deletes the 30 rows 155, 160, ... 300. Rowids above 127 take two bytes, which the second
        // reading depends on. Taking one row in five leaves live cells between the freed ones, so
        // neighbouring freeblocks do not merge and each keeps its own start.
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
    // The freeblock header covers the payload length, the two-byte rowid and the record header
    // length, so serial type 33 survives: text of (33-13)/2 = 10 bytes, "search 300". Were the
    // rowid one byte, the header would have covered the serial type as well, and the byte 33,
    // which is '!' in ASCII, would begin an eleven-byte text. Hence the reading "!search 300", and
    // an empty "rebuilt" for the chosen one.
    EXPECT_TRUE(Contains(jsonl,
                         "\"values\":[\"search 300\"],\"row\":{\"term\":\"search 300\"},"
                         "\"times\":{},\"serial_types\":[33],\"lost\":[],\"rebuilt\":[],"
                         "\"partial\":[],\"readings\":[[\"!search 300\"]]}"))
        << jsonl;
    // csv, sqlite: a column of that JSON.
    const std::string csv = recover({"--format", "csv"});
    EXPECT_TRUE(Contains(csv, ",_dbs_reasons,_dbs_also,_dbs_candidates,_dbs_readings,term\r\n"))
        << csv;
    // CSV quoting doubles the quotes of the JSON; the sqlite column below holds the same JSON as
    // it is.
    EXPECT_TRUE(Contains(csv, ",\"[[\"\"!search 300\"\"]]\",search 300\r\n")) << csv;
    const std::string out = dir.File("out.db");
    recover({"--output", out});
    DbBuilder result(out);
    const std::vector<SqlRow> rows =
        result.Query("SELECT _dbs_readings FROM recent WHERE term = 'search 300'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0].bytes, "[[\"!search 300\"]]");
}

TEST_F(Command, SqliteOutputHoldsEveryValueWithItsStorageClass) {
    MakeNotes(dir.File("notes.db"));
    const std::string out = dir.File("out.db");
    // The database is given by its full path here, and _dbs_file repeats the path as given.
    const CommandResult run = RunCommand({"recover", dir.File("notes.db"), "--output", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    DbBuilder result(out);
    // typeof() reports the storage class SQLite kept, so a number written as text would fail here
    // even though it prints the same.
    const std::vector<SqlRow> rows = result.Query(
        "SELECT _dbs_file, _dbs_table, _dbs_rowid_status, _dbs_region, _dbs_page, _dbs_offset, "
        "typeof(id), title, "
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
    // Exact comparison is sound because -0.125 is a power of two and has an exact binary form.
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
        // A directory for each encoding, so the second pass does not open the database of the
        // first, whose encoding is already fixed.
        TempDir local;
        const std::string path = local.File("notes16.db");
        {
            DbBuilder db(path, 4096);
            // SQLite takes the encoding only before the database has content, so this must precede
            // CREATE TABLE. The literals below are UTF-8 and the engine converts them as it stores
            // them.
            db.Exec(std::string("PRAGMA encoding='") + encoding + "'");
            db.Exec(
                "CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT);"
                "INSERT INTO notes VALUES (1, 'kept', 'still here');"
                "INSERT INTO notes VALUES (2, 'Grüße aus Köln', '東京で会いましょう 🎉');"
                "INSERT INTO notes VALUES (3, 'kept too', 'also here');");
            // The deleted row stood between two that stay, so its page remains in use by the
            // table.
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
    // The second line is the table's heading, the third its column names, the fifth the row and
    // the last the count.
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[1], "notes.db  notes  (generic)");
    EXPECT_EQ(lines[2].find("_dbs_rowid  _dbs_status  _dbs_certainty  _dbs_reasons    "
                            "_dbs_older_version_of  _dbs_same_as_live  _dbs_region  _dbs_page  "
                            "_dbs_offset  _dbs_image  _dbs_parser  id  "
                            "title"),
              0u)
        << lines[2];
    // Columns are as wide as their names, with two spaces between them. The null rowid leaves 10 +
    // 2 = 12 spaces, and the two empty columns after the reasons leave 21 + 2 + 17 + 2 = 42. Page
    // and offset are aligned right, text left.
    EXPECT_EQ(lines[4].find("            deleted      probable        header-rebuilt  " +
                            std::string(42, ' ') +
                            "freeblock   "
                            "         2         8081  main        generic          secret "
                            "\"plan\""),
              0u)
        << lines[4];
    // The line break inside the value is shown, not sent to the terminal.
    EXPECT_TRUE(Contains(lines[4], "gate\\nbring")) << lines[4];
    EXPECT_EQ(lines[5], "(1 row)");
}

TEST_F(Command, FileNamesThatAreNotUtf8StillWork) {
    const std::string path = dir.File("caf\xe9-\xff.db");
    MakeNotes(path);
    const CommandResult run = RunCommand({"recover", path, "--format", "jsonl", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    // In JSON each byte that is not UTF-8 travels as U+DC80 + byte, as surrogateescape has it.
    EXPECT_TRUE(Contains(run.out, "caf\\udce9-\\udcff.db\"")) << run.out;
    const CommandResult csv = RunCommand({"recover", path, "--format", "csv", "-q"});
    // Passes if a line begins with "caf" or if the whole path appears with its bytes unchanged.
    EXPECT_TRUE(Contains(csv.out, "\ncaf") || Contains(csv.out, path)) << csv.out;
}

}  // namespace
