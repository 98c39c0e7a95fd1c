// Times read as dates. Apps store a moment as a number counted from an epoch in a unit of their
// platform's: Unix seconds, milliseconds or microseconds since 1970 (Android, most apps), Apple
// seconds or nanoseconds since 2001 (iOS and macOS, Core Data), WebKit microseconds since 1601
// (Chrome), Windows FILETIME, 100 ns since 1601. A column is read as a time when its name says
// so (date, time, timestamp, created, modified, last_visit and the like) and its declared type
// is not TEXT; a value of it is read as the first of the column's epochs under which it falls
// on a plausible date (1995 to 2040; 2006 to 2040 for Apple's, whose small counts would
// otherwise read as dates just after 2001). Apple's epochs are the column's only when its table
// is an iOS or macOS store: a profile of one, or Core Data's names (ZMESSAGE.ZDATE).
//
// The ranges do not overlap once the Apple epochs are left out, and with them they overlap only
// with Unix seconds, which Apple seconds then take: a value reads the same in every output,
// whatever the other values of its column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class Epoch {
    UnixSeconds,
    UnixMilliseconds,
    UnixMicroseconds,
    AppleSeconds,
    AppleNanoseconds,
    WebKitMicroseconds,
    WindowsFiletime,
};

// "unix-seconds", "unix-milliseconds", "unix-microseconds", "apple-seconds",
// "apple-nanoseconds", "webkit-microseconds", "windows-filetime".
const char* EpochName(Epoch epoch);

// The epochs a column's values are read in, in the order they are tried; empty: not a time.
struct TimeColumn {
    std::vector<Epoch> epochs;
    bool empty() const { return epochs.empty(); }
};

// Whether values of the column `column` (declared or normalised type `type`) of the table
// `table`, searched with the parser `parser` ("generic", "message" or a profile's name), are
// read as times, and in which epochs.
TimeColumn TimeColumnOf(const std::string& column, const std::string& type,
                        const std::string& table, const std::string& parser);

struct TimeReading {
    Epoch epoch = Epoch::UnixSeconds;
    std::string utc;  // "2024-05-01T09:30:00Z", with the fraction of a second when it has one
};

// The reading of an integer or a real of a time column; nothing when it falls on no plausible
// date in any of the column's epochs.
std::optional<TimeReading> ReadTime(const TimeColumn& column, std::int64_t value);
std::optional<TimeReading> ReadTime(const TimeColumn& column, double value);

// "YYYY-MM-DDTHH:MM:SS" and, when `nanoseconds` is not zero, its fraction without trailing
// zeros, then "Z": for any second from year 1 to 9999 (a 32-bit time_t reaches only 2038).
std::string UtcDate(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace cli
