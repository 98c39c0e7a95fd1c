#include "tests/support/FreeSpaceFixtures.h"

#include <filesystem>
#include <string>

#include "tests/support/DbBuilder.h"

const char kDeletedWord[] = "zanzibarquokka";
const char kLiveWord[] = "livecanary";

namespace {

// Three notes: the second holds the deleted word, the others the live one.
constexpr char kThreeNotes[] =
    "INSERT INTO notes VALUES (1, 'first', 'a livecanary note');"
    "INSERT INTO notes VALUES (2, 'second', 'meet at zanzibarquokka at nine');"
    "INSERT INTO notes VALUES (3, 'third', 'another livecanary');";

DbBuilder& Notes(DbBuilder& db, const std::string& encoding) {
    db.Exec("PRAGMA encoding='" + encoding + "'");
    db.Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT, body TEXT)");
    return db;
}

// Three notes, the middle one deleted: its cell becomes a freeblock between two live cells.
void Freeblock(const std::string& path, const std::string& encoding) {
    DbBuilder db(path, 4096);
    Notes(db, encoding).Exec(std::string(kThreeNotes) + "DELETE FROM notes WHERE id = 2");
}

// The last note written, whose cell stands at the start of the content area, deleted: SQLite
// gives its bytes back to the unallocated gap.
void Gap(const std::string& path, const std::string& encoding) {
    DbBuilder db(path, 4096);
    Notes(db, encoding)
        .Exec(
            "INSERT INTO notes VALUES (1, 'first', 'a livecanary note');"
            "INSERT INTO notes VALUES (2, 'second', 'the word zanzibarquokka');"
            "DELETE FROM notes WHERE id = 2");
}

// Rows over many pages deleted: the pages they filled go to the freelist.
void Freelist(const std::string& path, const std::string& encoding) {
    DbBuilder db(path, 1024);
    Notes(db, encoding)
        .Exec(
            "INSERT INTO notes VALUES (1, 'kept', 'a livecanary note');"
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
            "INSERT INTO notes SELECT i, 'old', printf('%0300d zanzibarquokka %d', i, i) FROM n;"
            "DELETE FROM notes WHERE id > 1");
}

// A row whose body runs over overflow pages, the word near its end, deleted: its overflow
// pages are freed.
void Overflow(const std::string& path, const std::string& encoding) {
    DbBuilder db(path, 1024);
    Notes(db, encoding)
        .Exec(
            "INSERT INTO notes VALUES (1, 'kept', 'a livecanary note');"
            "INSERT INTO notes VALUES (2, 'long', printf('%05000d', 7) || ' zanzibarquokka end');"
            "INSERT INTO notes VALUES (3, 'kept', 'another livecanary');"
            "DELETE FROM notes WHERE id = 2");
}

// A note deleted after the last checkpoint: the log's frame holds the page with its freeblock.
void WalFrame(const std::string& path, const std::string& encoding) {
    {
        DbBuilder db(path, 4096);
        Notes(db, encoding).Exec(kThreeNotes);
        db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        db.Exec("DELETE FROM notes WHERE id = 2");
    }
    std::filesystem::remove(path + "-shm");
}

// A note deleted, then a transaction still open when the files were copied: the hot journal
// holds the notes page as it stood before, with the deleted note's freeblock.
void HotJournal(const std::string& path, const std::string& encoding) {
    const std::string work = path + ".work";
    {
        DbBuilder db(work, 1024);
        Notes(db, encoding)
            .Exec(std::string(kThreeNotes) +
                  "DELETE FROM notes WHERE id = 2;"
                  "CREATE TABLE filler (x TEXT);");
        // A small cache, so that the open transaction spills: the journal is written and
        // synced, and pages of the database file are overwritten.
        db.Exec(
            "PRAGMA cache_size=5; BEGIN;"
            "INSERT INTO notes VALUES (4, 'pending', 'not yet');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
            "INSERT INTO filler SELECT printf('%0200d', i) FROM n;");
        std::filesystem::copy_file(work, path);
        std::filesystem::copy_file(work + "-journal", path + "-journal");
        db.Exec("ROLLBACK");
    }
    std::filesystem::remove(work);
}

}  // namespace

const std::vector<FreeSpaceCase>& FreeSpaceCases() {
    static const std::vector<FreeSpaceCase> cases = {
        {"Freeblock", Freeblock, "UTF-8", "freeblock", "main"},
        {"FreeblockUtf16le", Freeblock, "UTF-16le", "freeblock", "main"},
        {"FreeblockUtf16be", Freeblock, "UTF-16be", "freeblock", "main"},
        {"Gap", Gap, "UTF-8", "gap", "main"},
        {"GapUtf16le", Gap, "UTF-16le", "gap", "main"},
        {"FreedPages", Freelist, "UTF-8", "freelist", "main"},
        {"FreedOverflowPages", Overflow, "UTF-8", "freelist", "main"},
        {"FreedOverflowPagesUtf16be", Overflow, "UTF-16be", "freelist", "main"},
        {"LogFrame", WalFrame, "UTF-8", "freeblock", "wal"},
        {"HotJournalRecord", HotJournal, "UTF-8", "freeblock", "journal"},
    };
    return cases;
}
