#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "tests/support/AllocationFailure.h"
#include "tests/support/LogCapture.h"

namespace {

// Long enough that every copy of it needs a heap block.
const std::string kMessage = "[CTableParser] : a message longer than any inline buffer";

TEST(WriteLogGuard, AFaultWhileWritingBecomesTheFixedErrorLine) {
    LogCapture capture;
    {
        // Allocation 1 is the formatted text, allocation 2 the copy handed to the writer.
        ScopedAllocationFailure failure(2);
        WriteLog(kLogInfo, "CDbFileClass::LoadSqliteDb", "DbFile", 87, "%s", kMessage.c_str());
        ASSERT_TRUE(failure.happened());
    }
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"ERROR|(DbFile:CDbFileClass::LoadSqliteDb, 87)"
                                        "\xD0\xB4\xC8\xD5\xD6\xBE\xB1\xC0\xC0\xA3\x21"}));
}

TEST(WriteLogGuard, AFaultWhileFormattingReachesTheCaller) {
    LogCapture capture;
    ScopedAllocationFailure failure(1);
    EXPECT_THROW(WriteLog(kLogInfo, "f", "s", 1, "%s", kMessage.c_str()), std::bad_alloc);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
