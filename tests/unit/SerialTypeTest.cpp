// Serial types and varint widths of the format layer: one definition each of a serial type's
// storage class and content size, of the serial type of a class and size, and of the bytes a
// varint takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "format/SerialType.h"
#include "format/Varint.h"

namespace {

constexpr std::uint64_t kTop = ~std::uint64_t{0};

TEST(SerialType, GivesTheStorageClassAndContentSizeOfEveryKindOfType) {
    struct Case {
        std::uint64_t type;
        StorageClass kind;
        std::uint64_t contentSize;
        std::int64_t size;
    };
    const Case cases[] = {
        {0, StorageClass::Null, 0, 0},
        {1, StorageClass::Integer, 1, 1},
        {4, StorageClass::Integer, 4, 4},
        {5, StorageClass::Integer, 6, 6},
        {6, StorageClass::Integer, 8, 8},
        {7, StorageClass::Real, 8, 8},
        {8, StorageClass::Integer, 0, 0},  // the integer 0
        {9, StorageClass::Integer, 0, 0},  // the integer 1
        {10, StorageClass::Invalid, 0, 0},
        {11, StorageClass::Invalid, 0, 0},
        {12, StorageClass::Blob, 0, 0},
        {13, StorageClass::Text, 0, 0},
        {14, StorageClass::Blob, 1, 1},
        {2011, StorageClass::Text, 999, 999},
        // The largest types: their sizes pass 2^62, where the signed size stops.
        {kTop - 1, StorageClass::Blob, (kTop - 13) / 2, std::int64_t{1} << 62},
        {kTop, StorageClass::Text, (kTop - 13) / 2, std::int64_t{1} << 62},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("serial type " + std::to_string(c.type));
        EXPECT_EQ(ClassOf(c.type), c.kind);
        EXPECT_EQ(SerialTypeContentSize(c.type), c.contentSize);
        EXPECT_EQ(SerialTypeSize(c.type), c.size);
    }
}

TEST(SerialType, OfAClassAndSizeIsTheTypeThatGivesThemBack) {
    struct Case {
        StorageClass kind;
        std::int64_t size;
        std::optional<std::uint64_t> type;
    };
    const Case cases[] = {
        {StorageClass::Null, 0, 0},
        {StorageClass::Null, 1, std::nullopt},
        {StorageClass::Integer, 0, std::nullopt},  // 0 and 1 are constants of no size
        {StorageClass::Integer, 3, 3},
        {StorageClass::Integer, 5, std::nullopt},
        {StorageClass::Integer, 6, 5},
        {StorageClass::Integer, 8, 6},
        {StorageClass::Real, 8, 7},
        {StorageClass::Real, 4, std::nullopt},
        {StorageClass::Text, 0, 13},
        {StorageClass::Text, 5, 23},
        {StorageClass::Blob, 0, 12},
        {StorageClass::Blob, 5, 22},
        {StorageClass::Invalid, 0, std::nullopt},
        {StorageClass::Blob, -1, std::nullopt},
        {StorageClass::Text, INT64_MAX, std::nullopt},  // no serial type is that large
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " of " + std::to_string(c.size));
        EXPECT_EQ(SerialTypeOf(c.kind, c.size), c.type);
    }
    // Every type but the constants and the reserved ones is told by its class and size.
    for (std::uint64_t type = 0; type < 300; ++type) {
        if (type >= 8 && type <= 11) continue;
        EXPECT_EQ(SerialTypeOf(ClassOf(type), SerialTypeSize(type)), type) << type;
    }
}

TEST(VarintWidth, IsOneByteForEachSevenBitsAndNineForTheLargest) {
    struct Case {
        std::uint64_t value;
        int width;
    };
    const Case cases[] = {
        {0, 1},
        {127, 1},
        {128, 2},
        {(std::uint64_t{1} << 14) - 1, 2},
        {std::uint64_t{1} << 14, 3},
        {(std::uint64_t{1} << 49) - 1, 7},
        {std::uint64_t{1} << 49, 8},
        {(std::uint64_t{1} << 56) - 1, 8},
        {std::uint64_t{1} << 56, 9},  // eight bytes hold 56 bits; the ninth takes 8 more
        {kTop, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VarintWidth(c.value), c.width) << c.value;
    }
}

}  // namespace
