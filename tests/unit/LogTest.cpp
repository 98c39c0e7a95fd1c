/*
 * Checks what WriteLog sends to the log: a line prefixed according to its level, or nothing when
 * the threshold, the level or an empty text holds it back. LogCapture collects the lines as
 * priority and text, and the tests compare the whole list, so an extra line fails as a missing one
 * does.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Log.h"
#include "tests/support/LogCapture.h"

namespace {

using Lines = std::vector<std::string>;

struct LevelCase {
    const char* what;
    log4cpp::Priority::Value rootPriority;
    int level;
    Lines expected;
};

// The case of level 500 runs at DEBUG, where debug messages still pass, so its empty result comes
// from the level and not from the threshold.
const LevelCase kLevelCases[] = {
    {"info at info", log4cpp::Priority::INFO, kLogInfo, {"INFO|rows found"}},
    {"info at debug", log4cpp::Priority::DEBUG, kLogInfo, {"INFO|rows found"}},
    {"info below a warn threshold", log4cpp::Priority::WARN, kLogInfo, {}},
    {"debug at debug", log4cpp::Priority::DEBUG, kLogDebug, {"DEBUG|rows found"}},
    {"debug below an info threshold", log4cpp::Priority::INFO, kLogDebug, {}},
    {"warn", log4cpp::Priority::INFO, kLogWarn, {"WARN|(CDbFileClass::LoadSqliteDb)rows found"}},
    {"error",
     log4cpp::Priority::INFO,
     kLogError,
     {"ERROR|(DbFile:CDbFileClass::LoadSqliteDb, 87)rows found"}},
    {"error below a fatal threshold", log4cpp::Priority::FATAL, kLogError, {}},
    {"500 is no level of the library", log4cpp::Priority::DEBUG, 500, {}},
};

TEST(WriteLog, WritesEachLevelWithItsPrefixAndHonoursTheThreshold) {
    for (const LevelCase& c : kLevelCases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the lines of one out of the next.
        LogCapture capture(c.rootPriority);
        WriteLog(c.level, "CDbFileClass::LoadSqliteDb", "DbFile", 87, "rows found");
        EXPECT_EQ(capture.Lines(), c.expected);
    }
}

TEST(WriteLog, FormatsArgumentsAndPassesPercentSignsThrough) {
    LogCapture capture;
    WriteLog(kLogInfo, "f", "s", 1, "%d rows in %s", 3, "sms");
    // Formatting the finished text a second time would take %d and %n for conversions with no
    // arguments behind them.
    WriteLog(kLogInfo, "f", "s", 1, "%s", "100% done %d %n");
    WriteLog(kLogInfo, "f", "s", 1, "rate 50%%");
    WriteLog(kLogError, "f", "s", 2, "%s", "disk 90% full");
    EXPECT_EQ(capture.Lines(), (Lines{"INFO|3 rows in sms", "INFO|100% done %d %n", "INFO|rate 50%",
                                      "ERROR|(s:f, 2)disk 90% full"}));
}

TEST(WriteLog, EmptyTextsWriteNothing) {
    LogCapture capture;
    WriteLog(kLogInfo, "f", "s", 1, nullptr);
    const char* empty = "";  // through a variable: the format checker refuses a literal ""
    WriteLog(kLogInfo, "f", "s", 1, empty);
    // Here the format is not empty, only its result.
    WriteLog(kLogInfo, "f", "s", 1, "%s", "");
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
