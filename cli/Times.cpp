/*
 * Decides from a column's name, declared type, table and parser whether its numbers are moments,
 * and turns such numbers into UTC text. TimeColumnOf comes first and fixes an ordered list of
 * epochs; both ReadTime overloads walk that list and stop at the first epoch that gives a
 * plausible date, so the order settles ambiguous values. One constant table supplies origin, unit
 * and first year, and each reading is brought to whole seconds from 1970 plus a remainder before
 * UtcDate formats it.
 */
#include "cli/Times.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace cli {

namespace {

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil).
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February count as months of the year before, so a leap day is the last day of
    // its year and shifts no other month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so a negative year is moved down by 399 to land in the
    // 400-year era below it.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March: for 1 January 2001, (153 * 10 + 2) / 5 gives 306. With era 5 and year 0
    // of that era the result is 730485 + 306 - 719468 = 11323 days.
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t YearStart(std::int64_t year) { return DaysFromCivil(year, 1, 1) * kDay; }

// Each epoch: its name, where it begins (seconds from 1970-01-01 UTC), its units in a second,
// and the first year one of its values is taken to fall in. Every epoch's plausible dates end
// with 2040.
struct EpochRule {
    Epoch epoch;
    const char* name;
    std::int64_t origin;
    std::int64_t perSecond;
    std::int64_t firstYear;
};

constexpr std::int64_t kFrom1601 = -YearStart(1970) + YearStart(1601);  // negative
constexpr std::int64_t kLastYear = 2040;

// Must stay in the order of the Epoch enumerators, because RuleOf uses the enumerator's value as
// the index.
constexpr EpochRule kEpochs[] = {
    {Epoch::UnixSeconds, "unix-seconds", 0, 1, 1995},
    {Epoch::UnixMilliseconds, "unix-milliseconds", 0, 1000, 1995},
    {Epoch::UnixMicroseconds, "unix-microseconds", 0, 1000000, 1995},
    {Epoch::AppleSeconds, "apple-seconds", YearStart(2001), 1, 2006},
    {Epoch::AppleNanoseconds, "apple-nanoseconds", YearStart(2001), 1000000000, 2006},
    {Epoch::WebKitMicroseconds, "webkit-microseconds", kFrom1601, 1000000, 1995},
    {Epoch::WindowsFiletime, "windows-filetime", kFrom1601, 10000000, 1995},
};

const EpochRule& RuleOf(Epoch epoch) { return kEpochs[static_cast<int>(epoch)]; }

// The upper bound is exclusive at the start of 2041, so the last second of 2040 still passes.
bool Plausible(const EpochRule& rule, std::int64_t seconds) {
    return seconds >= YearStart(rule.firstYear) && seconds < YearStart(kLastYear + 1);
}

// The profiles of iOS and macOS stores, whose times count from 2001 (ScanDelType/Profiles.def;
// "message" is the message table of the iOS message store).
constexpr const char* kAppleProfiles[] = {
    "message", "SmsHandle", "Chat",     "CallRecord",    "WhatsApp", "Note",     "NoteData",
    "KikSms",  "ViberSms",  "Bookmark", "SafariHistory", "Contact",  "ZMessage", "ZChat",
};

// Parts of a column's name that mark a time, and parts that mark a number of another kind.
constexpr const char* kTimeWords[] = {"date",  "time",  "stamp",  "creat", "modif",
                                      "visit", "expir", "access", "utc",   "updated"};
// These outrank the time words: "timezone" and "date_format" contain one of those too, yet hold no
// moment.
constexpr const char* kOtherWords[] = {"zone",  "duration", "interval", "timeout",
                                       "timer", "count",    "offset",   "length",
                                       "size",  "format",   "number",   "version"};

std::string Folded(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

bool HasAny(const std::string& folded, const char* const* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (folded.find(words[i]) != std::string::npos) return true;
    }
    return false;
}

bool EndsWith(const std::string& text, const char* end) {
    const std::size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// created_at, sentAt.
bool NamedAt(const std::string& name) {
    if (EndsWith(Folded(name), "_at")) return true;
    // The capital A after a lower-case letter marks a word of its own, so "sentAt" passes while
    // "flat" does not. The size test comes first because the third character from the end is read.
    return name.size() > 2 && EndsWith(name, "At") && name[name.size() - 3] >= 'a' &&
           name[name.size() - 3] <= 'z';
}

bool MarksTime(const std::string& name) {
    const std::string folded = Folded(name);
    if (HasAny(folded, kOtherWords, std::size(kOtherWords))) return false;
    // "Id" is compared with its case kept, so a name that merely ends in the letters "id", such as
    // "timePaid", is not turned away.
    if (EndsWith(folded, "_id") || EndsWith(name, "Id")) return false;  // creator_id, dateId
    return HasAny(folded, kTimeWords, std::size(kTimeWords)) || NamedAt(name);
}

// Core Data's names: Z and a capital (ZMESSAGE, ZDATE).
bool CoreDataName(const std::string& name) {
    return name.size() >= 2 && name[0] == 'Z' &&
           ((name[1] >= 'A' && name[1] <= 'Z') || (name[1] >= '0' && name[1] <= '9'));
}

bool AppleStore(const std::string& table, const std::string& column, const std::string& parser) {
    for (const char* profile : kAppleProfiles) {
        if (parser == profile) return true;
    }
    return CoreDataName(table) || CoreDataName(column);
}

// Rounds down where the language rounds towards zero, for a positive divisor: -1 by 1000 gives -1,
// which leaves a remainder of 999 and not -1. Times before an epoch thus keep a fraction that
// counts forwards.
std::int64_t FloorDivide(std::int64_t value, std::int64_t by) {
    const std::int64_t quotient = value / by;
    return value % by < 0 ? quotient - 1 : quotient;
}

}  // namespace

const char* EpochName(Epoch epoch) { return RuleOf(epoch).name; }

TimeColumn TimeColumnOf(const std::string& column, const std::string& type,
                        const std::string& table, const std::string& parser) {
    TimeColumn time;
    const std::string folded = Folded(type);
    const bool text = folded.find("text") != std::string::npos ||
                      folded.find("char") != std::string::npos ||
                      folded.find("clob") != std::string::npos;
    if (text || !MarksTime(column)) return time;
    // Apple's epochs go in ahead of the others because ReadTime takes the first that fits:
    // 1000000000 is a date in 2032 as Apple seconds and one in 2001 as Unix seconds, and both are
    // plausible.
    if (AppleStore(table, column, parser)) {
        time.epochs = {Epoch::AppleSeconds, Epoch::AppleNanoseconds};
    }
    for (const Epoch epoch : {Epoch::UnixSeconds, Epoch::UnixMilliseconds, Epoch::UnixMicroseconds,
                              Epoch::WebKitMicroseconds, Epoch::WindowsFiletime}) {
        time.epochs.push_back(epoch);
    }
    return time;
}

std::optional<TimeReading> ReadTime(const TimeColumn& column, std::int64_t value) {
    for (const Epoch epoch : column.epochs) {
        const EpochRule& rule = RuleOf(epoch);
        const std::int64_t whole = FloorDivide(value, rule.perSecond);
        // Between 0 and perSecond - 1, as the division rounds down. For 1714555800123 in
        // milliseconds, whole is 1714555800 and part is 123, scaled below to 123000000
        // nanoseconds: 2024-05-01T09:30:00.123Z.
        const std::int64_t part = value - whole * rule.perSecond;
        const std::int64_t seconds = whole + rule.origin;
        if (!Plausible(rule, seconds)) continue;
        return TimeReading{epoch, UtcDate(seconds, part * (1000000000 / rule.perSecond))};
    }
    return std::nullopt;
}

std::optional<TimeReading> ReadTime(const TimeColumn& column, double value) {
    if (!std::isfinite(value)) return std::nullopt;
    for (const Epoch epoch : column.epochs) {
        const EpochRule& rule = RuleOf(epoch);
        const double at = value / static_cast<double>(rule.perSecond);
        const double whole = std::floor(at);
        // Outside the plausible dates (and so far inside int64's range) before it is converted.
        if (whole < static_cast<double>(YearStart(1990) - rule.origin) ||
            whole > static_cast<double>(YearStart(2050) - rule.origin)) {
            // These bounds are wider than any epoch's plausible years; they only keep the
            // conversion to an integer in range, and Plausible makes the exact decision
            // afterwards.
            continue;
        }
        std::int64_t seconds = static_cast<std::int64_t>(whole) + rule.origin;
        // To the microsecond: a double of seconds since 1970 holds no finer.
        std::int64_t micros = std::llround((at - whole) * 1e6);
        // Rounding can reach a full second: a fraction of 0.9999996 becomes 1000000 microseconds,
        // which has to carry, or UtcDate would get a fraction of ten digits.
        if (micros >= 1000000) {
            micros -= 1000000;
            ++seconds;
        }
        // Tested after the carry, which may have moved the time over the edge of the range.
        if (!Plausible(rule, seconds)) continue;
        return TimeReading{epoch, UtcDate(seconds, micros * 1000)};
    }
    return std::nullopt;
}

std::string UtcDate(std::int64_t seconds, std::int64_t nanoseconds) {
    // H. Hinnant's civil_from_days.
    const std::int64_t days = FloorDivide(seconds, kDay);
    const std::int64_t inDay = seconds - days * kDay;
    // Counts days from 1 March of year 0, undoing the shift at the end of DaysFromCivil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. For day 8827 of an era, (8827 - 6) / 365 is
    // year 24, and day 61 of it remains, which the lines below turn into 1 May.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // The computed year begins in March, so January and February belong to the next calendar year.
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day,
                                   inDay / 3600, inDay / 60 % 60, inDay % 60);
    if (nanoseconds != 0) {
        // Padding to nine digits keeps leading zeros: 5000000 gives "005000000" and then ".005".
        // The loop stops at a digit other than zero, which exists because the value is not zero.
        std::string fraction = fmt::format("{:09}", nanoseconds);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + "Z";
}

}  // namespace cli
