// Times read as dates: a value of every epoch the outputs read, values just inside and just
// outside each epoch's plausible dates, the names that mark a time and those that do not, and
// the UTC text of dates a 32-bit time_t cannot hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cli/Times.h"

namespace {

using cli::TimeColumnOf;

// One row of the table below. The column, table and parser names together decide how a number may
// be read: 721692800 in `ZDATE` of `ZCALLRECORD` is a date of 2023, while the same number in
// `date` of a generic table `t` is not read at all.
struct IntegerCase {
    const char* what;
    const char* column;
    const char* table;
    const char* parser;
    std::int64_t value;
    const char* utc;    // null: not read as a date
    // Null exactly where `utc` is null. The loop tests `utc` alone, so a new row has to set both
    // or neither.
    const char* epoch;  // the epoch it was read in
};

// 2023-11-14T22:13:20Z is 1700000000 s after 1970, 721692800 s after 2001 and 13344473600 s
// after 1601.
const IntegerCase kIntegers[] = {
    {"Unix seconds", "date", "sms", "generic", 1700000000, "2023-11-14T22:13:20Z", "unix-seconds"},
    {"Unix milliseconds", "date", "sms", "generic", 1700000000123, "2023-11-14T22:13:20.123Z",
     "unix-milliseconds"},
    {"Unix microseconds", "timestamp", "t", "generic", 1700000000123456,
     "2023-11-14T22:13:20.123456Z", "unix-microseconds"},
    {"WebKit microseconds", "last_visit_time", "urls", "generic", 13344473600000001,
     "2023-11-14T22:13:20.000001Z", "webkit-microseconds"},
    {"Windows FILETIME", "modified", "files", "generic", 133444736001234567,
     "2023-11-14T22:13:20.1234567Z", "windows-filetime"},
    {"Apple seconds, Core Data", "ZDATE", "ZCALLRECORD", "CallRecord", 721692800,
     "2023-11-14T22:13:20Z", "apple-seconds"},
    {"Apple nanoseconds, the message store", "date", "message", "message", 721692800123456789,
     "2023-11-14T22:13:20.123456789Z", "apple-nanoseconds"},
    {"Unix seconds in an Apple store, past Apple's dates", "date", "message", "message", 2000000000,
     "2033-05-18T03:33:20Z", "unix-seconds"},
    {"the first second of 1995", "created_at", "t", "generic", 788918400, "1995-01-01T00:00:00Z",
     "unix-seconds"},
    {"the last second of 2040", "sentAt", "t", "generic", 2240611199, "2040-12-31T23:59:59Z",
     "unix-seconds"},
    {"the first second of 2006 since 2001", "ZTIMESTAMP", "ZWAMESSAGE", "WhatsApp", 157766400,
     "2006-01-01T00:00:00Z", "apple-seconds"},
    {"the first FILETIME of 1995", "expires", "t", "generic", 124333920000000000,
     "1995-01-01T00:00:00Z", "windows-filetime"},
    // Near the edges, and the counts that mean "not set": never read as dates.
    {"the last second of 1994", "date", "t", "generic", 788918399, nullptr, nullptr},
    {"the first second of 2041", "date", "t", "generic", 2240611200, nullptr, nullptr},
    {"milliseconds of 1994", "date", "t", "generic", 788918399999, nullptr, nullptr},
    {"milliseconds of 2041", "date", "t", "generic", 2240611200000, nullptr, nullptr},
    {"microseconds of 1994", "date", "t", "generic", 788918399999999, nullptr, nullptr},
    {"microseconds of 2041", "date", "t", "generic", 2240611200000000, nullptr, nullptr},
    {"the last FILETIME of 1994", "date", "t", "generic", 124333919999999999, nullptr, nullptr},
    {"zero", "date", "t", "generic", 0, nullptr, nullptr},
    {"minus one", "date", "t", "generic", -1, nullptr, nullptr},
    {"a count", "date", "t", "generic", 42, nullptr, nullptr},
    {"Apple seconds of 2005", "ZDATE", "ZCALLRECORD", "CallRecord", 157766399, nullptr, nullptr},
    {"Apple nanoseconds of 2005", "date", "message", "message", 157766399999999999, nullptr,
     nullptr},
    {"Apple seconds outside an Apple store", "date", "t", "generic", 721692800, nullptr, nullptr},
    {"a yyyymmdd number", "date", "t", "generic", 20231114, nullptr, nullptr},
    // Names that are not times, whatever the value.
    {"a duration", "duration", "call", "generic", 1700000000, nullptr, nullptr},
    {"a time zone", "timezone", "t", "generic", 1700000000, nullptr, nullptr},
    {"an id", "creator_id", "t", "generic", 1700000000, nullptr, nullptr},
    {"a name that says nothing", "address", "t", "generic", 1700000000, nullptr, nullptr},
};

// Each row goes through two steps, either of which may refuse it: `TimeColumnOf` judges the names,
// then `ReadTime` judges the value. Every column here is declared INTEGER, so only names and
// values vary.
TEST(Times, EachEpochIsReadInItsPlausibleDatesOnly) {
    for (const IntegerCase& c : kIntegers) {
        SCOPED_TRACE(c.what);
        const cli::TimeColumn column = TimeColumnOf(c.column, "INTEGER", c.table, c.parser);
        const std::optional<cli::TimeReading> read = cli::ReadTime(column, c.value);
        if (c.utc == nullptr) {
            // The message dereferences `read`, which is sound because gtest evaluates it only when
            // the expectation fails, that is, when there is a reading to show.
            EXPECT_FALSE(read) << read->utc << " " << cli::EpochName(read->epoch);
            // Without this the row would go on to `ASSERT_TRUE(read)` and fail there, and its null
            // `epoch` would be compared as a name.
            continue;
        }
        // An assertion rather than an expectation, since the next lines dereference `read`. It
        // ends the test at the first row that is not read, leaving later rows unchecked.
        ASSERT_TRUE(read);
        // The fraction keeps the precision of the unit. The FILETIME 133444736001234567 counts
        // tenths of a microsecond, so it is 13344473600 s after 1601 and .1234567, seven digits;
        // whole seconds show no fraction.
        EXPECT_EQ(read->utc, c.utc);
        EXPECT_STREQ(cli::EpochName(read->epoch), c.epoch);
    }
}

// Values stored as doubles keep their fraction. The fractions used, .5 and .25, are exact in
// binary, so the expected texts do not depend on rounding.
TEST(Times, RealsAndTextColumns) {
    const cli::TimeColumn apple = TimeColumnOf("ZTIMESTAMP", "REAL", "ZCALLRECORD", "CallRecord");
    // Apple's count starts 978307200 s after 1970, so this is 1700000000.5 in Unix seconds.
    const std::optional<cli::TimeReading> half = cli::ReadTime(apple, 721692800.5);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->utc, "2023-11-14T22:13:20.5Z");
    EXPECT_EQ(half->epoch, cli::Epoch::AppleSeconds);
    const cli::TimeColumn unix = TimeColumnOf("time", "REAL", "t", "generic");
    ASSERT_TRUE(cli::ReadTime(unix, 1700000000.25));
    EXPECT_EQ(cli::ReadTime(unix, 1700000000.25)->utc, "2023-11-14T22:13:20.25Z");
    // Far outside a 64-bit integer, where converting the double would be undefined behaviour, so
    // it has to be refused before any conversion.
    EXPECT_FALSE(cli::ReadTime(unix, 1e300));
    EXPECT_FALSE(cli::ReadTime(unix, -1e300));
    // This is NaN, for which every ordered comparison is false: a range check that only rejects
    // values below or above its bounds would let it through.
    EXPECT_FALSE(cli::ReadTime(unix, 0.0 / 0.0));
    // A text column holds dates as text: nothing of it is read.
    EXPECT_TRUE(TimeColumnOf("date", "TEXT", "t", "generic").empty());
    // The declared type need not be the word TEXT: SQLite gives any type containing CHAR text
    // affinity, and such a column is left alone too.
    EXPECT_TRUE(TimeColumnOf("created", "VARCHAR(20)", "t", "generic").empty());
    // SQLite allows a column with no declared type, which may hold numbers, so here the name alone
    // is enough.
    EXPECT_FALSE(TimeColumnOf("created", "", "t", "generic").empty());
}

// The arguments are seconds from 1970, which may be negative, and nanoseconds within that second.
// The first date is past 2147483647, the largest signed 32-bit count.
TEST(Times, UtcDatesBeyondWhatA32BitTimeHolds) {
    EXPECT_EQ(cli::UtcDate(4102444800, 0), "2100-01-01T00:00:00Z");
    // Days have to be rounded down, not toward zero: -1 s is day -1 with 86399 s left, which is
    // 23:59:59 of the day before.
    EXPECT_EQ(cli::UtcDate(-1, 0), "1969-12-31T23:59:59Z");
    // Day 11016 after 1970 is a leap day, as 2000 is divisible by 400. The half second prints as
    // .5, its trailing zeros dropped.
    EXPECT_EQ(cli::UtcDate(951782400, 500000000), "2000-02-29T00:00:00.5Z");
    EXPECT_EQ(cli::UtcDate(-11644473600, 0), "1601-01-01T00:00:00Z");
}

}  // namespace
