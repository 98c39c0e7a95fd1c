// How the command shows what it recovered: values by their serial type, text converted to valid
// UTF-8, JSON and terminal escapes, terminal widths, and safe file names.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "cli/OutputFiles.h"
#include "cli/Text.h"
#include "cli/Values.h"

namespace cli {
namespace {

// `hasBytes` is separate from `bytes` being empty, because a value may need no bytes or may have
// lost them. Bytes containing a zero must be passed as a string with an explicit length, since a
// plain literal would end at the zero.
ValueData Value(std::int64_t serialType, const std::string& bytes, bool hasBytes = true,
                std::uint32_t flags = 0) {
    ValueData value;
    value.serialType = serialType;
    value.bytes = bytes;
    value.hasBytes = hasBytes;
    value.flags = flags;
    return value;
}

TEST(ShowValue, ReadsEachSerialType) {
    struct Case {
        ValueData value;
        // The word NULL is a marker the loop tests for, not an expected text, so a text value
        // reading NULL could not be a case here.
        std::string json;  // PlainText of the value; "NULL" for a null
    };
    // Integers are big-endian and signed at their own width: 01 11 70 is 65536 + 4464 = 70000, and
    // fe ee 90 is 16707216 - 16777216 = -70000. Text type 23 holds (23 - 13) / 2 = 5 bytes. Bytes
    // of the wrong length for their type come out as hex instead of a number.
    const Case cases[] = {
        {Value(0, "", false), "NULL"},
        {Value(1, "\x7f"), "127"},
        {Value(1, "\x80"), "-128"},
        {Value(2, std::string("\xff\xfe", 2)), "-2"},
        {Value(3, std::string("\x01\x11\x70", 3)), "70000"},
        {Value(3, std::string("\xfe\xee\x90", 3)), "-70000"},
        {Value(4, std::string("\x80\x00\x00\x00", 4)), "-2147483648"},
        {Value(5, std::string("\x00\x01\x00\x00\x00\x00", 6)), "4294967296"},
        {Value(6, std::string("\x80\x00\x00\x00\x00\x00\x00\x00", 8)), "-9223372036854775808"},
        {Value(7, std::string("\x3f\xf8\x00\x00\x00\x00\x00\x00", 8)), "1.5"},
        {Value(7, std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8)), "2.0"},
        {Value(8, "", false), "0"},
        {Value(9, "\x01"), "1"},
        {Value(10, "", false), "NULL"},
        {Value(12, "", false), ""},
        {Value(13, "", false), ""},
        {Value(16, "\xca\xfe"), "cafe"},
        {Value(23, "hello"), "hello"},
        // A value whose bytes were lost, or do not fit its type, is not made up.
        {Value(23, "", false, DBSALVAGE_VALUE_LOST), "NULL"},
        {Value(25, "", false), "NULL"},
        {Value(2, "\x01"), "01"},
        {Value(7, "\x01\x02"), "0102"},
        {Value(-1, "\x41"), "41"},
        {Value(-1, "", false), "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.serialType);
        const ShownValue shown = ShowValue(c.value, TextEncoding::Utf8);
        if (c.json == "NULL") {
            // Only the kind is checked for a null, so nothing here fixes what `PlainText` gives
            // for one.
            EXPECT_EQ(shown.kind, ValueKind::Null);
        } else {
            EXPECT_NE(shown.kind, ValueKind::Null);
            EXPECT_EQ(PlainText(c.value, TextEncoding::Utf8, false), c.json);
        }
    }
    // Types 12 and 13 both have length zero and the same empty plain text, so the loop cannot tell
    // them apart. The kind does: even types are blobs, odd ones text.
    EXPECT_EQ(ShowValue(Value(12, "", false), TextEncoding::Utf8).kind, ValueKind::Blob);
    EXPECT_EQ(ShowValue(Value(13, "", false), TextEncoding::Utf8).kind, ValueKind::Text);
    // With the last argument true the stored bytes are shown as hex, so the integer 70000 appears
    // as its three bytes.
    EXPECT_EQ(PlainText(Value(3, std::string("\x01\x11\x70", 3)), TextEncoding::Utf8, true),
              "011170");
}

// A whole number keeps ".0" so that it still reads as a real and not an integer; an exponent
// already shows that, so 1e+100 has none.
TEST(RealText, IsTheShortestTextThatReadsBackExactly) {
    EXPECT_EQ(RealText(0.1), "0.1");
    EXPECT_EQ(RealText(-0.125), "-0.125");
    EXPECT_EQ(RealText(1e100), "1e+100");
    EXPECT_EQ(RealText(3.0), "3.0");
    EXPECT_EQ(RealText(600000000.5), "600000000.5");
    EXPECT_EQ(RealText(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(RealText(-std::numeric_limits<double>::infinity()), "-Infinity");
    const double third = 1.0 / 3.0;
    // Compared for exact equality on purpose: one digit too few would read back as a neighbouring
    // double.
    EXPECT_EQ(std::stod(RealText(third)), third);
}

// In the UTF-8 cases each byte that does not decode gives its own replacement character, so the
// overlong pair gives two and the encoded surrogate three. In UTF-16 a lone surrogate or a
// trailing half unit gives one, and the text after a lone surrogate is kept.
TEST(ToUtf8, ConvertsEveryEncodingAndReplacesWhatDoesNotDecode) {
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        std::string utf8;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\xff"
    // followed directly by b would be read as one escape. The UTF-16 pair d83c df89 combines to
    // 10000 + f000 + 389 = 1f389 in hex.
    const Case cases[] = {
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         TextEncoding::Utf8, "Grüße"},
        {"a\xff"
         "b",
         TextEncoding::Utf8,
         "a\xef\xbf\xbd"
         "b"},
        {"\xc0\xaf", TextEncoding::Utf8, "\xef\xbf\xbd\xef\xbf\xbd"},  // an overlong '/'
        {"\xed\xa0\x80", TextEncoding::Utf8, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xe6\x9d\xb1", TextEncoding::Utf8, "東"},
        {std::string("h\0i\0", 4), TextEncoding::Utf16le, "hi"},
        {std::string("\0h\0i", 4), TextEncoding::Utf16be, "hi"},
        {std::string("\x3c\xd8\x89\xdf", 4), TextEncoding::Utf16le, "🎉"},
        {std::string("\x3d\xd8h\0", 4), TextEncoding::Utf16le, "\xef\xbf\xbdh"},  // lone high
        {std::string("h\0i", 3), TextEncoding::Utf16le, "h\xef\xbf\xbd"},         // half a unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(ToUtf8(c.bytes, c.encoding), c.utf8);
    }
}

TEST(JsonString, EscapesQuotesControlsAndBytesThatAreNotText) {
    EXPECT_EQ(JsonString("a \"b\" \\ c"), "\"a \\\"b\\\" \\\\ c\"");
    EXPECT_EQ(JsonString("line\nnext\ttab\x01"), "\"line\\nnext\\ttab\\u0001\"");
    // The length 4 includes the zero byte, which must be escaped and not end the string.
    EXPECT_EQ(JsonString(std::string("nul\0", 4)), "\"nul\\u0000\"");
    EXPECT_EQ(JsonString("東京"), "\"東京\"");
    EXPECT_EQ(JsonString("caf\xe9"), "\"caf\\ufffd\"");
    // With the second argument true a byte that does not decode stays recoverable: e9 is written
    // as dc00 + e9 = dce9, where the default gives the same replacement for any such byte.
    EXPECT_EQ(JsonString("caf\xe9", true), "\"caf\\udce9\"");
}

// Widths depend on the C library's character types, hence the UTF-8 locale set first. The setting
// is process-wide and is not put back here.
TEST(Terminal, WidthsCountWideCharactersTwiceAndControlsAreShownEscaped) {
#if !defined(_WIN32)
    // (Windows keeps the character types itself, whatever the C runtime's locale.)
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
#endif
    EXPECT_EQ(DisplayWidth("abc"), 3u);
    EXPECT_EQ(DisplayWidth("東京"), 4u);
    EXPECT_EQ(DisplayWidth("Grüße"), 5u);
    std::size_t columns = 0;
    // Three wide characters take six columns and the ellipsis the seventh. The limit and `columns`
    // count the ellipsis too.
    EXPECT_EQ(ForTerminal("東京で会いましょう", 7, &columns), "東京で…");
    EXPECT_EQ(columns, 7u);
    EXPECT_EQ(ForTerminal("short", 40, &columns), "short");
    // An escape sequence from the evidence must not reach the terminal as one.
    EXPECT_EQ(ForTerminal("\x1b[2Jgone\r", 40, &columns), "\\x1b[2Jgone\\r");
    EXPECT_EQ(ForTerminal(std::string("nul\0here\x07", 9), 40, &columns), "nul\\0here\\x07");
    // The width is that of the escaped text: 3 for nul, 2 for \0, 4 for here and 4 for \x07.
    EXPECT_EQ(columns, 13u);
    EXPECT_EQ(ForTerminal("a\xe2\x80\xae"
                          "b",
                          40, &columns),
              "a\\u202eb");  // right-to-left override
    EXPECT_EQ(ForTerminal("abcdef", 4, &columns), "abc…");
}

// The result has to be a single path component, so separators are percent-encoded. A dot is
// encoded only at the start, which rules out ".." and hidden names while ordinary extensions stay
// readable.
TEST(SafeFileName, KeepsANameFromTheEvidenceInsideItsDirectory) {
    EXPECT_EQ(SafeFileName("sms.db-message"), "sms.db-message");
    EXPECT_EQ(SafeFileName("../../etc/passwd"), "%2E.%2F..%2Fetc%2Fpasswd");
    EXPECT_EQ(SafeFileName(".hidden"), "%2Ehidden");
    EXPECT_EQ(SafeFileName("a b\\c\n"), "a%20b%5Cc%0A");
    // An empty name would leave no file name at all, so a fixed one stands in.
    EXPECT_EQ(SafeFileName(""), "table");
}

}  // namespace
}  // namespace cli
