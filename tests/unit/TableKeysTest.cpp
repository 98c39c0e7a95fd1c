// What the engine says of a table's columns and keys, and the defaults a record written before
// ALTER TABLE ADD COLUMN is read with, against what the engine itself reads.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "recovery/TableKeys.h"
#include "recovery/TableShape.h"

namespace {

struct Memory {
    Memory() { sqlite3_open(":memory:", &db); }
    ~Memory() { sqlite3_close(db); }
    bool Exec(const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3* db = nullptr;
};

// What the engine reads for column `b`, added with `declared` and DEFAULT `text` to a table of
// one row written before; nothing when the engine refuses to add such a column.
std::optional<EngineValue> EngineReads(const std::string& declared, const std::string& text) {
    Memory memory;
    if (!memory.Exec("CREATE TABLE t(a); INSERT INTO t VALUES (1);") ||
        !memory.Exec("ALTER TABLE t ADD COLUMN b " + declared + " DEFAULT " + text)) {
        return std::nullopt;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(memory.db, "SELECT b FROM t", -1, &statement, nullptr);
    EngineValue value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        switch (sqlite3_column_type(statement, 0)) {
            case SQLITE_INTEGER:
                value.kind = EngineValue::Kind::Integer;
                value.integer = sqlite3_column_int64(statement, 0);
                break;
            case SQLITE_FLOAT:
                value.kind = EngineValue::Kind::Real;
                value.real = sqlite3_column_double(statement, 0);
                break;
            case SQLITE_TEXT:
                value.kind = EngineValue::Kind::Text;
                value.bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                break;
            case SQLITE_BLOB:
                value.kind = EngineValue::Kind::Blob;
                value.bytes.assign(static_cast<const char*>(sqlite3_column_blob(statement, 0)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
                break;
            default:
                break;
        }
    }
    sqlite3_finalize(statement);
    return value;
}

std::string Describe(const std::optional<EngineValue>& value) {
    if (!value) return "nothing";
    switch (value->kind) {
        case EngineValue::Kind::Null:
            return "NULL";
        case EngineValue::Kind::Integer:
            return "integer " + std::to_string(value->integer);
        case EngineValue::Kind::Real:
            return "real " + std::to_string(value->real);
        case EngineValue::Kind::Text:
            return "text '" + value->bytes + "'";
        case EngineValue::Kind::Blob:
            return "blob of " + std::to_string(value->bytes.size());
    }
    return "?";
}

TEST(DefaultValue, IsWhatTheEngineReadsForAColumnARecordLacks) {
    // Every literal form a default takes, in a column of each affinity.
    const char* const declared[] = {"INTEGER", "TEXT", "REAL", "NUMERIC", "", "BOOLEAN"};
    const char* const defaults[] = {"0",
                                    "1",
                                    "-5",
                                    "+7",
                                    "2147483647",
                                    "2147483648",
                                    "-2147483649",
                                    "007",
                                    "9223372036854775807",
                                    "99999999999999999999",
                                    "1.5",
                                    "-0.25",
                                    "2.0",
                                    "1e3",
                                    ".5",
                                    "0x10",
                                    "0x7FFFFFFF",
                                    "'abc'",
                                    "'5'",
                                    "' 12 '",
                                    "'1.5'",
                                    "'it''s'",
                                    "'0x10'",
                                    "''",
                                    "NULL",
                                    "TRUE",
                                    "false",
                                    "X'CAFE'",
                                    "x''",
                                    "\"quoted\"",
                                    "bare_word",
                                    "-0.0"};
    for (const char* type : declared) {
        for (const char* text : defaults) {
            SCOPED_TRACE(std::string(type) + " DEFAULT " + text);
            const std::optional<EngineValue> engine = EngineReads(type, text);
            ASSERT_TRUE(engine.has_value()) << "the engine adds such a column";
            const std::optional<EngineValue> read = DefaultValueOf(text, AffinityOf(type));
            // How a TEXT column reads TRUE and FALSE has changed between versions of the
            // engine: such a default is not read.
            const std::string word = text;
            if (AffinityOf(type) == Affinity::Text && (word == "TRUE" || word == "false")) {
                EXPECT_FALSE(read.has_value());
                continue;
            }
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(Describe(read), Describe(engine));
            if (read->kind == EngineValue::Kind::Real && engine->kind == EngineValue::Kind::Real) {
                EXPECT_EQ(read->real, engine->real);
            }
            EXPECT_EQ(read->bytes, engine->bytes);
        }
    }
}

TEST(DefaultValue, IsNothingWhereTheColumnCannotHaveBeenAdded) {
    // ALTER TABLE ADD COLUMN refuses these; a column with one stood in the table from the start.
    for (const char* text : {"CURRENT_TIMESTAMP", "current_date", "(1 + 1)", "(abs(-3))"}) {
        EXPECT_FALSE(EngineReads("TEXT", text).has_value()) << text;
        EXPECT_FALSE(DefaultValueOf(text, Affinity::Text).has_value()) << text;
    }
    // Forms not read here are nothing too, never a guess.
    for (const char* text : {"", "'unterminated", "X'ABC'", "1_000", "- 'a'", "0x1FFFFFFFF"}) {
        EXPECT_FALSE(DefaultValueOf(text, Affinity::Integer).has_value()) << text;
    }
}

TEST(TableKeys, SaysWhichColumnsCanHaveBeenAddedAndWhichKeysTellRowsApart) {
    Memory memory;
    ASSERT_TRUE(memory.Exec(
        "CREATE TABLE m (id INTEGER PRIMARY KEY, guid TEXT UNIQUE NOT NULL, name TEXT, code TEXT, "
        "stamp TEXT DEFAULT CURRENT_TIMESTAMP, flags INTEGER NOT NULL DEFAULT 0, note TEXT, "
        "g INTEGER GENERATED ALWAYS AS (flags + 1) VIRTUAL, service TEXT NOT NULL DEFAULT 'SMS', "
        "UNIQUE (name COLLATE NOCASE, code));"
        "CREATE UNIQUE INDEX m_note ON m (note COLLATE RTRIM);"
        "CREATE UNIQUE INDEX m_partial ON m (code) WHERE code IS NOT NULL;"
        "CREATE UNIQUE INDEX m_expression ON m (lower(note));"));
    // The columns a record holds: the VIRTUAL one is not among them.
    std::vector<ColumnShape> columns;
    std::vector<int> keys;
    for (const auto& [name, type] :
         std::vector<std::pair<const char*, const char*>>{{"id", "INTEGER"},
                                                          {"guid", "TEXT"},
                                                          {"name", "TEXT"},
                                                          {"code", "TEXT"},
                                                          {"stamp", "TEXT"},
                                                          {"flags", "INTEGER"},
                                                          {"note", "TEXT"},
                                                          {"service", "TEXT"}}) {
        columns.emplace_back(name, type, AffinityOf(type));
        keys.push_back(std::string(name) == "id" ? 1 : 0);
    }
    TableShape shape = MakeTableShape("m", "", 2, columns, keys, false);
    EXPECT_FALSE(shape.described);
    EXPECT_EQ(shape.FewestValues(), 4u);       // a few columns short, not most of them
    EXPECT_FALSE(shape.ShowsGainedColumns());  // no live record read
    DescribeKeys(memory.db, shape);
    ASSERT_TRUE(shape.described);

    // The key columns and the one of CURRENT_TIMESTAMP cannot have been added; the others can,
    // and a record without them reads their defaults.
    const bool addable[] = {false, false, false, false, false, true, true, true};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(shape.columns[i].addable, addable[i]) << shape.columns[i].name;
    }
    EXPECT_EQ(shape.columns[5].missing.kind, EngineValue::Kind::Integer);
    EXPECT_EQ(shape.columns[5].missing.integer, 0);
    EXPECT_EQ(shape.columns[6].missing.kind, EngineValue::Kind::Null);
    EXPECT_EQ(shape.columns[7].missing.bytes, "SMS");
    EXPECT_EQ(shape.FewestValues(), 5u);
    // The narrowest live record says how far the table has grown since.
    shape.narrowestLive = 7;
    EXPECT_EQ(shape.FewestValues(), 7u);
    EXPECT_TRUE(shape.ShowsGainedColumns());
    shape.narrowestLive = 2;
    EXPECT_EQ(shape.FewestValues(), 5u);

    // A NOT NULL column holds NULL in no record of the table; other columns may.
    const bool notNull[] = {false, true, false, false, false, true, false, true};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(shape.columns[i].notNull, notNull[i]) << shape.columns[i].name;
    }
    EXPECT_GE(shape.Score({0, 23, 0, 23, 23, 1, 23, 19}), 0);
    EXPECT_EQ(shape.Score({0, 0, 23, 23, 23, 1, 23, 19}), -1);
    EXPECT_EQ(shape.Score({0, 23, 23, 23, 23, 1, 23, 0}), -1);

    // The keys: guid, (name, code) with their collations, note; not the partial index, nor the
    // one on an expression, nor the rowid.
    ASSERT_EQ(shape.keys.size(), 3u);
    std::vector<std::vector<std::size_t>> keyColumns;
    for (const TableKey& key : shape.keys) keyColumns.push_back(key.columns);
    EXPECT_NE(std::find(keyColumns.begin(), keyColumns.end(), std::vector<std::size_t>{1}),
              keyColumns.end());
    EXPECT_NE(std::find(keyColumns.begin(), keyColumns.end(), std::vector<std::size_t>{2, 3}),
              keyColumns.end());
    EXPECT_NE(std::find(keyColumns.begin(), keyColumns.end(), std::vector<std::size_t>{6}),
              keyColumns.end());
    for (const TableKey& key : shape.keys) {
        if (key.columns == std::vector<std::size_t>{2, 3}) {
            EXPECT_EQ(key.collations,
                      (std::vector<Collation>{Collation::NoCase, Collation::Binary}));
        }
        if (key.columns == std::vector<std::size_t>{6}) {
            EXPECT_EQ(key.collations, std::vector<Collation>{Collation::RTrim});
        }
    }

    // A record of fewer values fits down to the fewest, and the readings of fewer values take
    // the first columns alone.
    EXPECT_GE(shape.Score({0, 23, 23, 23, 23, 1}, true), 0);
    EXPECT_EQ(shape.Score({0, 23, 23, 23, 23, 1}, false), -1);
    EXPECT_EQ(shape.Score({0, 23, 23, 23}, true), -1);
    const TableShape first = shape.FirstColumns(6);
    EXPECT_EQ(first.columns.size(), 6u);
    EXPECT_EQ(first.FewestValues(), 6u);
    EXPECT_TRUE(first.keys.empty());
}

TEST(TableKeys, LeavesATableTheEngineDoesNotKnowUndescribed) {
    Memory memory;
    ASSERT_TRUE(memory.Exec("CREATE TABLE other (a TEXT, b TEXT)"));
    std::vector<ColumnShape> columns{{"a", "TEXT", Affinity::Text}, {"b", "TEXT", Affinity::Text}};
    // No such table, and a table whose columns are not the shape's.
    for (const char* name : {"missing", "other"}) {
        TableShape shape = MakeTableShape(name, "", 2, columns, {0, 0}, false);
        if (std::string(name) == "other") shape.columns[1].name = "c";
        DescribeKeys(memory.db, shape);
        EXPECT_FALSE(shape.described) << name;
        EXPECT_TRUE(shape.keys.empty()) << name;
    }
}

}  // namespace
