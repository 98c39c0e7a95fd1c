/*
 * Checks the life of a database file object and its per-table drivers, from creation to release,
 * against files the engine writes and headers built byte by byte. A scan follows one path:
 * InitDbFile loads the catalogue and the header, AddTableName queues names, ParserDbFile makes a
 * driver for each queued name until the callback stops it, and the getters answer from those
 * drivers' lists. Releasing the object destroys the drivers, each with a log line. The tests read
 * the object's fields directly and compare captured log lines, so both the wording of the messages
 * and their order count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DbFileClassFactory.h"
#include "dbfile/DbFile.h"
#include "platform/WidePath.h"
#include "tests/support/Callbacks.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

// Compared whole with the captured lines, so nothing may follow the final colon and space: the
// path is not logged.
constexpr char kOpenFailed[] = "[CDbFileClass] : LoadSqliteDb open file failed : ";
constexpr char kNoRootPage[] = "[CTableParser] : GetDeleteRecord return by rootPageNo -1";
constexpr char kDriverEnd[] = "[CTableParser] : ~CTableParser end";

using Messages = std::vector<std::string>;

// Owns one database file object for a test and releases it at the end.
class DbFile {
public:
    // Only obtains the object; each test calls InitDbFile itself, so the state before it can be
    // checked too.
    explicit DbFile(const std::string& path)
        : object_(CDbFileClassFactory::GetInstance(platform::PathBytesToWide(path))) {}
    // The pointer is null after an early Release(), which keeps the object from being released
    // twice.
    ~DbFile() {
        if (object_ != nullptr) object_->Release();
    }
    // A copy would hold the same pointer, and both destructors would release it.
    DbFile(const DbFile&) = delete;
    DbFile& operator=(const DbFile&) = delete;

    IDbFileClass* operator->() const { return object_; }
    // Relies on the factory's object really being a CDbFileClass; the cast is not checked at run
    // time.
    CDbFileClass& inside() const { return *static_cast<CDbFileClass*>(object_); }
    // Ends the object early so a test can read what its destruction logs. Call it at most once,
    // and use neither -> nor inside() afterwards, as the pointer is then null.
    void Release() {
        object_->Release();
        object_ = nullptr;
    }

private:
    IDbFileClass* object_;
};

// Builds a 100-byte SQLite header with the magic at 0, the big-endian page size at 16 and the
// first freelist trunk page at 32; the rest stays zero. A page size of 4096 is stored as 0x10
// 0x00. A 15-character magic leaves byte 15 as the zero that ends it.
std::string Header(const std::string& magic, unsigned pageSizeField, std::uint32_t firstTrunk) {
    std::string header(100, '\0');
    header.replace(0, magic.size(), magic);
    header[16] = static_cast<char>(pageSizeField >> 8);
    header[17] = static_cast<char>(pageSizeField & 0xFF);
    for (unsigned i = 0; i < 4; ++i) {
        // Highest byte first: the shifts are 24, 16, 8 and 0, so 7 becomes 00 00 00 07.
        header[32 + i] = static_cast<char>(firstTrunk >> (24 - 8 * i));
    }
    return header;
}

class DbFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        DbBuilder db(path);
        db.Exec(
            "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT);"
            "CREATE TABLE handle (id TEXT);"
            "CREATE TABLE Chat_1 (msg TEXT);"
            "INSERT INTO message (text) VALUES ('one'), ('two');");
    }

    // Must stay above path, whose initialiser uses it: members are initialised in the order they
    // are declared.
    TempDir dir;
    std::string path = dir.File("sms.db");
};

TEST_F(DbFileTest, GetInstanceTouchesNoFile) {
    const std::string missing = dir.File("not-yet.db");
    DbFile db(missing);
    CDbFileClass& object = db.inside();
    EXPECT_EQ(object.masterTable, nullptr);
    EXPECT_EQ(object.headerBuffer, nullptr);
    EXPECT_EQ(object.pageSize, 0);
    EXPECT_EQ(object.dbPath, platform::PathBytesToWide(missing));
    EXPECT_FALSE(FileExists(missing));
}

TEST_F(DbFileTest, InitReadsCatalogueAndHeader) {
    DbFile db(path);
    EXPECT_EQ(db->InitDbFile(nullptr), 0);
    CDbFileClass& object = db.inside();
    ASSERT_NE(object.masterTable, nullptr);
    // Page 1 holds the root of the schema table itself, so an ordinary table's root lies beyond
    // it.
    EXPECT_GT(object.masterTable->GetRootPageNo("message"), 1);
    EXPECT_EQ(object.pageSize, 4096);
    // Nothing was deleted, so the header names no trunk page; 0 means an empty freelist, unlike
    // the -1 given when no header was read.
    EXPECT_EQ(object.GetFreeListTrunkPage(), 0);
    EXPECT_EQ(object.fileHandle, nullptr);
}

TEST(DbFileHeader, PageSizesTheEngineWrites) {
    // 65536 does not fit the two-byte field, and the engine writes it as 1.
    for (const int pageSize : {512, 1024, 4096, 32768, 65536}) {
        TempDir dir;
        const std::string path = dir.File("sized.db");
        // The builder is a temporary, gone at the end of this statement, before the object opens
        // the file.
        DbBuilder(path, pageSize).Exec("CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');");
        DbFile db(path);
        db->InitDbFile(nullptr);
        EXPECT_EQ(db.inside().pageSize, pageSize);
    }
}

TEST(DbFileHeader, FirstFreelistTrunkPageComesFromTheHeader) {
    TempDir dir;
    const std::string path = dir.File("freelist.db");
    {
        DbBuilder builder(path, 1024);
        builder.Exec("CREATE TABLE t (a TEXT);");
        // About 40,000 bytes of text over pages of 1024 fill many leaves, so deleting every row
        // leaves whole pages for the freelist.
        for (int i = 0; i < 200; ++i) {
            builder.Exec("INSERT INTO t VALUES ('" + std::string(200, 'a') + "');");
        }
        builder.Exec("DELETE FROM t;");
    }
    const std::string bytes = ReadFileBytes(path);
    // The expected number comes from the file's own bytes 32 to 35. The casts to unsigned char
    // keep a byte of 0x80 or more from being sign-extended into the higher ones.
    const auto trunk = static_cast<std::int64_t>(
        static_cast<unsigned char>(bytes[32]) << 24 | static_cast<unsigned char>(bytes[33]) << 16 |
        static_cast<unsigned char>(bytes[34]) << 8 | static_cast<unsigned char>(bytes[35]));
    ASSERT_GT(trunk, 0);
    DbFile db(path);
    db->InitDbFile(nullptr);
    EXPECT_EQ(db.inside().GetFreeListTrunkPage(), trunk);
}

struct HeaderCase {
    const char* what;
    std::string content;
    // Stays 0 where the magic is refused, whatever the page size field says.
    int pageSize;
    bool sqlite;
    // Read whether or not the magic matches: the "SQLite format 4" case still gives 3. The four
    // bytes count as signed, so 0xFFFFFFFE gives -2.
    std::int64_t trunk;
};

TEST(DbFileHeader, HandMadeHeaders) {
    // Short files are read as if filled up with zeros. Fifteen bytes alone thus pass the magic
    // check, with page size 0, while the 18 bytes kept of another header end just after the page
    // size field and still give 2048.
    const HeaderCase cases[] = {
        {"page size field 1 means 65536", Header("SQLite format 3", 1, 0), 65536, true, 0},
        {"page size 4096", Header("SQLite format 3", 4096, 7), 4096, true, 7},
        {"a negative trunk number stays negative", Header("SQLite format 3", 512, 0xFFFFFFFE), 512,
         true, -2},
        {"exactly the 15 magic characters", "SQLite format 3", 0, true, 0},
        {"short file, zero-padded", Header("SQLite format 3", 2048, 0).substr(0, 18), 2048, true,
         0},
        {"other magic", Header("SQLite format 4", 4096, 3), 0, false, 3},
        {"magic without its zero byte", "SQLite format 3x" + std::string(84, '\0'), 0, false, 0},
        {"empty file", "", 0, false, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("hand made.db");
        WriteFileBytes(path, c.content);
        DbFile db(path);
        testing::internal::CaptureStdout();
        db->InitDbFile(nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        // The refusal goes to standard output, not to the log, and has no newline at its end.
        EXPECT_EQ(out, c.sqlite ? "" : "open " + path + " NOT SQLITE FILE");
        EXPECT_EQ(db.inside().pageSize, c.pageSize);
        EXPECT_NE(db.inside().headerBuffer, nullptr);
        EXPECT_EQ(db.inside().GetFreeListTrunkPage(), c.trunk);
    }
}

TEST_F(DbFileTest, AMissingFileIsLoggedAndNotCreated) {
    const std::string missing = dir.File("missing.db");
    LogCapture capture;
    DbFile db(missing);
    testing::internal::CaptureStdout();
    // Failure to open shows only in the log line and the fields; the return value is 0 as on
    // success.
    EXPECT_EQ(db->InitDbFile(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capture.Messages(), Messages{kOpenFailed});
    // The catalogue object exists even so, only empty, which is why the later scan finds no root
    // page instead of stopping short.
    EXPECT_TRUE(db.inside().masterTable->entries.empty());
    EXPECT_EQ(db.inside().headerBuffer, nullptr);
    EXPECT_EQ(db.inside().GetFreeListTrunkPage(), -1);
    EXPECT_EQ(db.inside().pageSize, 0);

    db->AddTableName("message");
    db->ParserDbFile(false, true);
    // Messages() hands over the lines logged since it was last called, so the open failure is not
    // seen again here.
    EXPECT_EQ(capture.Messages(), Messages{kNoRootPage});
    db.Release();
    EXPECT_EQ(capture.Messages(), Messages{kDriverEnd});
    EXPECT_FALSE(FileExists(missing));
}

TEST_F(DbFileTest, CatalogueAndHeaderAreReadOnce) {
    // Both callbacks are declared before db and so outlive it; the object keeps plain pointers to
    // them.
    CountingCallback first;
    CountingCallback second;
    DbFile db(path);
    db->InitDbFile(&first);
    CMasterTable* catalogue = db.inside().masterTable.get();
    db->InitDbFile(nullptr);  // a null callback keeps the stored one
    EXPECT_EQ(db.inside().callback, &first);
    db->InitDbFile(&second);
    EXPECT_EQ(db.inside().callback, &second);
    // The same address after three calls shows that the catalogue was not built anew.
    EXPECT_EQ(db.inside().masterTable.get(), catalogue);
}

TEST_F(DbFileTest, RegisteredNamesAreScannedInOrderWithDuplicates) {
    DbFile db(path);
    db->InitDbFile(nullptr);
    // An empty name is accepted with 0 but not queued, as the list below shows.
    EXPECT_EQ(db->AddTableName(""), 0);
    db->AddTableName("handle");
    db->AddTableName("message");
    db->AddTableName("handle");
    EXPECT_EQ(db.inside().tableNames, (std::vector<std::string>{"handle", "message", "handle"}));

    EXPECT_EQ(db->GetTableRecords("handle"), nullptr);  // nothing scanned yet
    EXPECT_EQ(db->GetFieldIndex("handle", "id"), -1);

    EXPECT_EQ(db->ParserDbFile(false, true), 0);
    // A reference, so the size checked after the second scan is the current one.
    auto& drivers = db.inside().tableParsers;
    ASSERT_EQ(drivers.size(), 3u);
    // With "handle" registered twice, drivers 0 and 2 both carry the name and the first answers.
    EXPECT_EQ(db->GetTableRecords("handle"), drivers[0]->recordList.get());
    EXPECT_EQ(db->GetTableRecords("message"), drivers[1]->recordList.get());
    // Lists are looked up by exact case, though the catalogue lookup accepts "MESSAGE" for
    // message.
    EXPECT_EQ(db->GetTableRecords("Handle"), nullptr);
    EXPECT_EQ(db->GetTableRecords("nothing"), nullptr);
    EXPECT_EQ(db->GetFieldIndex("handle", "no such column"), -1);
    EXPECT_EQ(db->GetFieldIndex("nothing", "id"), -1);

    DeletedRecordList* firstList = db->GetTableRecords("handle");
    db->ParserDbFile(false, true);  // a second scan adds drivers; the first ones answer
    EXPECT_EQ(drivers.size(), 6u);
    EXPECT_EQ(db->GetTableRecords("handle"), firstList);
    EXPECT_TRUE(firstList->records.empty());
}

TEST_F(DbFileTest, ScanWithoutInitCreatesEmptyDrivers) {
    LogCapture capture;
    DbFile db(path);
    db->AddTableName("message");
    db->ParserDbFile(false, true);
    ASSERT_EQ(db.inside().tableParsers.size(), 1u);
    DeletedRecordList* list = db->GetTableRecords("message");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->records.empty());
    EXPECT_STREQ(list->tableName.c_str(), "");
    // Without a catalogue the driver is made but leaves before the root page check, so even that
    // line is not logged.
    EXPECT_TRUE(capture.Messages().empty());
}

TEST_F(DbFileTest, CallbackStopsBeforeTheNameOfItsKthCall) {
    // Tables missing from the catalogue take exactly one callback each.
    for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        CountingCallback callback(k);
        DbFile db(path);
        db->InitDbFile(&callback);
        for (const char* name : {"x1", "x2", "x3"}) db->AddTableName(name);
        db->ParserDbFile(false, true);
        // A stop at call k lets k - 1 names through: k = 2 leaves one driver, for x1. With k = 4
        // the three names use only three calls, so nothing is stopped.
        EXPECT_EQ(db.inside().tableParsers.size(), static_cast<std::size_t>(std::min(k - 1, 3)));
        EXPECT_EQ(db->GetTableRecords("x3") != nullptr, k > 3);
        for (const auto& arguments : callback.arguments) {
            EXPECT_EQ(arguments, (std::vector<int>{30, 0, 0, 0, 0, 0}));
        }
    }
}

TEST_F(DbFileTest, CallbackIsAskedAgainBeforeATableIsScanned) {
    LogCapture capture;
    CountingCallback callback(2);  // call 1: before the table; call 2: before its scan
    DbFile db(path);
    db->InitDbFile(&callback);
    db->AddTableName("message");
    db->AddTableName("handle");
    db->ParserDbFile(false, true);
    const auto& drivers = db.inside().tableParsers;
    // The stop at call 2 skips the scan of message alone; its driver stays in the list, and the
    // loop goes on to handle.
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_TRUE(drivers[0]->pageParsers.empty());  // skipped before its scan
    EXPECT_STREQ(drivers[0]->recordList->tableName.c_str(), "");
    EXPECT_FALSE(drivers[1]->pageParsers.empty());
    EXPECT_STREQ(drivers[1]->recordList->tableName.c_str(), "handle");
    EXPECT_TRUE(capture.Messages().empty());
}

TEST_F(DbFileTest, DriversLookTheirTableUpInTheCatalogue) {
    struct Case {
        const char* registered;
        const char* scannedAs;  // the name the scanners store; nullptr: not in the catalogue
    };
    // The name is cut at the first ".mipadqq", matched in that case only, and what is left is
    // looked up in the catalogue without regard to case. The scanners store the name as
    // registered, not as the catalogue spells it: "MESSAGE" stays "MESSAGE". ".mipadqq" leaves an
    // empty name, which matches no table.
    const Case cases[] = {
        {"message", "message"},         {"MESSAGE", "MESSAGE"},
        {"message.mipadqq", "message"}, {"message.mipadqq.x", "message"},
        {"Chat_1.mipadqq", "Chat_1"},   {".mipadqq", nullptr},
        {"messages", nullptr},          {"message.MIPADQQ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registered);
        LogCapture capture;
        CountingCallback callback;
        DbFile db(path);
        db->InitDbFile(&callback);
        db->AddTableName(c.registered);
        db->ParserDbFile(false, true);
        const bool found = c.scannedAs != nullptr;
        // A name the catalogue lacks costs exactly one call, so a second call shows that the
        // driver got as far as its scan.
        EXPECT_EQ(callback.calls > 1, found);
        EXPECT_EQ(capture.Messages(), found ? Messages{} : Messages{kNoRootPage});
        // The getter takes the full registered name, marker included; only the catalogue lookup
        // uses the cut one.
        const DeletedRecordList* list = db->GetTableRecords(c.registered);
        ASSERT_NE(list, nullptr);
        EXPECT_STREQ(list->tableName.c_str(), found ? c.scannedAs : "");
    }
}

TEST_F(DbFileTest, ReleaseDestroysEveryDriverWithItsLogLine) {
    LogCapture capture;
    DbFile db(path);
    db->InitDbFile(nullptr);
    db->AddTableName("message");
    db->AddTableName("handle");
    db->ParserDbFile(true, false);
    // Drops the lines logged so far, so that those below can come only from the release.
    capture.Messages();
    db.Release();
    EXPECT_EQ(capture.Messages(), (Messages{kDriverEnd, kDriverEnd}));
}

TEST(TableParser, FindColumnIndexIsExactAndTakesTheFirstMatch) {
    CTableParser driver(nullptr, L"unused.db", "t", 4096);
    EXPECT_EQ(driver.FindColumnIndex("a"), -1);  // no columns yet
    // Set by hand, as no scan has run. "text" stands at 1 and 3, and the lower index is expected.
    driver.columnNames = {"ROWID", "text", "date", "text"};
    EXPECT_EQ(driver.FindColumnIndex("text"), 1);
    EXPECT_EQ(driver.FindColumnIndex("date"), 2);
    EXPECT_EQ(driver.FindColumnIndex("Text"), -1);
    EXPECT_EQ(driver.FindColumnIndex("tex"), -1);
    EXPECT_EQ(driver.GetDeleteRecord(false), -1);  // no owner: nothing to do
}

TEST(TableParser, StartsWithAnEmptyListAndTheFreelistAllowed) {
    CTableParser driver(nullptr, L"unused.db", "message", 1024);
    ASSERT_NE(driver.recordList, nullptr);
    EXPECT_TRUE(driver.recordList->records.empty());
    // Stays empty until a scan begins; a list with no name therefore belongs to a driver that
    // never started one.
    EXPECT_EQ(driver.recordList->tableName.length, 0u);
    EXPECT_TRUE(driver.scanFreeList);
    EXPECT_EQ(driver.callback, nullptr);
    EXPECT_EQ(driver.pageSize, 1024);
}

TEST(TableParser, CatalogueNameDropsEverythingFromTheFirstMarker) {
    // The second marker of "a.mipadqq.mipadqq" goes with the first. "a.mipadq" is one letter short
    // of the marker and "a.MIPADQQ" differs in case, so both stay whole.
    const std::pair<std::string, std::string> cases[] = {
        {"tb_c2cMsg_1.mipadqq", "tb_c2cMsg_1"},
        {"a.mipadqq.mipadqq", "a"},
        {".mipadqq", ""},
        {"plain", "plain"},
        {"a.mipadq", "a.mipadq"},
        {"a.MIPADQQ", "a.MIPADQQ"},
    };
    for (const auto& [registered, looked] : cases) EXPECT_EQ(CatalogueName(registered), looked);
}

}  // namespace
