/*
 * Checks that file paths survive the conversion from bytes to wide text and back, and that files
 * open through the wide form. The two platform branches keep different rules: Windows pairs UTF-8
 * with UTF-16, and elsewhere a byte that is not valid UTF-8 travels as an escape unit. Both
 * branches share the helper that writes a file by its byte path and reopens it by its wide path.
 * Wide texts that stand for no path must yield no bytes and open nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/File.h"
#include "platform/WidePath.h"
#include "tests/support/TempDir.h"

namespace {

// Writes a file at `path` and reads it back through the wide form of its path.
void ExpectOpensThroughItsWidePath(const std::string& path) {
    WriteFileBytes(path, "content");
    std::FILE* file = platform::wfopen(platform::PathBytesToWide(path), "rb");
    // A fatal assertion leaves only this helper, which is enough to keep a null file away from
    // fread and fclose.
    ASSERT_NE(file, nullptr);
    // One byte more than is read, zeroed, so the seven bytes of content end in a NUL for the
    // string comparison.
    char buffer[8] = {};
    EXPECT_EQ(std::fread(buffer, 1, 7, file), 7u);
    EXPECT_STREQ(buffer, "content");
    std::fclose(file);
}

#if defined(_WIN32)
// Windows: wide paths are UTF-16 and path bytes UTF-8; a UTF-16 unit that pairs with no other
// (NTFS names may hold one) travels as the three bytes of its code point.
struct WindowsCase {
    const char* what;
    std::string bytes;
    std::wstring wide;
};

// The literals with a lone high surrogate are split before the b, which is a hex digit and would
// otherwise be taken into the escape. The pair follows from U+1F600: less 0x10000 it is 0xF600,
// whose upper ten bits give D83D and lower ten DE00.
const WindowsCase kWindowsCases[] = {
    {"ascii", "msgs/sms.db", L"msgs/sms.db"},
    {"two-byte UTF-8", "caf\xC3\xA9", L"caf\u00E9"},
    {"three-byte UTF-8", "\xE2\x82\xAC", L"\u20AC"},
    {"a pair of surrogates", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
    {"highest value", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF"},
    {"lone high surrogate",
     "a\xED\xA0\xBD"
     "b",
     L"a\xD83D"
     L"b"},
    {"lone low surrogate", "\xED\xB8\x80", L"\xDE00"},
};

TEST(WidePath, Utf16AndUtf8NamesComeBackUnchanged) {
    for (const WindowsCase& c : kWindowsCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::PathBytesToWide(c.bytes), c.wide);
        EXPECT_EQ(platform::WideToPathBytes(c.wide), c.bytes);
    }
}

TEST(WidePath, BytesThatAreNoUtf8NameNoWindowsFileAndNulIsRefused) {
    // E9 and E0 start no valid sequence here, so each becomes U+FFFD and the original bytes cannot
    // be recovered from the wide text.
    EXPECT_EQ(platform::PathBytesToWide("d\xE9j\xE0.db"),
              L"d\xFFFD"
              L"j\xFFFD.db");
    // The explicit length 3 keeps the NUL and the b; without it the string would end after the a.
    EXPECT_FALSE(platform::WideToPathBytes(std::wstring(L"a\0b", 3)).has_value());
}

TEST(WidePath, OpensFilesWhoseNamesAreNotAscii) {
    TempDir dir;
    const std::string path = dir.File("\xD0\xA1\xD0\x9C\xD0\xA1 \xE7\x9F\xAD\xE4\xBF\xA1.db");
    ExpectOpensThroughItsWidePath(path);
}

TEST(WidePath, PathsLongerThanWindowsOldLimitOpen) {
    TempDir dir;
    std::string path = dir.path();
    // Each pass adds 41 characters and creates that level before going deeper, so the parent
    // exists already. The path ends beyond the old limit of 260 while each name stays short.
    while (path.size() < 300) {
        path += "/" + std::string(40, 'd');
        ASSERT_TRUE(platform::MakeDirectory(path)) << path;
    }
    path += "/sms.db";
    WriteFileBytes(path, "content");
    EXPECT_EQ(ReadFileBytes(path), "content");
}

TEST(WidePath, UnconvertibleOrEmptyPathsOpenNothing) {
    EXPECT_EQ(platform::wfopen(L"", "rb"), nullptr);
    EXPECT_EQ(platform::wfopen(std::wstring(L"a\0b", 3), "rb"), nullptr);
}
#else

struct BytesCase {
    const char* what;
    std::string bytes;
    std::u32string wide;
};

// Copies unit by unit without converting, so lone surrogates and values above U+10FFFF reach the
// functions under test unchanged. This needs a wchar_t wide enough for a whole code point.
std::wstring Wide(const std::u32string& text) { return std::wstring(text.begin(), text.end()); }

// An escape is 0xDC00 plus the byte, so FF becomes DCFF. In an invalid sequence each byte is
// escaped separately: the truncated E2 82 gives DCE2 DC82.
const BytesCase kBytesCases[] = {
    {"ascii", "msgs/sms.db", U"msgs/sms.db"},
    {"two-byte UTF-8", "caf\xC3\xA9", U"caf\u00E9"},
    {"three-byte UTF-8", "\xE2\x82\xAC", U"\u20AC"},
    {"four-byte UTF-8, highest value", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    {"lone byte 0xFF", "\xFF", U"\xDCFF"},
    {"stray continuation byte", "a\x80", U"a\xDC80"},
    {"overlong slash", "\xC0\xAF", U"\xDCC0\xDCAF"},
    {"encoded surrogate", "\xED\xA0\x80", U"\xDCED\xDCA0\xDC80"},
    {"truncated sequence", "\xE2\x82", U"\xDCE2\xDC82"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", U"\xDCF4\xDC90\xDC80\xDC80"},
    {"latin-1 name", "d\xE9j\xE0.db", U"d\xDCE9j\xDCE0.db"},
};

TEST(WidePath, BytesDecodeWithEscapesAndComeBackUnchanged) {
    for (const BytesCase& c : kBytesCases) {
        SCOPED_TRACE(c.what);
        const std::wstring wide = platform::PathBytesToWide(c.bytes);
        EXPECT_EQ(wide, Wide(c.wide));
        EXPECT_EQ(platform::WideToPathBytes(wide), c.bytes);
    }
}

// The reverse trip is not one to one: these escapes give C3 A9, which decodes to U+00E9 and not to
// two escapes.
TEST(WidePath, EscapedBytesEncodeAsThemselvesEvenWhenTheyFormUtf8) {
    EXPECT_EQ(platform::WideToPathBytes(Wide(U"\xDCC3\xDCA9")), std::string("\xC3\xA9"));
}

TEST(WidePath, TextsThatNameNoPathAreRefused) {
    // Escapes exist only for bytes from 80 up, so DC41 would stand for the plain letter A and is
    // refused. The last entry is one past the highest code point.
    const std::u32string refused[] = {
        std::u32string(U"a\0b", 3),  // NUL inside
        U"\xD800",                   // high surrogate
        U"\xDC41",                   // low surrogate that is no escaped byte
        std::u32string(1, char32_t{0x110000}),
    };
    for (const std::u32string& text : refused) {
        EXPECT_FALSE(platform::WideToPathBytes(Wide(text)).has_value());
    }
}

TEST(WidePath, OpensFilesWhoseNamesAreNotUtf8) {
    TempDir dir;
    // FF and FE occur nowhere in UTF-8, so the file is found only if both escapes turn back into
    // the exact bytes.
    const std::string path = dir.File("sms\xFF\xFE.db");
    ExpectOpensThroughItsWidePath(path);
}

TEST(WidePath, UnconvertibleOrEmptyPathsOpenNothing) {
    EXPECT_EQ(platform::wfopen(L"", "rb"), nullptr);
    EXPECT_EQ(platform::wfopen(Wide(U"/tmp/\xD800"), "rb"), nullptr);
}

#endif

}  // namespace
