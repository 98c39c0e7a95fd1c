/*
 * Builds small SQLite databases in temporary directories, loads their schema through CMasterTable
 * and compares the table names, root pages and SQL with what the engine wrote. DbBuilder writes
 * the file first, then LoadedCatalogue opens it by its wide path and fills the catalogue, and only
 * then do the tests query it. Tests of the fixture share one schema, but GoogleTest builds a fresh
 * fixture and so a fresh file for each. The plain tests bring their own files, for odd names and
 * for input that is no database; the last checks URI text alone and touches no file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dbfile/MasterTable.h"
#include "platform/WidePath.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/TempDir.h"

namespace {

// The result of LoadMasterTable is not looked at, so a failed load still returns a catalogue,
// which the tests judge by its entries.
std::unique_ptr<CMasterTable> LoadedCatalogue(const std::string& path) {
    auto catalogue = std::make_unique<CMasterTable>(platform::PathBytesToWide(path));
    catalogue->LoadMasterTable();
    return catalogue;
}

std::vector<std::string> Names(const CMasterTable& catalogue) {
    std::vector<std::string> names;
    for (const auto& entry : catalogue.entries) names.push_back(entry->name);
    return names;
}

class MasterTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        DbBuilder db(path);
        // One object of each schema type, so a loader that let indexes, views or triggers through
        // would show it. AUTOINCREMENT and fts4 add tables that no statement here names.
        db.Exec(
            "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT);"
            "CREATE TABLE handle (id TEXT, service TEXT);"
            "CREATE INDEX handle_id ON handle (id);"
            "CREATE VIEW texts AS SELECT text FROM message;"
            "CREATE TRIGGER keep AFTER DELETE ON handle BEGIN SELECT 1; END;"
            "CREATE VIRTUAL TABLE notes USING fts4(body);"
            "INSERT INTO message (text) VALUES ('hi');");
    }

    // Must stay declared before path, whose initialiser uses it: members are initialised in
    // declaration order.
    TempDir dir;
    std::string path = dir.File("sms.db");
};

TEST_F(MasterTableTest, ListsTheTablesTheEngineReportsInItsOrder) {
    std::vector<std::string> expected;
    std::vector<int> roots;
    {
        // The inner block ends this connection before the catalogue opens the same file.
        DbBuilder reference(path);
        for (const SqlRow& row :
             reference.Query("SELECT tbl_name, rootpage FROM sqlite_master WHERE type='table'")) {
            expected.push_back(row.values[0].bytes);
            roots.push_back(static_cast<int>(row.values[1].integer));
        }
    }
    const auto catalogue = LoadedCatalogue(path);
    EXPECT_EQ(Names(*catalogue), expected);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        EXPECT_EQ(catalogue->entries[i]->rootPageNo, roots[i]) << expected[i];
    }
}

TEST_F(MasterTableTest, KeepsTablesOnlyWithTheirSqlAndRootPages) {
    const auto catalogue = LoadedCatalogue(path);
    const std::vector<std::string> names = Names(*catalogue);
    auto listed = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    EXPECT_TRUE(listed("sqlite_sequence"));  // kept by the engine as an ordinary table
    EXPECT_TRUE(listed("notes_content"));    // a virtual table's shadow table
    EXPECT_FALSE(listed("handle_id"));
    EXPECT_FALSE(listed("texts"));
    EXPECT_FALSE(listed("keep"));

    // 0 means listed without a root page; a name that is not listed gives -1.
    EXPECT_EQ(catalogue->GetRootPageNo("notes"), 0);  // virtual tables have no b-tree
    // Page 1 holds the schema table itself, so the root of a user table is 2 or higher.
    EXPECT_GT(catalogue->GetRootPageNo("message"), 1);
    EXPECT_EQ(catalogue->GetTableSql("handle"), "CREATE TABLE handle (id TEXT, service TEXT)");
}

TEST_F(MasterTableTest, LookupsIgnoreTheCaseOfAsciiLettersOnly) {
    const auto catalogue = LoadedCatalogue(path);
    const int root = catalogue->GetRootPageNo("message");
    EXPECT_EQ(catalogue->GetRootPageNo("MESSAGE"), root);
    EXPECT_EQ(catalogue->GetRootPageNo("Message"), root);
    // A trailing space, a missing last letter and an empty name must all miss: whole names are
    // compared, not prefixes or trimmed text.
    EXPECT_EQ(catalogue->GetRootPageNo("message "), -1);
    EXPECT_EQ(catalogue->GetRootPageNo("messag"), -1);
    EXPECT_EQ(catalogue->GetRootPageNo(""), -1);
    EXPECT_EQ(catalogue->GetTableSql("HANDLE"), catalogue->GetTableSql("handle"));
    EXPECT_EQ(catalogue->GetTableSql("nothing"), "");
}

TEST(MasterTable, NonAsciiLettersMustMatchExactly) {
    TempDir dir;
    const std::string path = dir.File("names.db");
    DbBuilder(path).Exec("CREATE TABLE \"t\303\244ble\" (a TEXT);");  // t, a-umlaut in UTF-8, ble
    const auto catalogue = LoadedCatalogue(path);
    EXPECT_GT(catalogue->GetRootPageNo("T\303\244BLE"), 1);
    // The second bytes, 0xA4 and 0x84, differ by 0x20, just as ASCII 'a' and 'A' do, so folding
    // that bit in every byte would wrongly match here.
    EXPECT_EQ(catalogue->GetRootPageNo("t\303\204ble"), -1);  // upper-case A-umlaut
}

TEST(MasterTable, EmptyWhenThereIsNoDatabase) {
    TempDir dir;
    WriteFileBytes(dir.File("text.db"), std::string(4096, 'x'));
    for (const std::string& path : {dir.File("missing.db"), dir.File("text.db"), dir.path()}) {
        const auto catalogue = LoadedCatalogue(path);
        EXPECT_TRUE(catalogue->entries.empty()) << path;
        EXPECT_EQ(catalogue->GetRootPageNo("message"), -1);
        EXPECT_EQ(catalogue->GetTableSql("message"), "");
    }
    // Looking at a missing file must not create it, as an SQLite open with the create flag can.
    EXPECT_FALSE(FileExists(dir.File("missing.db")));
}

TEST(MasterTable, FileNamesCannotChangeHowTheEngineOpensTheFile) {
    TempDir dir;
    const std::string names[] = {
#if !defined(_WIN32)  // names Windows cannot hold: '?' and bytes that are no UTF-8
        "a?mode=rwc.db",
        "f\xFF\xFE.db",
#endif
        "b#frag.db",
        "c%3Fimmutable=0.db",
        "d&vfs=unix-none.db",
        "e name with spaces.db",
        "g%00.db",
    };
    for (const std::string& name : names) {
        const std::string path = dir.File(name);
        DbBuilder(path).Exec("CREATE TABLE only_here (a TEXT);");
        const auto catalogue = LoadedCatalogue(path);
        // Finding only_here shows that the very file was opened: a name cut at '#', or with %3F
        // decoded to '?', would lead to another path.
        EXPECT_EQ(Names(*catalogue), (std::vector<std::string>{"only_here"})) << name;
    }
}

TEST(ImmutableFileUri, EncodesEveryByteAUriWouldInterpret) {
    const std::pair<std::string, std::string> cases[] = {
        {"/data/sms.db", "file:///data/sms.db?immutable=1"},
        {"rel/sms.db", "file:rel/sms.db?immutable=1"},
        {"//server/share.db", "file:////server/share.db?immutable=1"},
        {"/a?mode=rw#x", "file:///a%3Fmode%3Drw%23x?immutable=1"},
        {"/100%.db", "file:///100%25.db?immutable=1"},
        {"/a b&c=d", "file:///a%20b%26c%3Dd?immutable=1"},
        {"/\xFF\x01", "file:///%FF%01?immutable=1"},
        {"/A-Z_a.z~0", "file:///A-Z_a.z~0?immutable=1"},
    };
    for (const auto& [path, uri] : cases) EXPECT_EQ(ImmutableFileUri(path), uri) << path;
}

}  // namespace
