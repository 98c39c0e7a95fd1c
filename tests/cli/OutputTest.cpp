// What the command writes when a table does not fit its output as it is (a name SQLite keeps for
// itself or the output already uses, more columns than a SQLite table holds, a name longer than
// a file name can be), when the output itself fails, when a value or a name would open as a
// formula in a spreadsheet, when an option's value is out of its range, and when names hold
// what a reader of SQL text trips on. Every database is made by the engine at test time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// "c0 TEXT, c1 TEXT, ..., c{n-1} TEXT".
std::string TextColumns(int n) {
    std::string columns;
    for (int i = 0; i < n; ++i) columns += (i == 0 ? "c" : ", c") + std::to_string(i) + " TEXT";
    return columns;
}

// A contacts store as apps keep one: an AUTOINCREMENT table (so the engine keeps
// sqlite_sequence, whose row an app resets when it clears the table), a table the app named as
// this output names one of its own, a table of the engine's limit of 2000 columns, a table
// dropped (its schema row deleted, which the extended recovery gives as sqlite_master's), and a
// table after them all. Each loses rows.
void MakeAwkwardStore(const std::string& path) {
    DbBuilder db(path, 4096);
    db.Exec(
        "CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, phone TEXT);"
        "CREATE TABLE _dbsalvage_run (note TEXT, at INTEGER);"
        "CREATE TABLE wide (" +
        TextColumns(2000) +
        ");"
        "CREATE TABLE drafts (id INTEGER PRIMARY KEY, body TEXT);"
        "CREATE TABLE zz_after (id INTEGER PRIMARY KEY, word TEXT);");
    db.Exec("BEGIN");
    for (int i = 1; i <= 6; ++i) {
        const std::string n = std::to_string(i);
        db.Exec("INSERT INTO contacts (name, phone) VALUES ('contact " + n + "', '+1555000" + n +
                "');"
                "INSERT INTO _dbsalvage_run VALUES ('app run " +
                n + "', " + n +
                ");"
                "INSERT INTO drafts (body) VALUES ('a draft long enough to matter " +
                n +
                "');"
                "INSERT INTO zz_after (word) VALUES ('word number " +
                n + "');");
    }
    // Each wide row takes half a page; deleting the last frees a page that holds copies of the
    // two live ones as well.
    db.Exec(
        "INSERT INTO wide (rowid, c0, c1999) VALUES (1, 'kept', 'kept'), (2, 'kept', 'kept'), "
        "(3, 'first of the wide row', 'last of the wide row')");
    db.Exec("COMMIT");
    db.Exec(
        "DELETE FROM contacts WHERE id % 2 = 0;"
        "DELETE FROM sqlite_sequence;"
        "DELETE FROM _dbsalvage_run WHERE at % 2 = 0;"
        "DELETE FROM wide WHERE rowid = 3;"
        "DELETE FROM zz_after WHERE id % 2 = 0;"
        "DROP TABLE drafts;");
}

class Output : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Output, SqliteWritesEveryTableUnderAStatedNameAndMapsThem) {
    const std::string store = dir.File("contacts.db");
    MakeAwkwardStore(store);
    // A second store whose contacts have other columns, and whose last table agrees.
    const std::string other = dir.File("other.db");
    {
        DbBuilder db(other, 4096);
        db.Exec(
            "CREATE TABLE contacts (id INTEGER PRIMARY KEY, email TEXT);"
            "CREATE TABLE zz_after (id INTEGER PRIMARY KEY, word TEXT);"
            "INSERT INTO contacts (email) VALUES ('a@example.com'), ('b@example.com');"
            "INSERT INTO zz_after (word) VALUES ('other word 1'), ('other word 2');"
            "DELETE FROM contacts WHERE id = 2; DELETE FROM zz_after WHERE id = 2;");
    }
    const std::string out = dir.File("out.db");
    const CommandResult run = RunCommand({"recover", store, other, "--output", out, "-j", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* said :
         {"out.db: table sqlite_sequence of ", "is written as _sqlite_sequence: names beginning",
          "is written as _dbsalvage_run_2: the output keeps a table of that name",
          "is written as 2 tables, wide to wide_part2, joined on row_number: 2000 columns",
          "is written as _sqlite_master", "is written as contacts_2: a table of that name with"}) {
        EXPECT_TRUE(Contains(run.err, said)) << said << "\n" << run.err;
    }

    DbBuilder result(out);
    const auto count = [&](const std::string& table) {
        return result.Query("SELECT count(*) FROM \"" + table + "\"")[0].values[0].integer;
    };
    EXPECT_GE(count("_sqlite_sequence"), 1);
    EXPECT_GE(count("_sqlite_master"), 1);
    EXPECT_EQ(count("contacts_2"), 1);
    // The app's own table of that name keeps its rows and columns.
    const std::vector<SqlRow> runs =
        result.Query("SELECT note, at FROM _dbsalvage_run_2 ORDER BY at");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].values[0].bytes, "app run 2");
    EXPECT_EQ(runs[2].values[1].integer, 6);
    // The tables after them are written, a table of one name and columns shared by both stores.
    EXPECT_EQ(result.Query("SELECT word FROM zz_after WHERE _dbs_file = '" + other + "'").size(),
              1u);
    EXPECT_EQ(count("zz_after"), 4);

    // The wide row comes back whole once its parts are joined; each part holds the provenance.
    // The copies of the live rows are known for what they are.
    EXPECT_EQ(count("wide"), 1);
    const std::vector<SqlRow> wide = result.Query(
        "SELECT a.c0, b.c1999, a._dbs_page = b._dbs_page AND a._dbs_offset = b._dbs_offset "
        "FROM wide a "
        "JOIN wide_part2 b USING (row_number)");
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].values[0].bytes, "first of the wide row");
    EXPECT_EQ(wide[0].values[1].bytes, "last of the wide row");
    EXPECT_EQ(wide[0].values[2].integer, 1);
    EXPECT_EQ(result.Query("SELECT count(*) FROM pragma_table_info('wide')")[0].values[0].integer,
              2000);

    // Every source table is mapped to where its rows are.
    const std::vector<SqlRow> map = result.Query(
        "SELECT source_table, output_table, part, first_column, column_count, rows FROM "
        "_dbsalvage_tables WHERE file = '" +
        store + "' AND source_table IN ('wide', 'sqlite_sequence') ORDER BY output_table, part");
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[0].values[1].bytes, "_sqlite_sequence");
    EXPECT_EQ(map[1].values[1].bytes, "wide");
    // The first part as wide as a table can be; the second holds the columns left, from the next.
    const std::int64_t provenance =
        result.Query("SELECT count(*) FROM pragma_table_info('zz_after')")[0].values[0].integer - 2;
    EXPECT_EQ(map[1].values[4].integer, 2000 - provenance - 1);
    EXPECT_EQ(map[2].values[1].bytes, "wide_part2");
    EXPECT_EQ(map[2].values[3].integer, map[1].values[4].integer + 1);
    EXPECT_EQ(map[1].values[4].integer + map[2].values[4].integer, 2000);
    EXPECT_EQ(map[2].values[5].integer, 1);
    result.Close();
    const OutputRunRecord record = ReadOutputRunRecord(out);
    ASSERT_EQ(record.rows, 1u);
    EXPECT_EQ(record.finished, 1);
    EXPECT_EQ(record.status, 0);
    EXPECT_EQ(record.outcome, "ended");

    // The same again with --force replaces the output with the same tables.
    const CommandResult again =
        RunCommand({"recover", store, other, "--output", out, "-j", "1", "--force"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(ReadOutputRunRecord(out).rows, 1u);
    DbBuilder replaced(out);
    EXPECT_EQ(replaced.Query("SELECT count(*) FROM zz_after")[0].values[0].integer, 4);
}

TEST_F(Output, LongTableNamesGetCsvFileNamesThatFitAndStayApart) {
    const std::string path = dir.File("long.db");
    // Two names alike in their first 300 bytes, one of 120 letters é (each written as "%C3%A9"
    // in a file name), and one after them.
    std::string accents;
    for (int i = 0; i < 120; ++i) accents += "\xc3\xa9";
    const std::vector<std::string> names = {std::string(300, 'n') + "_one",
                                            std::string(300, 'n') + "_two", accents, "after"};
    {
        DbBuilder db(path, 4096);
        for (std::size_t t = 0; t < names.size(); ++t) {
            const std::string& name = names[t];
            db.Exec("CREATE TABLE \"" + name + "\" (id INTEGER PRIMARY KEY, v TEXT)");
            db.Exec("INSERT INTO \"" + name + "\" (v) VALUES ('kept " + std::to_string(t) +
                    "'), ('lost row of table " + std::to_string(t) + "')");
            db.Exec("DELETE FROM \"" + name + "\" WHERE id = 2");
        }
    }
    const std::string out = dir.File("csv");
    const CommandResult run = RunCommand({"recover", path, "--format", "csv", "--output", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.err, "its name is cut to the 255 bytes a file name can have"), 3u)
        << run.err;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        // The record of the run stands beside the tables.
        if (entry.path().filename() == "_dbs_run.json") continue;
        files.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(files.size(), 4u);
    std::size_t cut = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_LE(file.size(), 255u);
        const std::string csv = ReadFileBytes(out + "/" + file);
        if (file == "long.db-after.csv") {
            EXPECT_TRUE(Contains(csv, "lost row of table 3")) << csv;
            continue;
        }
        ++cut;
        // "~", 12 hex digits of the whole name's digest, ".csv"; the file named on stderr.
        ASSERT_GT(file.size(), 17u);
        EXPECT_EQ(file[file.size() - 17], '~');
        EXPECT_TRUE(Contains(run.err, out + "/" + file + " holds table ")) << run.err;
        EXPECT_EQ(Count(csv, "lost row of table "), 1u) << csv;
    }
    EXPECT_EQ(cut, 3u);

    // The same names from run to run.
    const std::string again = dir.File("again");
    ASSERT_EQ(RunCommand({"recover", path, "--format", "csv", "--output", again}).status, 0);
    for (const std::string& file : files) EXPECT_TRUE(FileExists(again + "/" + file)) << file;
}

TEST_F(Output, ATableThatCannotBeWrittenIsReportedOnceAndTheOthersGoOn) {
    const std::string path = dir.File("app.db");
    {
        DbBuilder db(path, 4096);
        for (const char* table : {"first", "blocked", "last"}) {
            db.Exec(std::string("CREATE TABLE ") + table + " (id INTEGER PRIMARY KEY, v TEXT);" +
                    "INSERT INTO " + table + " (v) VALUES ('kept'), ('lost row of " + table +
                    "'); DELETE FROM " + table + " WHERE id = 2;");
        }
    }
    const std::string out = dir.File("csv");
    std::filesystem::create_directories(out + "/app.db-blocked.csv");  // a directory in its way
    const CommandResult run = RunCommand({"recover", path, "--format", "csv", "--output", out});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(Count(run.err, "is not written"), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "table blocked of " + path + " is not written: " + out +
                                      "/app.db-blocked.csv: it is a directory\n"))
        << run.err;
    EXPECT_FALSE(Contains(run.err, "interrupted")) << run.err;
    EXPECT_TRUE(Contains(ReadFileBytes(out + "/app.db-first.csv"), "lost row of first"));
    EXPECT_TRUE(Contains(ReadFileBytes(out + "/app.db-last.csv"), "lost row of last"));
}

// Runs the command with files it writes limited to `bytes` (a file system that fills up), the
// signal that limit raises ignored so that the write fails instead.
CommandResult RunWithFileSizeLimit(const std::vector<std::string>& args, rlim_t bytes) {
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limited{bytes, before.rlim_max};
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    CommandResult result = RunCommand(args);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, handler);
    return result;
}

// Many rows in several tables, so that every output is far past the limit below.
void MakeLargeStore(const std::string& path) {
    DbBuilder db(path, 4096);
    db.Exec("BEGIN");
    for (const char* table : {"t1", "t2", "t3"}) {
        db.Exec(std::string("CREATE TABLE ") + table + " (id INTEGER PRIMARY KEY, body TEXT)");
        db.Exec(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                            "WHERE i < 3000) INSERT INTO ") +
                table + " (body) SELECT 'a body long enough to fill pages, number ' || i FROM n");
    }
    db.Exec("COMMIT");
    db.Exec(
        "DELETE FROM t1 WHERE id % 2 = 0; DELETE FROM t2 WHERE id % 2 = 0;"
        "DELETE FROM t3 WHERE id % 2 = 0;");
}

TEST_F(Output, AFailedOutputIsSaidOnceWithStatusOneAndLeavesNothingThatLooksWhole) {
    const std::string path = dir.File("large.db");
    MakeLargeStore(path);
    for (int i = 2; i <= 6; ++i) {
        std::filesystem::copy_file(path, dir.File("large" + std::to_string(i) + ".db"));
    }
    // Standard output on a full device, in every format that streams; several databases, so
    // that the failure stops scans still running.
    for (const char* format : {"jsonl", "csv", "table", "html"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args = {"recover", "--format", format, "-j", "1"};
        if (std::string(format) == "csv") {
            args.insert(args.end(), {path, "--table", "t1"});
        } else {
            for (int i = 2; i <= 6; ++i)
                args.push_back(dir.File("large" + std::to_string(i) + ".db"));
        }
        const CommandResult run = RunCommandToFile(args, "/dev/full");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(Count(run.err, "standard output: No space left on device"), 1u) << run.err;
        EXPECT_FALSE(Contains(run.err, "interrupted")) << run.err;
        EXPECT_TRUE(Contains(run.err, "dbsalvage: the output failed: ")) << run.err;
    }

    // A sqlite output on a file system that fills up: committed marked unfinished, or removed.
    const std::string out = dir.File("out.db");
    // (The faithful scan, which keeps no files of its own that the limit would stop.)
    const CommandResult sqlite =
        RunWithFileSizeLimit({"recover", path, "--faithful", "--output", out}, 65536);
    EXPECT_EQ(sqlite.status, 1) << sqlite.err;
    EXPECT_EQ(Count(sqlite.err, out + ": "), 2u) << sqlite.err;  // the failure, what became of it
    EXPECT_FALSE(Contains(sqlite.err, "interrupted")) << sqlite.err;
    EXPECT_FALSE(FileExists(out + "-journal"));
    if (FileExists(out)) {
        EXPECT_EQ(ReadOutputRunRecord(out).finished, 0);
    } else {
        EXPECT_TRUE(Contains(sqlite.err, out + ": removed")) << sqlite.err;
    }

    // csv files: the one cut short is removed, the run stops.
    const std::string csv = dir.File("csv");
    const CommandResult files = RunWithFileSizeLimit(
        {"recover", path, "--faithful", "--format", "csv", "--output", csv}, 65536);
    EXPECT_EQ(files.status, 1) << files.err;
    EXPECT_EQ(Count(files.err, ": File too large"), 1u) << files.err;
    EXPECT_TRUE(Contains(files.err, "large.db-t1.csv: removed, as it could not be written whole"))
        << files.err;
    EXPECT_FALSE(FileExists(csv + "/large.db-t1.csv"));
    EXPECT_FALSE(FileExists(csv + "/large.db-t2.csv"));
}

TEST_F(Output, CsvFieldsThatWouldOpenAsFormulasAreQuotedUnlessRaw) {
    const std::string path = dir.File("sheet.db");
    struct Case {
        const char* sql;     // the value as SQL writes it
        const char* quoted;  // its csv field
        const char* asIs;    // with --csv-raw
    };
    const Case cases[] = {
        {"'=HYPERLINK(\"http://x\",\"y\")'", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"",
         "\"=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"'+1+cmd|'' /C calc''!A0'", "\"'+1+cmd|' /C calc'!A0\"", "+1+cmd|' /C calc'!A0"},
        {"'-2+3'", "\"'-2+3\"", "-2+3"},
        {"'@SUM(A1:A9)'", "\"'@SUM(A1:A9)\"", "@SUM(A1:A9)"},
        {"char(9) || '=1'", "\"'\t=1\"", "\t=1"},
        {"char(13) || '=1'", "\"'\r=1\"", "\"\r=1\""},
        // Numbers, written by the tool or held as text, are read as numbers, never as formulas.
        {"-70000", ",-70000\r\n", ",-70000\r\n"},
        {"-0.125", ",-0.125\r\n", ",-0.125\r\n"},
        {"'-5'", ",-5\r\n", ",-5\r\n"},
        {"'+15550001'", ",+15550001\r\n", ",+15550001\r\n"},
    };
    {
        DbBuilder db(path, 4096);
        // A table and a column named to be formulas too.
        db.Exec("CREATE TABLE \"=evil\" (id INTEGER PRIMARY KEY, label TEXT, \"@v\")");
        int id = 1;
        for (const Case& c : cases) {
            db.Exec("INSERT INTO \"=evil\" VALUES (" + std::to_string(id++) + ", 'row', " + c.sql +
                    ")");
        }
        db.Exec("INSERT INTO \"=evil\" VALUES (100, 'kept', 'kept')");
        db.Exec("DELETE FROM \"=evil\" WHERE id < 100");
    }
    const CommandResult quoted = RunCommand({"recover", path, "--format", "csv", "-q"});
    ASSERT_EQ(quoted.status, 0) << quoted.err;
    const CommandResult raw = RunCommand({"recover", path, "--format", "csv", "-q", "--csv-raw"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(Contains(quoted.out, ",id,label,\"'@v\"\r\n")) << quoted.out;
    EXPECT_TRUE(Contains(quoted.out, ",\"'=evil\",")) << quoted.out;
    EXPECT_TRUE(Contains(raw.out, ",id,label,@v\r\n")) << raw.out;
    EXPECT_TRUE(Contains(raw.out, ",=evil,")) << raw.out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_TRUE(Contains(quoted.out, c.quoted)) << quoted.out;
        EXPECT_TRUE(Contains(raw.out, c.asIs)) << raw.out;
    }
}

TEST_F(Output, OutOfRangeOptionValuesAreWrongUsageOnOneLine) {
    const std::string path = dir.File("plain.db");
    {
        DbBuilder db(path, 4096);
        db.Exec("CREATE TABLE t (x TEXT)");
    }
    const std::vector<std::vector<std::string>> cases = {
        {"--key", "k", "--cipher-page-size", "4294967295"},
        {"--key", "k", "--cipher-page-size", "1000"},
        {"--key", "k", "--cipher-page-size", "131072"},
        {"--key", "k", "--plaintext-header", "100000"},
        {"--key", "k", "--plaintext-header", "20"},
        {"--key", "k", "--kdf-iter", "0"},
        {"--jobs", "0"},
    };
    for (const std::vector<std::string>& options : cases) {
        const std::string option = options[options.size() - 2];
        SCOPED_TRACE(option + " " + options.back());
        std::vector<std::string> args = {"recover", path};
        args.insert(args.end(), options.begin(), options.end());
        const CommandResult run = RunCommand(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(Contains(run.err, option)) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// Names a reader of the CREATE TABLE text trips on: a "(" in a table's name, a table named one
// space, a quoted column holding a newline and a tab.
TEST_F(Output, ColumnsAreNamedAsTheEngineNamesThem) {
    const std::string path = dir.File("names.db");
    {
        DbBuilder db(path, 4096);
        db.Exec(
            "CREATE TABLE \"we(ird\" (id INTEGER PRIMARY KEY, \"na(me\" TEXT, v INTEGER);"
            "CREATE TABLE \" \" (id INTEGER PRIMARY KEY, a TEXT, b BLOB);"
            "CREATE TABLE q (id INTEGER PRIMARY KEY, \"li\nne\tx\" TEXT, plain TEXT);"
            // Positions the model cannot line up with the columns keep the model's names.
            "CREATE TABLE \"x(y\" (\"p q\" TEXT, r);"
            // Names the model reads alike, which the output's columns keep apart.
            "CREATE TABLE dup (\"a b\" TEXT, \"a c\" TEXT, d);");
        for (const char* table : {"\"we(ird\"", "\" \"", "q"}) {
            db.Exec(std::string("INSERT INTO ") + table +
                    " VALUES (1, 'kept', 1), (2, 'lost text', 7), (3, 'kept too', 3);"
                    " DELETE FROM " +
                    table + " WHERE id = 2;");
        }
    }
    const CommandResult json = RunCommand({"tables", path, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> tables = Lines(json.out);
    ASSERT_EQ(tables.size(), 5u) << json.out;
    const char* const expected[][2] = {
        {"{\"name\":\"na(me\",\"type\":\"TEXT\",\"affinity\":\"TEXT\",\"primary_key\":0}",
         "\"fields\":[{\"name\":\"id\",\"type\":\"INT\"},{\"name\":\"na(me\",\"type\":\"TEXT\"}"},
        {"\"columns\":[{\"name\":\"id\"", "\"fields\":[{\"name\":\"id\",\"type\":\"INT\"},"},
        {"{\"name\":\"li\\nne\\tx\",\"type\":\"TEXT\"",
         "{\"name\":\"li\\nne\\tx\",\"type\":\"TEXT\"}"},
        {"{\"name\":\"p q\",\"type\":\"TEXT\"",
         "\"fields\":[{\"name\":\"y\\\"\",\"type\":\"TEXT\"}]"},
        {"{\"name\":\"a c\",\"type\":\"TEXT\"",
         "\"fields\":[{\"name\":\"\\\"a\",\"type\":\"TEXT\"},{\"name\":\"\\\"a\",\"type\":\"TEXT\"}"
         "]"},
    };
    for (std::size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i]);
        EXPECT_TRUE(Contains(tables[i], expected[i][0]));
        EXPECT_TRUE(Contains(tables[i], expected[i][1]));
    }
    EXPECT_EQ(tables[1].rfind("{\"name\":\" \",", 0), 0u);

    const CommandResult text = RunCommand({"tables", path});
    EXPECT_TRUE(Contains(text.out, "\"we(ird\"\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "\n\" \"\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "columns     id INTEGER (primary key), \"na(me\" TEXT, v"))
        << text.out;
    EXPECT_TRUE(Contains(text.out, "--faithful   decodes id INT, \"li\\nne\\tx\" TEXT, plain TEXT"))
        << text.out;

    // Both scans, and the sqlite output, name the columns so.
    for (const bool faithful : {false, true}) {
        SCOPED_TRACE(faithful ? "faithful" : "extended");
        std::vector<std::string> args = {"recover", path, "--format", "jsonl", "-q"};
        if (faithful) args.emplace_back("--faithful");
        const CommandResult rows = RunCommand(args);
        ASSERT_EQ(rows.status, 0) << rows.err;
        EXPECT_TRUE(Contains(rows.out, "\"columns\":[\"id\",\"na(me\",\"v\"]")) << rows.out;
        EXPECT_TRUE(Contains(rows.out, "\"columns\":[\"id\",\"li\\nne\\tx\",\"plain\"]"))
            << rows.out;
    }
    const std::string out = dir.File("out.db");
    ASSERT_EQ(RunCommand({"recover", path, "--output", out, "--faithful"}).status, 0);
    DbBuilder result(out);
    const std::vector<SqlRow> columns =
        result.Query("SELECT name FROM pragma_table_info('q') WHERE name LIKE 'li%'");
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].values[0].bytes, "li\nne\tx");
    const std::vector<SqlRow> alike =
        result.Query("SELECT name FROM pragma_table_info('dup') WHERE name LIKE '\"a%'");
    ASSERT_EQ(alike.size(), 2u);
    EXPECT_EQ(alike[0].values[0].bytes, "\"a");
    EXPECT_EQ(alike[1].values[0].bytes, "\"a_2");
}

// A STORED generated column is in every record, a VIRTUAL one in none: the rows are read with
// the columns the records hold.
TEST_F(Output, StoredGeneratedColumnsAreReadFromTheRecord) {
    const std::string path = dir.File("generated.db");
    {
        DbBuilder db(path, 4096);
        db.Exec(
            "CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, "
            "b TEXT GENERATED ALWAYS AS (a || '!') STORED, "
            "v TEXT GENERATED ALWAYS AS (upper(a)) VIRTUAL, c TEXT);"
            "INSERT INTO t (a, c) VALUES ('kept', 'kept c'), ('lost a', 'lost c');"
            "DELETE FROM t WHERE id = 2;");
    }
    const CommandResult rows = RunCommand({"recover", path, "--format", "jsonl", "-q"});
    ASSERT_EQ(rows.status, 0) << rows.err;
    EXPECT_TRUE(Contains(rows.out,
                         "\"columns\":[\"id\",\"a\",\"b\",\"c\"],\"values\":[null,\"lost a\","
                         "\"lost a!\",\"lost c\"]"))
        << rows.out;
}

}  // namespace
