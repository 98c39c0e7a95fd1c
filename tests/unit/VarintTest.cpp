#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "format/Varint.h"
#include "tests/support/PageBytes.h"

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

struct VarintCase {
    const char* what;
    const char* bytes;
    std::size_t available;  // bytes before `end`
    std::uint64_t value;
    int width;
};

// Each case's bytes live in a heap buffer of exactly `available` bytes, so a read at or past
// `end` is caught by the sanitizer build.
const VarintCase kCases[] = {
    {"zero", "00", 1, 0, 1},
    {"largest one-byte value", "7F", 1, 127, 1},
    {"bytes after the varint are not read", "05 FF", 2, 5, 1},
    {"smallest two-byte value", "81 00", 2, 128, 2},
    {"largest two-byte value", "FF 7F", 2, 16383, 2},
    {"smallest three-byte value", "81 80 00", 3, 16384, 3},
    {"four bytes", "81 80 80 00", 4, std::uint64_t{1} << 21, 4},
    {"five bytes: 2^31", "88 80 80 80 00", 5, std::uint64_t{1} << 31, 5},
    {"six bytes", "81 80 80 80 80 00", 6, std::uint64_t{1} << 35, 6},
    {"seven bytes", "81 80 80 80 80 80 00", 7, std::uint64_t{1} << 42, 7},
    {"eight bytes", "81 80 80 80 80 80 80 00", 8, std::uint64_t{1} << 49, 8},
    {"nine bytes: the ninth contributes 8 bits", "81 80 80 80 80 80 80 80 00", 9,
     std::uint64_t{1} << 57, 9},
    {"ninth byte's high bit is a value bit", "80 80 80 80 80 80 80 80 FF", 9, 255, 9},
    {"nine 0xFF: largest value", "FF FF FF FF FF FF FF FF FF", 9, kAll, 9},
    {"a tenth byte is never read", "FF FF FF FF FF FF FF FF FF 01", 10, kAll, 9},
    // The end limit: a varint that would run past `end` fails with width 0.
    {"0x80 as the last byte before end", "80", 1, 0, 0},
    {"two-byte varint cut after its first byte", "81 00", 1, 0, 0},
    {"three-byte varint cut after two bytes", "81 80 00", 2, 0, 0},
    {"nine-byte varint cut before its ninth byte", "FF FF FF FF FF FF FF FF FF", 8, 0, 0},
};

TEST(GetVarint, DecodesEveryWidthAndStopsAtTheEndLimit) {
    for (const VarintCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const Bytes all = HexBytes(c.bytes);
        ASSERT_LE(c.available, all.size());
        const Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.available));
        const Varint v = GetVarint(bytes.data(), bytes.data() + bytes.size());
        EXPECT_EQ(v.width, c.width);
        if (c.width != 0) {
            EXPECT_EQ(v.value, c.value);
        }
    }
}

TEST(GetVarint, NullBytesGiveWidthZero) {
    const unsigned char byte = 0x01;
    EXPECT_EQ(GetVarint(nullptr, &byte).width, 0);
    EXPECT_EQ(GetVarint(&byte, &byte).width, 0);  // `end` at the first byte: nothing may be read
}

}  // namespace
