// How the library opens files: evidence only when it is a regular file, never blocked by a FIFO,
// without moving its access time; private files that no name on disk leads to, which the engine
// makes, reads, writes and removes by their private names, within a size limit when one is set;
// and every other file the engine opens reached as the engine itself would reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbfile/MasterTable.h"
#include "platform/EngineFiles.h"
#include "platform/File.h"
#include "platform/PrivateFiles.h"
#include "platform/WidePath.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using platform::File;
using platform::PrivateFolder;

// A count of the rows of `table`, read by the engine through the immutable open of evidence.
std::int64_t RowsThroughTheEngine(const std::string& path, const std::string& table) {
    sqlite3* db = OpenImmutable(path);
    if (db == nullptr) return -1;
    sqlite3_stmt* statement = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        rows = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

void MakeNotes(const std::string& path, int rows) {
    DbBuilder db(path, 1024);
    db.Exec("CREATE TABLE note (text TEXT)");
    db.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(rows) + ") INSERT INTO note SELECT printf('note %d', i) FROM n");
}

TEST(EvidenceOpen, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer holds the FIFO open, so that an open which would block succeeds instead and the
    // test fails rather than hangs.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    struct Case {
        const char* what;
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"a directory", dir.path(), "is a directory"},
        {"a FIFO", fifo, "is a FIFO (named pipe), not a regular file"},
        {"a device", "/dev/zero", "is a device, not a regular file"},
        {"nothing", dir.File("missing.db"), std::strerror(ENOENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const File file = File::OpenForReading(c.path);
        EXPECT_FALSE(file.ok());
        EXPECT_EQ(file.error(), c.reason);
        EXPECT_EQ(platform::wfopen(platform::PathBytesToWide(c.path), "rb"), nullptr);
        EXPECT_EQ(OpenImmutable(c.path), nullptr) << "the engine's open of evidence";
    }
    ::close(writer);
}

TEST(EvidenceOpen, ReadingMovesNoTimeOfTheFile) {
    TempDir dir;
    const std::string path = dir.File("notes.db");
    MakeNotes(path, 20);
    const FileTimes before = SetTimesLongAgo(path);

    const File file = File::OpenForReading(path);
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_TRUE(file.accessTimeKept());
    char header[16] = {};
    EXPECT_TRUE(file.ReadAt(0, header, sizeof header));
    std::FILE* stream = platform::wfopen(platform::PathBytesToWide(path), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fread(header, 1, sizeof header, stream), sizeof header);
    std::fclose(stream);
    EXPECT_EQ(RowsThroughTheEngine(path, "note"), 20);

    EXPECT_EQ(TimesOf(path), before) << Describe(TimesOf(path)) << " / " << Describe(before);
}

// Another user's file: the system keeps its access time only for its owner, so it is opened
// without that, read all the same, and said to have its access time moved.
TEST(EvidenceOpen, AnotherUsersFileIsReadAndSaidNotToKeepItsAccessTime) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can read as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string path = dir.File("notes.db");
    MakeNotes(path, 5);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As the user nobody: 0 when the file and the engine read it and the time is said to move.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        const File file = File::OpenForReading(path);
        char header[16] = {};
        if (!file.ok() || !file.ReadAt(0, header, sizeof header)) ::_exit(11);
        if (file.accessTimeKept()) ::_exit(12);
        ::_exit(RowsThroughTheEngine(path, "note") == 5 ? 0 : 13);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The engine writes a database in a private folder in each journal mode it may be given (the
// log's index in heap memory or in a -shm file, a rollback journal made and removed): TMPDIR
// shows no name meanwhile, the folder holds the database alone afterwards, every reader reaches
// it by its name, and it is gone with the folder.
TEST(PrivateFiles, TheEngineWritesAndReadsADatabaseNoNameOnDiskLeadsTo) {
    ASSERT_TRUE(platform::RouteEngineFiles());
    const char* const modes[] = {
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL",
        "PRAGMA journal_mode=WAL",
        "PRAGMA journal_mode=DELETE",
    };
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        TempDir scratch;
        const TemporaryDirectoryScope temporary(scratch.path());
        std::string name;
        {
            PrivateFolder folder;
            folder.Make();
            name = folder.FileName("notes.db");
            {
                DbBuilder db(name, 1024);
                db.Exec(mode);
                db.Exec("CREATE TABLE note (text TEXT)");
                db.Exec("INSERT INTO note VALUES ('first'), ('second')");
                db.Exec("BEGIN; INSERT INTO note VALUES ('third'); COMMIT;");
                EXPECT_TRUE(EntriesOf(scratch.path()).empty());
                EXPECT_FALSE(UnnamedFilesIn(::getpid(), scratch.path()).empty());
                db.Exec("PRAGMA journal_mode=DELETE");
            }
            EXPECT_TRUE(folder.Holds("notes.db"));
            EXPECT_FALSE(folder.Holds("notes.db-wal"));
            EXPECT_FALSE(folder.Holds("notes.db-shm"));
            EXPECT_EQ(RowsThroughTheEngine(name, "note"), 3);
            const File file = File::OpenForReading(name);
            char header[16] = {};
            ASSERT_TRUE(file.ReadAt(0, header, sizeof header));
            EXPECT_EQ(std::string(header, 15), "SQLite format 3");
            EXPECT_TRUE(EntriesOf(scratch.path()).empty());
        }
        EXPECT_TRUE(UnnamedFilesIn(::getpid(), scratch.path()).empty());
        EXPECT_FALSE(File::OpenForReading(name).ok());
        EXPECT_EQ(RowsThroughTheEngine(name, "note"), -1);
    }
}

// Streams of one private file share its descriptor; each reads at a position of its own.
TEST(PrivateFiles, EachStreamOfAPrivateFileReadsAtItsOwnPlace) {
    PrivateFolder folder;
    folder.Make();
    const File file = folder.Create("bytes");
    ASSERT_TRUE(file.ok()) << file.error();
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(file.WriteAt(0, bytes.data(), bytes.size()));

    const std::wstring name = platform::PathBytesToWide(folder.FileName("bytes"));
    std::FILE* first = platform::wfopen(name, "rb");
    std::FILE* second = platform::wfopen(name, "rb");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(std::fseek(first, 100, SEEK_SET), 0);
    ASSERT_EQ(std::fseek(second, 2000, SEEK_SET), 0);
    char a[10] = {};
    char b[10] = {};
    ASSERT_EQ(std::fread(a, 1, sizeof a, first), sizeof a);
    ASSERT_EQ(std::fread(b, 1, sizeof b, second), sizeof b);
    EXPECT_EQ(std::string(a, sizeof a), bytes.substr(100, 10));
    EXPECT_EQ(std::string(b, sizeof b), bytes.substr(2000, 10));
    ASSERT_EQ(std::fseek(first, 0, SEEK_END), 0);
    EXPECT_EQ(std::ftell(first), 4096);
    std::fclose(first);
    std::fclose(second);
}

TEST(PrivateFiles, TheEngineCannotGrowAFilePastItsLimit) {
    ASSERT_TRUE(platform::RouteEngineFiles());
    PrivateFolder folder;
    folder.Make();
    const std::string name = folder.FileName("big.db");
    DbBuilder db(name, 1024);
    db.Exec("CREATE TABLE blob (data BLOB)");
    const std::int64_t limit = File::OpenForReading(name).Size() + 4 * 1024;
    folder.LimitSize("big.db", limit);
    EXPECT_THROW(db.Exec("INSERT INTO blob VALUES (zeroblob(100000))"), std::runtime_error);
    EXPECT_TRUE(folder.SizeLimitReached("big.db"));
    EXPECT_LE(File::OpenForReading(name).Size(), limit);
    folder.LimitSize("big.db", -1);
    EXPECT_NO_THROW(db.Exec("INSERT INTO blob VALUES (zeroblob(100000))"));
}

// Files outside the private folders reach the engine's own calls: its log, its index of the log
// and its journal stand beside the database on disk, and go as the engine removes them.
TEST(EngineFiles, EveryOtherFileIsTheEnginesAsItWouldBe) {
    ASSERT_TRUE(platform::RouteEngineFiles());
    TempDir dir;
    const std::string path = dir.File("plain.db");
    {
        DbBuilder db(path, 1024);
        db.Exec("PRAGMA journal_mode=WAL; CREATE TABLE note (text TEXT);");
        db.Exec("INSERT INTO note VALUES ('kept')");
        EXPECT_TRUE(FileExists(path + "-wal"));
        EXPECT_TRUE(FileExists(path + "-shm"));
        db.Exec("PRAGMA journal_mode=DELETE; PRAGMA cache_size=1;");
        db.Exec("BEGIN; INSERT INTO note SELECT printf('%.3000c', 'x') FROM note;");
        EXPECT_TRUE(FileExists(path + "-journal"));
        db.Exec("COMMIT");
    }
    EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"plain.db"});
    EXPECT_EQ(RowsThroughTheEngine(path, "note"), 2);
}

}  // namespace
