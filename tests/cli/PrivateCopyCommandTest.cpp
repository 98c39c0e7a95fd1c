// The command's private copies of evidence (the plaintext of an encrypted database, the live view
// of a database with its log) never outlive the run: however it ends (an interrupt, SIGTERM,
// SIGHUP, SIGKILL, a reader that stops reading, a second interrupt), TMPDIR is left as it was,
// and while the run holds them no name in TMPDIR leads to them. A key given in DBSALVAGE_KEY
// leaves the process's environment once read.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Encrypted.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kPassphrase = "Private-copies-0815";

// Rows enough that their output fills the pipe to the test: the command blocks writing until
// the test reads on, so that each way out comes while it holds its copies.
const char kRows[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
    "INSERT INTO message(body) SELECT printf('message %d %.200c', i, 'x') FROM n;";

struct Evidence {
    const char* name;
    std::vector<std::string> args;  // of `recover`, the database first
};

struct Fixtures {
    Fixtures() {
        const std::string encrypted = dir.File("encrypted.db");
        EncryptedDatabase made{"large", kPassphrase, 1024, {}, true};
        BuildEncrypted(made,
                       {"CREATE TABLE message(id INTEGER PRIMARY KEY, body TEXT);", kRows,
                        "DELETE FROM message WHERE id % 5 != 0;"},
                       encrypted, dir.File("plain.db"));
        WriteFileBytes(dir.File("key.txt"), kPassphrase);

        // A database whose every transaction stands in its log, never checkpointed.
        const std::string logged = dir.File("logged.db");
        {
            DbBuilder db(dir.File("live.db"), 1024);
            sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
            db.Exec("CREATE TABLE message(id INTEGER PRIMARY KEY, body TEXT);");
            db.Exec(kRows);
            db.Exec("DELETE FROM message WHERE id % 5 != 0;");
            WriteFileBytes(logged, ReadFileBytes(dir.File("live.db")));
            WriteFileBytes(logged + "-wal", ReadFileBytes(dir.File("live.db-wal")));
        }
        evidence = {
            {"an encrypted database with its log", {encrypted, "--key-file", dir.File("key.txt")}},
            {"a database with its log", {logged}},
        };
    }
    TempDir dir;
    std::vector<Evidence> evidence;
};

const Fixtures& Made() {
    static const Fixtures fixtures;
    return fixtures;
}

std::vector<std::string> Recover(const Evidence& evidence) {
    std::vector<std::string> args = {"recover"};
    args.insert(args.end(), evidence.args.begin(), evidence.args.end());
    args.insert(args.end(), {"--format", "jsonl", "-q"});
    return args;
}

struct WayOut {
    const char* name;
    void (*end)(RunningCommand&);
    bool quiet;  // the run ends as one that did what it was asked (status 0)
};

const WayOut kWaysOut[] = {
    {"an interrupt", [](RunningCommand& c) { c.Signal(SIGINT); }, false},
    {"SIGTERM", [](RunningCommand& c) { c.Signal(SIGTERM); }, false},
    {"SIGHUP", [](RunningCommand& c) { c.Signal(SIGHUP); }, false},
    {"SIGKILL", [](RunningCommand& c) { c.Signal(SIGKILL); }, false},
    // As a command in a pipe whose next command has read what it wanted.
    {"a reader that stops reading", [](RunningCommand& c) { c.CloseOutput(); }, true},
    {"a second interrupt",
     [](RunningCommand& c) {
         c.Signal(SIGINT);
         c.Signal(SIGINT);
     },
     false},
};

TEST(PrivateCopies, EveryWayOutOfARunLeavesTheTemporaryDirectoryAsItWas) {
    for (const Evidence& evidence : Made().evidence) {
        for (const WayOut& way : kWaysOut) {
            SCOPED_TRACE(std::string(evidence.name) + ", ended by " + way.name);
            TempDir temporary;
            const TemporaryDirectoryScope scope(temporary.path());
            RunningCommand command(Recover(evidence));
            command.ReadAtLeast(4096);
            // The copies are held, under no name.
            const std::vector<UnnamedFile> copies = UnnamedFilesIn(command.pid(), temporary.path());
            EXPECT_FALSE(copies.empty());
            for (const UnnamedFile& copy : copies) EXPECT_EQ(copy.mode, 0600u) << copy.path;
            EXPECT_TRUE(EntriesOf(temporary.path()).empty());
            way.end(command);
            const CommandResult run = command.Finish();
            EXPECT_EQ(run.status == 0, way.quiet) << run.status << " " << run.err;
            EXPECT_TRUE(EntriesOf(temporary.path()).empty());
        }
    }
}

TEST(PrivateCopies, AKeyInTheEnvironmentLeavesItOnceRead) {
    const Evidence& encrypted = Made().evidence.at(0);
    ::setenv("DBSALVAGE_KEY", kPassphrase.c_str(), 1);
    RunningCommand command({"recover", encrypted.args.at(0), "--format", "jsonl", "-q"});
    ::unsetenv("DBSALVAGE_KEY");
    command.ReadAtLeast(4096);
    const std::string environment =
        ReadFileBytes("/proc/" + std::to_string(command.pid()) + "/environ");
    ASSERT_FALSE(environment.empty());
    EXPECT_EQ(environment.find(kPassphrase), std::string::npos);
    command.Signal(SIGKILL);
    const CommandResult run = command.Finish();
    EXPECT_NE(run.out.find("xxxxxxxxxxxxxxxx"), std::string::npos) << "the key decrypted it";
}

}  // namespace
