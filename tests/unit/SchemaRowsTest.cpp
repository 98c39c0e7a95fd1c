// CREATE TABLE statements recovered from deleted schema rows are parsed by the engine in a
// database of their own that runs nothing but one CREATE TABLE.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recovery/extended/SchemaRows.h"
#include "tests/support/TempDir.h"

namespace {

TEST(SchemaRows, ACreateTableStatementGivesItsColumnsAndRowidAlias) {
    const std::optional<TableShape> shape = ParseCreateTable(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT NOT NULL "
        "UNIQUE, text TEXT, date INTEGER DEFAULT (strftime('%s','now')), amount DECIMAL(10,2), "
        "CHECK (length(guid) = 36))",
        7);
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->name, "message");
    EXPECT_EQ(shape->rootPage, 7);
    EXPECT_TRUE(shape->dropped);
    // The CHECK constraint is not a column, and the commas inside strftime(...) and DECIMAL(10,2)
    // do not split one, which leaves ROWID, guid, text, date and amount.
    ASSERT_EQ(shape->columns.size(), 5u);
    EXPECT_EQ(shape->rowidAlias, 0);
    EXPECT_EQ(shape->columns[1].name, "guid");
    EXPECT_EQ(shape->columns[4].declaredType, "DECIMAL(10,2)");
    // DECIMAL contains none of the type-name fragments SQLite maps to another affinity, so it
    // falls through to numeric.
    EXPECT_EQ(shape->columns[4].affinity, Affinity::Numeric);
}

TEST(SchemaRows, NothingButOneCreateTableStatementIsRun) {
    TempDir dir;
    const std::string attached = dir.File("attached.db");
    // Each entry must be refused as a whole, even when it begins with a valid CREATE TABLE. The
    // last one needs its explicit length, 23 + 1 + 14 = 38: without it the string would end at the
    // zero byte and leave an acceptable statement.
    const std::string cases[] = {
        "CREATE TABLE a (x TEXT); CREATE TABLE b (y TEXT)",
        "CREATE TABLE a (x TEXT); ATTACH '" + attached + "' AS other",
        "ATTACH '" + attached + "' AS other",
        "CREATE TABLE a AS SELECT 1 AS x",
        "CREATE TABLE a AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT i FROM n",
        "PRAGMA writable_schema = 1",
        "CREATE VIEW v AS SELECT 1",
        "CREATE TABLE k (a TEXT PRIMARY KEY) WITHOUT ROWID",
        "CREATE TABLE",
        "not sql at all",
        std::string("CREATE TABLE a (x TEXT)\0; DROP TABLE a", 38),
    };
    for (const std::string& sql : cases) {
        EXPECT_FALSE(ParseCreateTable(sql, 2).has_value()) << sql;
    }
    // An empty result alone would not show whether a refused ATTACH had already created its file.
    EXPECT_FALSE(FileExists(attached));
    // A closing semicolon and trailing white space do not count as a second statement.
    EXPECT_TRUE(ParseCreateTable("CREATE TABLE a (x TEXT);  \n", 2).has_value());
}

TEST(SchemaRows, TextOfEveryEncodingReadsAsUtf8) {
    EXPECT_EQ(TextAsUtf8("caf\xc3\xa9", 1), "caf\xc3\xa9");
    // Encoding 2 has the low byte first and 3 the high byte first. The explicit length of 8, four
    // characters of two bytes, keeps the embedded zeros.
    EXPECT_EQ(TextAsUtf8(std::string("c\0a\0f\0\xe9\0", 8), 2), "caf\xc3\xa9");
    EXPECT_EQ(TextAsUtf8(std::string("\0c\0a\0f\0\xe9", 8), 3), "caf\xc3\xa9");
}

}  // namespace
