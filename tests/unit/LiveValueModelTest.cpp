// The model of a column made from its live values, as the engine reads them: how it judges a
// value read from free space, and the serial types it says the column's values usually have.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/SerialType.h"
#include "recovery/extended/LiveValueModel.h"

namespace {

// A column of `affinity` whose live values are those `select` (one result column) gives, read
// by the engine from an in-memory database.
ColumnValues ColumnOf(const std::string& select, Affinity affinity) {
    ColumnValues column(affinity, 1, 4);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* statement = nullptr;
    // The ASSERT macros cannot be used in a function that returns a value. After a failed prepare
    // the statement is null, so the first step returns an error and the column stays empty.
    EXPECT_EQ(sqlite3_prepare_v2(db, select.c_str(), -1, &statement, nullptr), SQLITE_OK) << select;
    while (sqlite3_step(statement) == SQLITE_ROW) column.Add(sqlite3_column_value(statement, 0));
    // Finalized before the close, which sqlite3_close refuses while a statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return column;
}

// The values 1..n of a sequence, as a select of `expression` over `x`.
std::string Series(int n, const std::string& expression) {
    // The recursion stops once x reaches n, giving n rows; the first row does not depend on n, so
    // even n = 0 gives one.
    return "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < " +
           std::to_string(n) + ") SELECT " + expression + " FROM s";
}

// Stores the number as a record does, big-endian in the size its serial type gives: 700003000
// becomes 29 B9 32 B8. The shift is done unsigned so that negative numbers keep their two's
// complement bytes. A type of size 0 carries its value itself and leaves no bytes.
CarvedValue IntegerValue(std::int64_t number) {
    CarvedValue value;
    value.serialType = IntegerSerialType(number, 4);
    const std::int64_t size = SerialTypeSize(value.serialType);
    for (std::int64_t i = size - 1; i >= 0; --i) {
        value.bytes.push_back(
            static_cast<char>((static_cast<std::uint64_t>(number) >> (8 * i)) & 0xFF));
    }
    value.hasBytes = size > 0;
    return value;
}

// Text types are odd numbers from 13 up, two apart for each byte: "hello" gets 23. The length
// counts bytes, not characters.
CarvedValue TextValue(const std::string& text) {
    CarvedValue value;
    value.serialType = 13 + 2 * text.size();
    value.bytes = text;
    value.hasBytes = !text.empty();
    return value;
}

// Relies on a default-constructed CarvedValue standing for NULL.
CarvedValue NullValue() { return CarvedValue(); }

TEST(LiveValueModel, JudgesAValueByWhatItsColumnHolds) {
    // Runs from 700000061 to 700006100, so 700003000 lies inside though no row holds it, 700010000
    // is 3900 past the end and 2327369 is far below.
    const ColumnValues dates = ColumnOf(Series(100, "700000000 + x * 61"), Affinity::Integer);
    const ColumnValues words =
        ColumnOf(Series(50, "substr('the quick brown fox jumps over the lazy dog', 1, 5 + x % 30)"),
                 Affinity::Text);
    // Zero-padded to 36 characters in each row, so a single byte less already counts against a
    // text; the lengths in words spread from 5 to 34.
    const ColumnValues keys = ColumnOf(Series(20, "printf('%036d', x)"), Affinity::Text);
    const ColumnValues sparse =
        ColumnOf(Series(30, "CASE WHEN x % 3 = 0 THEN NULL ELSE x END"), Affinity::Integer);
    // Two values are too few to rule a class out: the text that is Unlike among the dates is only
    // Unknown here.
    const ColumnValues few = ColumnOf(Series(2, "x"), Affinity::Integer);
    struct Case {
        const char* what;
        // A reference, so the columns above must outlive the table of cases.
        const ColumnValues& column;
        CarvedValue value;
        Likeness expected;
    };
    const Case cases[] = {
        {"a date in the range", dates, IntegerValue(700003000), Likeness::Like},
        {"a date just past it", dates, IntegerValue(700010000), Likeness::Unknown},
        {"bytes read at a wrong offset", dates, IntegerValue(2327369), Likeness::Unlike},
        {"text where dates are", dates, TextValue("hello"), Likeness::Unlike},
        {"NULL where no value is missing", dates, NullValue(), Likeness::Unlike},
        {"text of a length it holds", words, TextValue("brown fox"), Likeness::Like},
        {"longer text", words, TextValue(std::string(90, 'x')), Likeness::Unknown},
        {"text with a control character", words, TextValue("fox\x05jumps"), Likeness::Unlike},
        {"not well-formed text", words, TextValue("fo\xC3x"), Likeness::Unlike},
        {"a key of its one length", keys, TextValue(std::string(36, '7')), Likeness::Like},
        {"a key one byte short", keys, TextValue(std::string(35, '7')), Likeness::Unlike},
        {"NULL where values are missing", sparse, NullValue(), Likeness::Like},
        {"a class never seen in few values", few, TextValue("hello"), Likeness::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(c.column.Judge(c.value), c.expected) << c.what;
}

TEST(LiveValueModel, TellsTheSerialTypesAColumnsValuesUsuallyHave) {
    struct Case {
        const char* what;
        std::string select;
        Affinity affinity;
        std::vector<std::uint64_t> expected;
    };
    // An empty list means that no type is usual, either because the lengths vary (1 to 60
    // characters) or because there are too few values. The whole reals run from 1000 to 30000 and
    // fit two bytes, hence type 2. Their select still returns them as reals; the Real affinity is
    // what makes the model expect the integer form.
    const Case cases[] = {
        {"dates of four bytes", Series(100, "700000000 + x * 61"), Affinity::Integer, {4}},
        {"flags stored as the constants", Series(40, "x % 2"), Affinity::Integer, {8, 9}},
        {"keys of one length", Series(20, "printf('%036d', x)"), Affinity::Text, {13 + 2 * 36}},
        {"texts of many lengths",
         Series(60, "substr(hex(randomblob(40)), 1, x)"),
         Affinity::Text,
         {}},
        {"whole reals, stored as integers", Series(30, "x * 1000.0"), Affinity::Real, {2}},
        {"reals", Series(30, "x + 0.5"), Affinity::Real, {7}},
        {"too few values to tell", Series(3, "x"), Affinity::Integer, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColumnOf(c.select, c.affinity).UsualTypes(), c.expected) << c.what;
    }
}

}  // namespace
