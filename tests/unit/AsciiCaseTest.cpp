#include <gtest/gtest.h>

#include "platform/AsciiCase.h"

namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

struct CompareCase {
    const char* a;
    const char* b;
    int sign;
};

// Letters compare as lower case, so '_' (0x5F) sorts before 'A' (as 'a', 0x61): the order of
// a comparison that folds to lower case, not to upper case.
const CompareCase kCases[] = {
    {"message", "MESSAGE", 0},
    {"ZWAMessage", "zwamessage", 0},
    {"", "", 0},
    {"abc", "abd", -1},
    {"abd", "ABC", 1},
    {"abc", "ab", 1},
    {"ab", "abc", -1},
    {"_", "A", -1},
    {"[", "a", -1},
    {"\xC4", "\xE4", -1},
    {"t\304ble", "t\304BLE", 0},  // octal: a hex escape would swallow the letters
    {"\xFF", "a", 1},
};

TEST(AsciiCase, FoldsOnlyAsciiLettersToLowerCase) {
    for (const CompareCase& c : kCases) {
        EXPECT_EQ(Sign(platform::stricmp(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    }
}

}  // namespace
