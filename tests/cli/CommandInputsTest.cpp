// The command's inputs end to end: directories searched for databases, errors naming the path
// and the reason with their exit statuses, what could not be read said as warnings, and the
// evidence left exactly as it was.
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

class CommandInputs : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(CommandInputs, ADirectoryIsSearchedForDatabasesByTheirHeader) {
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
    const std::vector<std::string> lines = RowLines(one.out);
    ASSERT_GT(lines.size(), 5u);
    // Byte order of the names, depth first: Library/SMS/sms.db, Library/calls.txt, then notes.
    EXPECT_TRUE(Contains(lines.front(), "\"file\":\"" + root + "/Library/SMS/sms.db\""));
    EXPECT_TRUE(
        Contains(lines.back(), "\"file\":\"" + root + "/notes.sqlite-not-a-name-that-matters\""));
    EXPECT_TRUE(Contains(one.out, "/Library/calls.txt\",\"table\":\"call\""));
    for (const std::string& line : lines) {
        EXPECT_FALSE(Contains(line, "fake.db") || Contains(line, "link.db")) << line;
    }
    // Each file passed over is named, and kept in the record of the run.
    for (const std::string& skipped : {root + "/Library/fake.db: skipped: not a SQLite 3 database",
                                       root + "/Media/photo.jpg: skipped: not a SQLite 3 database",
                                       root + "/link.db: skipped: a symbolic link, not followed"}) {
        EXPECT_TRUE(Contains(one.err, "dbsalvage: " + skipped + "\n")) << one.err;
        EXPECT_TRUE(Contains(Lines(one.out).back(), skipped)) << one.out;
    }
    EXPECT_TRUE(Contains(one.err, "3 databases")) << one.err;
    EXPECT_TRUE(Contains(one.err, "skipped files not SQLite 3: 2, symbolic links not followed: 1"))
        << one.err;

    // Any number of jobs gives the same output in the same order.
    const CommandResult four = RunCommand({"recover", root, "--format", "jsonl", "--jobs", "4"});
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(RowLines(four.out), lines);

    // --table picks a table in the databases that have it and passes over the others.
    const CommandResult calls = RunCommand({"recover", root, "--table", "CALL", "--format", "csv"});
    ASSERT_EQ(calls.status, 0) << calls.err;
    EXPECT_EQ(Lines(calls.out).size(), 7u);  // the header and the six deleted calls
    EXPECT_TRUE(Contains(calls.err, "skipped databases without the named tables: 2")) << calls.err;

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

TEST_F(CommandInputs, ErrorsNameThePathAndTheReasonAndSetTheStatus) {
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
        // Nothing recovered: at most the record of a run that read nothing.
        EXPECT_EQ(RowLines(run.out).size(), 0u) << run.out;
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
    EXPECT_EQ(RowLines(mixed.out).size(), 1u);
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

TEST_F(CommandInputs, WhatCouldNotBeReadIsSaidAndTheStatusIsOne) {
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
        EXPECT_EQ(!RowLines(recover.out).empty(), c.rows) << recover.out;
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

// Every file of the evidence keeps its bytes and its times through every command.

TEST_F(CommandInputs, TheEvidenceIsLeftExactlyAsItWasFound) {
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

}  // namespace
