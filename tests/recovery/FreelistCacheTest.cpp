// The host scan keeps what the generic search reads from each freelist page's bytes for the
// tables after the first. These databases have many tables of different first columns sharing
// one freelist, as an app store does after migrations and a dropped table of photos; the rows
// and log lines of a scan must be the same with the classes kept, with none kept, and with a
// budget that keeps a few pages so that kept and unkept pages meet in one scan.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "DbFileClassFactory.h"
#include "DeletedRecord.h"
#include "dbfile/DbFile.h"
#include "platform/WidePath.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// Every table's rows as the host reads them, in its order, and every log line of the scan.
struct HostScan {
    std::vector<std::string> rows;
    std::vector<std::string> log;
    std::size_t keptPages = 0;
};

HostScan ScanWithBudget(const std::string& path, const std::vector<std::string>& tables,
                        std::size_t budget) {
    HostScan scan;
    LogCapture capture;
    IDbFileClass* db = CDbFileClassFactory::GetInstance(platform::PathBytesToWide(path));
    auto& inside = *static_cast<CDbFileClass*>(db);
    inside.freelistSearchCache.SetBudget(budget);
    db->InitDbFile(nullptr);
    for (const std::string& table : tables) db->AddTableName(table);
    db->ParserDbFile(false, true);
    scan.keptPages = inside.freelistSearchCache.KeptPages();
    for (const std::string& table : tables) {
        const DeletedRecordList* list = db->GetTableRecords(table);
        if (list == nullptr) continue;
        for (std::size_t r = 0; r < list->records.size(); ++r) {
            const DeletedRecord* record = list->records[r];
            std::string row = table + "|" + std::to_string(record->rowid);
            for (std::size_t f = 0; f < record->fields.size(); ++f) {
                const RecordField* field = record->fields[f];
                row += "|" + std::string(reinterpret_cast<const char*>(field->data),
                                         static_cast<std::size_t>(field->length));
            }
            scan.rows.push_back(row);
        }
    }
    db->Release();
    scan.log = capture.Lines();
    return scan;
}

struct Fixture {
    const char* name;
    const char* schema;   // the tables, made and filled
    const char* freeing;  // what frees their pages
    std::vector<std::string> tables;
};

const Fixture kFixtures[] = {
    {"migrated contacts and a dropped photo table",
     "CREATE TABLE contact (id INTEGER PRIMARY KEY, name TEXT, phone TEXT);"
     "CREATE TABLE note (body TEXT, stamp INT);"
     "CREATE TABLE photo (id INT, data BLOB);"
     "CREATE TABLE tag (label);"
     "CREATE TABLE flag (value INT);"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
     "INSERT INTO contact SELECT i, 'Name ' || i || ' Ünïcødé', '+44 20 ' || (i * 7919) FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
     "INSERT INTO note SELECT printf('note %d %s', i, hex(randomblob(20))), i * 1000003 FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
     "INSERT INTO photo SELECT i, randomblob(700 + i % 300) FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
     "INSERT INTO tag SELECT 'tag' || i FROM n;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
     "INSERT INTO flag SELECT i FROM n;"
     "ALTER TABLE contact ADD COLUMN email TEXT;"
     "UPDATE contact SET email = 'c' || id || '@example.org' WHERE id % 3 = 0;",
     "DELETE FROM contact WHERE id % 4 <> 1;"
     "DELETE FROM note WHERE rowid > 200;"
     "DELETE FROM tag WHERE rowid % 2 = 0;"
     "DROP TABLE photo;",
     {"contact", "note", "photo", "tag", "flag", "missing"}},
    {"four chat tables of one shape beside settings, refreshed",
     "CREATE TABLE Chat_1 (id INTEGER PRIMARY KEY, msg TEXT, at INT);"
     "CREATE TABLE Chat_2 (id INTEGER PRIMARY KEY, msg TEXT, at INT);"
     "CREATE TABLE Chat_3 (id INTEGER PRIMARY KEY, msg TEXT, at INT);"
     "CREATE TABLE Chat_4 (id INTEGER PRIMARY KEY, msg TEXT, at INT);"
     "CREATE TABLE settings (key TEXT, value BLOB);"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
     "INSERT INTO Chat_1 SELECT i, 'hello ' || i, 1700000000 + i FROM n;"
     "INSERT INTO Chat_2 SELECT id, msg || ' two', at * 3 FROM Chat_1;"
     "INSERT INTO Chat_3 SELECT id, msg || ' three', -at FROM Chat_1;"
     "INSERT INTO Chat_4 SELECT id, zeroblob(40), at FROM Chat_1;"
     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
     "INSERT INTO settings SELECT 'k' || i, randomblob(i % 90) FROM n;",
     "DELETE FROM Chat_1; DELETE FROM Chat_3 WHERE id % 2 = 0;"
     "DELETE FROM settings WHERE rowid % 5 <> 0;"
     "DELETE FROM Chat_2 WHERE id > 100;",
     {"Chat_1", "Chat_2", "Chat_3", "Chat_4", "settings"}},
};

// Names a fixture in test listings by what it holds.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class FreelistCacheTest : public ::testing::TestWithParam<Fixture> {};

TEST_P(FreelistCacheTest, RowsAndLogLinesAreTheSameWithAndWithoutKeptClasses) {
    const Fixture& fixture = GetParam();
    TempDir dir;
    const std::string path = dir.File("store.db");
    {
        DbBuilder db(path);
        db.Exec("PRAGMA secure_delete=OFF;");
        db.Exec(fixture.schema);
        db.Exec(fixture.freeing);
    }
    SCOPED_TRACE(fixture.name);
    const HostScan unkept = ScanWithBudget(path, fixture.tables, 0);
    const HostScan kept = ScanWithBudget(path, fixture.tables, FreelistSearchCache::kDefaultBudget);
    // Room for three pages' classes (four words of 8 bytes per 64 positions of a 4096-byte
    // page): the scan keeps three pages and classes the rest again for every table.
    const HostScan some = ScanWithBudget(path, fixture.tables, 3 * 4 * 64 * 8);

    EXPECT_EQ(unkept.keptPages, 0u);
    EXPECT_GT(kept.keptPages, 3u);
    EXPECT_EQ(some.keptPages, 3u);
    EXPECT_FALSE(unkept.rows.empty());
    EXPECT_EQ(kept.rows, unkept.rows);
    EXPECT_EQ(some.rows, unkept.rows);
    EXPECT_EQ(kept.log, unkept.log);
    EXPECT_EQ(some.log, unkept.log);
}

INSTANTIATE_TEST_SUITE_P(AppStores, FreelistCacheTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& param) {
                             return std::to_string(param.index);
                         });

}  // namespace
