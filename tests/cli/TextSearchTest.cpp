// The command's search of raw bytes for a text in SQLite's three encodings: literals and
// regular expressions, either case, runs of adjacent ranges, and how hits are shown.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/TextSearch.h"

namespace {

using cli::TextEncoding;

// The searches of the three encodings, `first` (the database's) first, as the command orders
// them.
std::vector<cli::TextSearch> Searches(const std::string& pattern, bool regex, bool ignoreCase,
                                      TextEncoding first = TextEncoding::Utf8) {
    std::vector<cli::TextSearch> searches;
    std::vector<TextEncoding> order{first};
    for (const TextEncoding e :
         {TextEncoding::Utf8, TextEncoding::Utf16le, TextEncoding::Utf16be}) {
        if (e != first) order.push_back(e);
    }
    for (const TextEncoding e : order) {
        std::string error;
        searches.push_back(*cli::TextSearch::Make(pattern, regex, ignoreCase, e, &error));
    }
    return searches;
}

struct Case {
    const char* name;
    const char* pattern;
    bool regex;
    bool ignoreCase;
    TextEncoding stored;  // the encoding the text stands in
    const char* text;     // UTF-8, stored in `stored` between two bytes of noise
    std::size_t hits;     // in the stored encoding
};

class Search : public ::testing::TestWithParam<Case> {};

// Each hit is where the bytes are the text in its encoding, and only there.
TEST_P(Search, FindsTheTextWhereItsBytesStand) {
    const Case& c = GetParam();
    const std::string stored = cli::EncodeText(c.text, c.stored);
    const std::string bytes = std::string("\x01\x02\x03", 3) + stored + std::string("\x00\x07", 2);
    const std::vector<cli::TextSearch> searches =
        Searches(c.pattern, c.regex, c.ignoreCase, c.stored);
    const std::vector<cli::RangeMatch> hits =
        cli::FindInRanges(bytes, {{0, bytes.size()}}, searches);
    for (const cli::RangeMatch& m : hits) {
        EXPECT_GE(m.at, 3u);
        EXPECT_LE(m.at + m.length, 3 + stored.size());
        EXPECT_EQ(m.search->encoding(), c.stored);
        EXPECT_EQ((m.at - 3) % (c.stored == TextEncoding::Utf8 ? 1 : 2), 0u);
    }
    EXPECT_EQ(hits.size(), c.hits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Search,
    ::testing::Values(
        Case{"Literal", "north", false, false, TextEncoding::Utf8, "the north gate", 1},
        Case{"LiteralTwice", "ab", false, false, TextEncoding::Utf8, "ab ab", 2},
        Case{"LiteralCaseDiffers", "North", false, false, TextEncoding::Utf8, "the north", 0},
        Case{"LiteralAnyCase", "NORTH", false, true, TextEncoding::Utf8, "the North", 1},
        Case{"LiteralUtf16le", "gate", false, false, TextEncoding::Utf16le, "the gate", 1},
        Case{"LiteralUtf16beAnyCase", "GATE", false, true, TextEncoding::Utf16be, "a Gate", 1},
        Case{"LiteralNonAscii", "Straße", false, false, TextEncoding::Utf16le, "die Straße", 1},
        Case{"Regex", "n.rth", true, false, TextEncoding::Utf8, "the north gate", 1},
        Case{"RegexDigits", "\\+1555[0-9]{4}", true, false, TextEncoding::Utf8, "+15550002", 1},
        Case{"RegexUtf16le", "\\+1555[0-9]{4}", true, false, TextEncoding::Utf16le, "+15550002", 1},
        Case{"RegexUtf16beAnyCase", "g[a]te", true, true, TextEncoding::Utf16be, "GATE", 1},
        Case{"RegexUtf16NonAscii", "Stra.e", true, false, TextEncoding::Utf16be, "Straße", 1}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Search, RefusesAnEmptyPatternAndABadExpression) {
    std::string error;
    EXPECT_FALSE(cli::TextSearch::Make("", false, false, TextEncoding::Utf8, &error));
    EXPECT_FALSE(cli::TextSearch::Make("(", true, false, TextEncoding::Utf8, &error));
    EXPECT_NE(error.find("regular expression"), std::string::npos) << error;
}

// A text whose bytes run from one range into the next adjacent one is found once, in the range
// it begins in; across ranges that are not adjacent the bytes are not contiguous, and it is not.
TEST(Ranges, FindATextAcrossAdjacentRangesOnce) {
    const std::string page =
        "....stra"
        "ddle....";
    const std::vector<cli::TextSearch> searches = Searches("straddle", false, false);
    const std::vector<cli::RangeMatch> adjacent =
        cli::FindInRanges(page, {{2, 8}, {8, 14}}, searches);
    ASSERT_EQ(adjacent.size(), 1u);
    EXPECT_EQ(adjacent[0].at, 4u);
    EXPECT_EQ(adjacent[0].range, 0u);
    EXPECT_EQ(adjacent[0].length, 8u);
    EXPECT_TRUE(cli::FindInRanges(page, {{2, 8}, {9, 14}}, searches).empty());
    // A hit at a range's very edges.
    const std::vector<cli::RangeMatch> edge = cli::FindInRanges(page, {{0, 2}, {4, 12}}, searches);
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(edge[0].range, 1u);
    EXPECT_TRUE(cli::FindInRanges(page, {{4, 11}}, searches).empty());
}

TEST(Escape, ShowsControlBytesAndUndecodableBytesAsHex) {
    EXPECT_EQ(cli::EscapeBytes(std::string("a\x00\x1f"
                                           "b\\",
                                           5),
                               TextEncoding::Utf8),
              "a\\x00\\x1fb\\\\");
    EXPECT_EQ(cli::EscapeBytes("caf\xc3\xa9\xff", TextEncoding::Utf8), "caf\xc3\xa9\\xff");
    EXPECT_EQ(cli::EscapeBytes(std::string("h\0i\0\n\0", 6), TextEncoding::Utf16le),
              "hi\\x0a\\x00");
    EXPECT_EQ(cli::EscapeBytes(std::string("\0h\xd8\x00", 4), TextEncoding::Utf16be),
              "h\\xd8\\x00");
}

}  // namespace
