/*
 * Checks the printf-style helpers at their size limits: a buffer of the exact size, one too small
 * and a text of 302 characters. Measure and FormatInto turn variadic arguments into the va_list
 * that the helpers take.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "platform/Format.h"

namespace {

int Measure(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = platform::vscprintf(format, args);
    va_end(args);
    return length;
}

int FormatInto(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = platform::vsprintf_s(buffer, size, format, args);
    va_end(args);
    return length;
}

TEST(Format, MeasuresThenFormatsIntoAnExactBuffer) {
    EXPECT_EQ(Measure("(%s:%s, %d)%s", "DbFile", "Load", 87, "m"), 18);
    // 18 characters and the terminating null.
    char exact[19];
    EXPECT_EQ(FormatInto(exact, sizeof exact, "(%s:%s, %d)%s", "DbFile", "Load", 87, "m"), 18);
    EXPECT_STREQ(exact, "(DbFile:Load, 87)m");
}

TEST(Format, ATextThatDoesNotFitIsRefusedAndLeftEmpty) {
    // Filled beforehand, so that an empty string afterwards shows that the call cleared it; "four"
    // needs 5 bytes.
    char small[4] = "xyz";
    EXPECT_EQ(FormatInto(small, sizeof small, "%s", "four"), -1);
    EXPECT_STREQ(small, "");
}

TEST(Format, FormatStringGivesTheWholeText) {
    EXPECT_EQ(platform::FormatString("%d%%", 50), "50%");
    EXPECT_EQ(platform::FormatString("%s", ""), "");
    const std::string longText(300, 'x');
    EXPECT_EQ(platform::FormatString("[%s]", longText.c_str()), "[" + longText + "]");
}

}  // namespace
