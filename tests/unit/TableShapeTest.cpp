// SQLite's affinity rules, and how a record's serial types fit a table's columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recovery/TableShape.h"

namespace {

TEST(Affinity, FollowsTheRulesInTheirOrder) {
    struct Case {
        const char* declared;
        Affinity affinity;
    };
    const Case cases[] = {
        {"INTEGER", Affinity::Integer},
        {"int", Affinity::Integer},
        {"BIGINT UNSIGNED", Affinity::Integer},
        {"FLOATING POINT", Affinity::Integer},  // "INT"
        {"VARCHAR(30)", Affinity::Text},
        {"CHAR(10)", Affinity::Text},
        {"CLOB", Affinity::Text},
        {"text", Affinity::Text},
        {"CHARINT", Affinity::Integer},
        {"BLOB", Affinity::Blob},
        {"", Affinity::Blob},
        {"   ", Affinity::Blob},
        {"REAL", Affinity::Real},
        {"DOUBLE PRECISION", Affinity::Real},
        {"FLOAT", Affinity::Real},
        {"NUMERIC", Affinity::Numeric},
        {"DECIMAL(10,2)", Affinity::Numeric},
        {"DATETIME", Affinity::Numeric},
        {"BOOLEAN", Affinity::Numeric},
        {"STRING", Affinity::Numeric},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AffinityOf(c.declared), c.affinity) << c.declared;
    }
}

TEST(Affinity, SaysWhichStoredClassesAColumnHolds) {
    // A TEXT column turns numbers into text; the numeric ones keep text that is no number.
    EXPECT_EQ(FitOf(StorageClass::Integer, Affinity::Text), Fit::No);
    EXPECT_EQ(FitOf(StorageClass::Real, Affinity::Text), Fit::No);
    EXPECT_EQ(FitOf(StorageClass::Blob, Affinity::Text), Fit::Possible);
    EXPECT_EQ(FitOf(StorageClass::Text, Affinity::Integer), Fit::Possible);
    EXPECT_EQ(FitOf(StorageClass::Integer, Affinity::Real), Fit::Typical);  // whole reals
    EXPECT_EQ(FitOf(StorageClass::Text, Affinity::Numeric), Fit::Typical);  // dates as text
    EXPECT_EQ(FitOf(StorageClass::Blob, Affinity::Blob), Fit::Typical);
    EXPECT_EQ(FitOf(StorageClass::Null, Affinity::Text), Fit::Typical);
    EXPECT_EQ(FitOf(StorageClass::Invalid, Affinity::Blob), Fit::No);
    EXPECT_EQ(ClassOf(0), StorageClass::Null);
    EXPECT_EQ(ClassOf(9), StorageClass::Integer);
    EXPECT_EQ(ClassOf(7), StorageClass::Real);
    EXPECT_EQ(ClassOf(10), StorageClass::Invalid);
    EXPECT_EQ(ClassOf(12), StorageClass::Blob);
    EXPECT_EQ(ClassOf(13), StorageClass::Text);
}

TEST(TableShape, ScoresARecordByHowItsValuesFitTheColumns) {
    const TableShape notes = MakeTableShape("notes", "", 2,
                                            {{"id", "INTEGER", Affinity::Integer},
                                             {"title", "TEXT", Affinity::Text},
                                             {"stars", "INT", Affinity::Integer},
                                             {"extra", "", Affinity::Blob}},
                                            {1, 0, 0, 0}, false);
    EXPECT_EQ(notes.rowidAlias, 0);
    struct Case {
        std::vector<std::uint64_t> types;
        bool allowFewer;
        bool strict;
        int score;
    };
    const Case cases[] = {
        {{0, 23, 1, 0}, false, false, 4},   // text and integer where expected
        {{0, 23, 1, 16}, false, false, 5},  // a blob without affinity weighs less
        {{1, 23, 1, 0}, false, false, -1},  // the rowid alias is stored as NULL
        {{0, 1, 1, 0}, false, false, -1},   // an integer in a TEXT column
        {{0, 23, 23, 0}, false, false, 3},  // text in an INT column may stand there
        {{0, 23, 23, 0}, false, true, -1},  // but not as a rule
        {{0, 23, 1}, false, false, -1},     // a value short
        {{0, 23, 1}, true, false, 4},       // written before a column was added
        {{0}, true, false, -1},             // most columns missing
        {{0, 23, 1, 0, 0}, true, false, -1},
        {{0, 23, 10, 0}, false, false, -1},  // a reserved serial type
    };
    for (const Case& c : cases) {
        EXPECT_EQ(notes.Score(c.types, c.allowFewer, c.strict), c.score)
            << testing::PrintToString(c.types);
    }

    // Only a single INTEGER primary-key column of a rowid table is the rowid alias.
    const std::vector<ColumnShape> two = {{"a", "INTEGER", Affinity::Integer},
                                          {"b", "INTEGER", Affinity::Integer}};
    EXPECT_EQ(MakeTableShape("t", "", 2, two, {1, 2}, false).rowidAlias, -1);
    EXPECT_EQ(MakeTableShape("t", "", 2, two, {0, 1}, false).rowidAlias, 1);
    EXPECT_EQ(MakeTableShape("t", "", 2, two, {0, 1}, true).rowidAlias, -1);
    const std::vector<ColumnShape> intKey = {{"a", "INT", Affinity::Integer}};
    EXPECT_EQ(MakeTableShape("t", "", 2, intKey, {1}, false).rowidAlias, -1);
}

}  // namespace
