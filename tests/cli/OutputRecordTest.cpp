// What every output holds beside the rows, end to end on databases the engine makes at test
// time: the record of the run with each evidence file's size, times and SHA-256 (a key never
// shown), jsonl's lines of their own kinds with the same keys on every row line and big integers
// as strings when asked, csv's NULL apart from the empty text, names that clash with the
// provenance, the output's own tables or the engine's, and times of every epoch read as dates
// beside the values as stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CommandFixtures.h"
#include "tests/support/Command.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempDir.h"

namespace {

class OutputRecord : public ::testing::Test {
protected:
    TempDir dir;
};

// The keys of a JSON object's own members, in order (not those of objects inside it).
std::vector<std::string> TopKeys(const std::string& json) {
    std::vector<std::string> keys;
    int depth = 0;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2u : 1u;
            if (depth == 1 && end + 1 < json.size() && json[end + 1] == ':') {
                keys.push_back(json.substr(i + 1, end - i - 1));
            }
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return keys;
}

// A chat store whose log holds what was deleted since its last checkpoint: two evidence files.
std::string MakeLoggedChat(const TempDir& dir) {
    const std::string path = dir.File("chat.db");
    DbBuilder db(path, 4096);
    db.KeepLog();
    db.Exec(
        "CREATE TABLE lines (id INTEGER PRIMARY KEY, body TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
        "INSERT INTO lines (body) SELECT 'line number ' || i FROM n;"
        "PRAGMA wal_checkpoint(TRUNCATE);"
        "DELETE FROM lines WHERE id % 4 = 0;");
    return path;
}

// The sqlite output's row of `file` in _dbsalvage_evidence says its size and digest.
void ExpectEvidenceRow(const std::string& output, const std::string& file, const std::string& size,
                       const std::string& digest) {
    DbBuilder db(output);
    const std::vector<SqlRow> rows = db.Query(
        "SELECT size, sha256, modified LIKE '20%Z', read FROM _dbsalvage_evidence WHERE path = " +
        Quoted(file));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::to_string(rows[0].values[0].integer), size);
    EXPECT_EQ(rows[0].values[1].bytes, digest);
    EXPECT_EQ(rows[0].values[2].integer, 1);
    EXPECT_EQ(rows[0].values[3].integer, 1);
}

TEST_F(OutputRecord, EveryOutputRecordsTheRunAndItsEvidenceWithTheirDigests) {
    const std::string path = MakeLoggedChat(dir);
    const std::vector<std::string> files = {path, path + "-wal"};
    const std::vector<std::string> run = {"recover", path,   "--examiner", "Ann Examiner",
                                          "--case",  "C-17", "--key",      "not-a-real-key",
                                          "-q"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = run;
        args.insert(args.end(), extra.begin(), extra.end());
        const CommandResult done = RunCommand(args);
        EXPECT_EQ(done.status, 0) << done.err;
        return done.out;
    };
    const std::string jsonl = with({"--format", "jsonl"});
    with({"--format", "csv", "--output", dir.File("csv")});
    with({"--output", dir.File("out.db")});
    const std::string runFile = ReadFileBytes(dir.File("csv/_dbs_run.json"));

    const std::vector<std::string> lines = Lines(jsonl);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(Contains(lines.front(), "\"examiner\":\"Ann Examiner\",\"case\":\"C-17\","));
    EXPECT_TRUE(Contains(lines.front(), "\"--key\",\"(not shown)\"")) << lines.front();
    EXPECT_EQ(lines.back().rfind("{\"kind\":\"end\",\"finished\":true,\"outcome\":\"ended\","
                                 "\"status\":0,",
                                 0),
              0u)
        << lines.back();
    EXPECT_TRUE(Contains(runFile, "\"end\":{\"kind\":\"end\",\"finished\":true,")) << runFile;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string digest = Sha256Sum(file);
        ASSERT_EQ(digest.size(), 64u);
        const std::string size = std::to_string(std::filesystem::file_size(file));
        const std::string listed =
            "\"path\":\"" + file + "\",\"read\":true,\"exists\":true,\"size\":" + size + ",";
        EXPECT_TRUE(Contains(lines[lines.size() - 2], listed)) << lines[lines.size() - 2];
        EXPECT_TRUE(Contains(runFile, listed)) << runFile;
        for (const std::string* out : {&jsonl, &runFile}) {
            EXPECT_TRUE(Contains(*out, "\"sha256\":\"" + digest + "\",")) << *out;
        }
        ExpectEvidenceRow(dir.File("out.db"), file, size, digest);
    }
    DbBuilder output(dir.File("out.db"));
    const std::vector<SqlRow> record = output.Query(
        "SELECT examiner, case_id, finished, ended IS NOT NULL, rows > 0, command_line FROM "
        "_dbsalvage_run");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].values[0].bytes, "Ann Examiner");
    EXPECT_EQ(record[0].values[1].bytes, "C-17");
    EXPECT_EQ(record[0].values[2].integer, 1);
    EXPECT_EQ(record[0].values[3].integer, 1);
    EXPECT_EQ(record[0].values[4].integer, 1);
    // The key is nowhere in any output.
    for (const std::string& out : {jsonl, runFile, ReadFileBytes(dir.File("out.db"))}) {
        EXPECT_FALSE(Contains(out, "not-a-real-key"));
    }
}

// Notes with a big integer, an empty text and NULL, deleted.
void MakeOddValues(const std::string& path) {
    DbBuilder db(path, 4096);
    db.Exec(
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, n INTEGER, t TEXT, b BLOB, u TEXT);"
        "INSERT INTO notes VALUES (1, 7, 'kept', x'01', 'kept');"
        "INSERT INTO notes VALUES (2, 4611686018427387909, '', x'', NULL);"
        "INSERT INTO notes VALUES (3, -9007199254740993, 'words', NULL, 'more');"
        "INSERT INTO notes VALUES (4, 9007199254740992, 'last', x'02', 'kept');"
        "DELETE FROM notes WHERE id IN (2, 3, 4);");
}

TEST_F(OutputRecord, JsonlRowsHaveTheSameKeysAndBigIntegersMayBeStrings) {
    MakeOddValues(dir.File("notes.db"));
    const CommandResult plain =
        RunCommand({"recover", dir.File("notes.db"), "--format", "jsonl", "-q"});
    const CommandResult strings = RunCommand(
        {"recover", dir.File("notes.db"), "--format", "jsonl", "-q", "--big-integers-as-strings"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::vector<std::string> rows = RowLines(plain.out);
    ASSERT_EQ(rows.size(), 3u) << plain.out;
    for (const std::string& row : rows) {
        EXPECT_EQ(TopKeys(row), TopKeys(rows[0])) << row;
        EXPECT_TRUE(Contains(row, ",\"lost\":[],")) << row;
    }
    EXPECT_TRUE(Contains(plain.out,
                         "\"row\":{\"id\":null,\"n\":4611686018427387909,\"t\":\"\","
                         "\"b\":{\"blob\":\"\"},\"u\":null}"))
        << plain.out;
    // Beyond 2^53 a double would change the digits: strings when asked; 2^53 itself and
    // smaller stay numbers.
    EXPECT_TRUE(Contains(strings.out, "\"values\":[null,\"4611686018427387909\",\"\","))
        << strings.out;
    EXPECT_TRUE(Contains(strings.out, "\"n\":\"-9007199254740993\"")) << strings.out;
    EXPECT_TRUE(Contains(strings.out, "\"n\":9007199254740992,")) << strings.out;
    EXPECT_EQ(RowLines(strings.out).size(), 3u);
}

TEST_F(OutputRecord, CsvTellsNullFromTheEmptyText) {
    MakeOddValues(dir.File("notes.db"));
    const CommandResult csv =
        RunCommand({"recover", dir.File("notes.db"), "--format", "csv", "-q"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // id NULL (the rowid alias), n, t the empty text, b the empty blob, u NULL.
    EXPECT_TRUE(Contains(csv.out, ",,4611686018427387909,\"\",\"\",\r\n")) << csv.out;
    EXPECT_TRUE(Contains(csv.out, ",,-9007199254740993,words,,more\r\n")) << csv.out;
}

// An app's store: an AUTOINCREMENT table (the engine's sqlite_sequence), tables the app named as
// the output names its own, and a table whose columns are named as the provenance is.
void MakeClashingStore(const std::string& path) {
    DbBuilder db(path, 4096);
    db.Exec(
        "CREATE TABLE sms (id INTEGER PRIMARY KEY AUTOINCREMENT, status INTEGER, \"offset\" "
        "INTEGER, _dbs_status TEXT, Date INTEGER, body TEXT);"
        "CREATE TABLE _dbsalvage_evidence (note TEXT);"
        "CREATE TABLE _dbsalvage_tables (note TEXT);"
        "INSERT INTO _dbsalvage_evidence VALUES ('an app row'), ('gone one');"
        "INSERT INTO _dbsalvage_tables VALUES ('an app row'), ('gone two');");
    for (int i = 1; i <= 6; ++i) {
        db.Exec("INSERT INTO sms (status, \"offset\", _dbs_status, Date, body) VALUES (-1, " +
                std::to_string(i * 10) + ", 'app " + std::to_string(i) + "', " +
                std::to_string(1700000000000 + i) + ", 'message body number " + std::to_string(i) +
                "')");
    }
    db.Exec(
        "DELETE FROM sms WHERE id % 2 = 0; DELETE FROM sqlite_sequence;"
        "DELETE FROM _dbsalvage_evidence WHERE note LIKE 'gone%';"
        "DELETE FROM _dbsalvage_tables WHERE note LIKE 'gone%';");
}

TEST_F(OutputRecord, NamesThatClashAreWrittenApartAndCsvNamesTheSqliteColumns) {
    const std::string store = dir.File("store.db");
    MakeClashingStore(store);
    const CommandResult sqlite = RunCommand({"recover", store, "-o", dir.File("out.db")});
    ASSERT_EQ(sqlite.status, 0) << sqlite.err;
    for (const char* said : {"table sqlite_sequence of ", "is written as _sqlite_sequence",
                             "is written as _dbsalvage_evidence_2: the output keeps a table",
                             "is written as _dbsalvage_tables_2: the output keeps a table"}) {
        EXPECT_TRUE(Contains(sqlite.err, said)) << said << "\n" << sqlite.err;
    }
    const CommandResult csv =
        RunCommand({"recover", store, "-t", "sms", "-f", "csv", "-o", dir.File("sms.csv")});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::string header = Lines(ReadFileBytes(dir.File("sms.csv"))).front();
    ASSERT_EQ(header.back(), '\r');
    header.pop_back();
    DbBuilder output(dir.File("out.db"));
    std::string columns;
    for (const SqlRow& column : output.Query("SELECT name FROM pragma_table_info('sms')")) {
        columns += (columns.empty() ? "" : ",") + column.values[0].bytes;
    }
    EXPECT_EQ(header, columns);
    EXPECT_TRUE(Contains(columns, ",_dbs_status,") && Contains(columns, ",status,offset,"))
        << columns;
    EXPECT_TRUE(Contains(columns, ",_dbs_status_2,Date,_dbs_utc_Date,_dbs_epoch_Date,body"))
        << columns;
    // The row's status and the app's own are apart.
    const std::vector<SqlRow> rows = output.Query(
        "SELECT count(*), sum(status = -1), sum(_dbs_status_2 LIKE 'app %'), "
        "sum(_dbs_utc_Date LIKE '2023-11-14T22:13:20.00%Z') FROM sms WHERE _dbs_status = "
        "'deleted'");
    EXPECT_EQ(rows[0].values[0].integer, 3);
    EXPECT_EQ(rows[0].values[1].integer, 3);
    EXPECT_EQ(rows[0].values[2].integer, 3);
    EXPECT_EQ(rows[0].values[3].integer, 3);
    EXPECT_EQ(output.Query("SELECT note FROM _dbsalvage_evidence_2")[0].values[0].bytes,
              "gone one");
}

// One moment, 2023-11-14T22:13:20Z (and a fraction), as each epoch stores it, in apps' tables:
// a history of Unix, WebKit and FILETIME times, and a Core Data store of Apple's; values near
// the edges of the plausible dates, and a duration, beside them.
void MakeTimes(const std::string& path) {
    DbBuilder db(path, 4096);
    db.Exec(
        "CREATE TABLE visits (id INTEGER PRIMARY KEY, created INTEGER, date_ms INTEGER, "
        "timestamp INTEGER, visit_time INTEGER, modified INTEGER, duration INTEGER);"
        "CREATE TABLE ZMESSAGE (Z_PK INTEGER PRIMARY KEY, ZDATE REAL, ZDATEREAD INTEGER);"
        "INSERT INTO visits VALUES (1, 1700000000, 1700000000123, 1700000000123456, "
        "13344473600000001, 133444736001234567, 1700000000);"
        "INSERT INTO visits VALUES (2, 788918399, 0, -1, 42, 124333919999999999, 5);"
        "INSERT INTO visits VALUES (3, 1, 1, 1, 1, 1, 1);"
        "INSERT INTO ZMESSAGE VALUES (1, 721692800.5, 721692800123456789);"
        "INSERT INTO ZMESSAGE VALUES (2, 3.0, 3);"
        "DELETE FROM visits WHERE id < 3; DELETE FROM ZMESSAGE WHERE Z_PK < 2;");
}

TEST_F(OutputRecord, TimesOfEveryEpochAreReadBesideTheirValues) {
    const std::string path = dir.File("times.db");
    MakeTimes(path);
    const CommandResult jsonl = RunCommand({"recover", path, "--format", "jsonl", "-q"});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    const std::vector<std::string> rows = RowLines(jsonl.out);
    ASSERT_EQ(rows.size(), 3u) << jsonl.out;
    // The values stay as they are stored; the readings stand beside them.
    for (const char* said :
         {"\"values\":[null,1700000000,1700000000123,1700000000123456,13344473600000001,"
          "133444736001234567,1700000000]",
          "\"times\":{\"created\":{\"utc\":\"2023-11-14T22:13:20Z\",\"epoch\":\"unix-seconds\"},"
          "\"date_ms\":{\"utc\":\"2023-11-14T22:13:20.123Z\",\"epoch\":\"unix-milliseconds\"},"
          "\"timestamp\":{\"utc\":\"2023-11-14T22:13:20.123456Z\",\"epoch\":"
          "\"unix-microseconds\"},\"visit_time\":{\"utc\":\"2023-11-14T22:13:20.000001Z\","
          "\"epoch\":\"webkit-microseconds\"},\"modified\":{\"utc\":"
          "\"2023-11-14T22:13:20.1234567Z\",\"epoch\":\"windows-filetime\"}}",
          "\"times\":{\"ZDATE\":{\"utc\":\"2023-11-14T22:13:20.5Z\",\"epoch\":\"apple-seconds\"},"
          "\"ZDATEREAD\":{\"utc\":\"2023-11-14T22:13:20.123456789Z\",\"epoch\":"
          "\"apple-nanoseconds\"}}"}) {
        EXPECT_TRUE(Contains(jsonl.out, said)) << said << "\n" << jsonl.out;
    }
    // Near the edges, nothing is read.
    EXPECT_TRUE(Contains(jsonl.out,
                         "\"values\":[null,788918399,0,-1,42,124333919999999999,5],"
                         "\"row\":{\"id\":null,\"created\":788918399,\"date_ms\":0,"
                         "\"timestamp\":-1,\"visit_time\":42,\"modified\":"
                         "124333919999999999,\"duration\":5},\"times\":{}"))
        << jsonl.out;

    const CommandResult csv = RunCommand({"recover", path, "-t", "visits", "-f", "csv", "-q"});
    EXPECT_TRUE(Contains(csv.out, ",id,created,_dbs_utc_created,_dbs_epoch_created,date_ms,"))
        << csv.out;
    EXPECT_TRUE(Contains(csv.out,
                         ",1700000000,2023-11-14T22:13:20Z,unix-seconds,1700000000123,"
                         "2023-11-14T22:13:20.123Z,unix-milliseconds,"))
        << csv.out;
    EXPECT_TRUE(Contains(csv.out, ",788918399,,,0,,,-1,,,42,,,124333919999999999,,,5\r\n"))
        << csv.out;
    const CommandResult table =
        RunCommand({"recover", path, "-t", "ZMESSAGE", "-f", "table", "-q"});
    EXPECT_TRUE(Contains(table.out, "721692800.5 (2023-11-14T22:13:20.5Z)")) << table.out;
    EXPECT_TRUE(Contains(table.out,
                         "ZDATE read as apple-seconds; ZDATEREAD read as "
                         "apple-nanoseconds)"))
        << table.out;
    const CommandResult line = RunCommand({"recover", path, "-t", "ZMESSAGE", "-f", "line", "-q"});
    EXPECT_TRUE(
        Contains(line.out, "    ZDATE = 721692800.5 (2023-11-14T22:13:20.5Z, apple-seconds)\n"))
        << line.out;
}

}  // namespace
