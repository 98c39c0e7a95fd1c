// SQLite's serial types: the varint in a record header that gives a value's storage class and
// the size of its content.
//   0        NULL, no content
//   1 .. 6   integers of 1, 2, 3, 4, 6 and 8 bytes, big-endian two's complement
//   7        a real, an 8-byte big-endian IEEE 754 double
//   8, 9     the integers 0 and 1, no content
//   10, 11   reserved, never written
//   N >= 12  even: a blob of (N - 12) / 2 bytes; odd (N >= 13): a text of (N - 13) / 2 bytes
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "format/Varint.h"

// The storage class of a serial type; the reserved types are Invalid.
enum class StorageClass : std::uint8_t { Null, Integer, Real, Text, Blob, Invalid };

constexpr StorageClass ClassOf(std::uint64_t serialType) {
    if (serialType == 0) return StorageClass::Null;
    if (serialType == 7) return StorageClass::Real;
    if (serialType <= 9) return StorageClass::Integer;
    if (serialType < 12) return StorageClass::Invalid;
    return serialType % 2 == 0 ? StorageClass::Blob : StorageClass::Text;
}

// The content size of a serial type as the format gives it, up to (2^64 - 13) / 2; 0 for NULL,
// the constants and the reserved types.
constexpr std::uint64_t SerialTypeContentSize(std::uint64_t serialType) {
    constexpr std::uint8_t kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    if (serialType < 12) return kSizes[serialType];
    return (serialType - (serialType % 2 == 0 ? 12 : 13)) / 2;
}

// The content size as a signed count for computing with: at most 2^62, so that a sum of a few
// stays inside 64 signed bits (no record is that large; a larger size is a misreading).
constexpr std::int64_t SerialTypeSize(std::uint64_t serialType) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(SerialTypeContentSize(serialType), std::uint64_t{1} << 62));
}

// The serial type of a value of storage class `kind` whose content is `size` bytes: an integer
// of 1, 2, 3, 4, 6 or 8 bytes, a real of 8, a text or blob of any size, a NULL of none.
// Nothing for a size the class cannot have (an integer of 5 bytes, say) or for Invalid. The
// integers 0 and 1 (types 8 and 9) have no content, so a 0-byte integer has no type here.
constexpr std::optional<std::uint64_t> SerialTypeOf(StorageClass kind, std::int64_t size) {
    if (size < 0 || static_cast<std::uint64_t>(size) > (UINT64_MAX - 13) / 2) return std::nullopt;
    const auto bytes = static_cast<std::uint64_t>(size);
    switch (kind) {
        case StorageClass::Null:
            if (size == 0) return 0;
            return std::nullopt;
        case StorageClass::Integer:
            if (size >= 1 && size <= 4) return bytes;
            if (size == 6) return 5;
            if (size == 8) return 6;
            return std::nullopt;
        case StorageClass::Real:
            if (size == 8) return 7;
            return std::nullopt;
        case StorageClass::Text:
            return 13 + 2 * bytes;
        case StorageClass::Blob:
            return 12 + 2 * bytes;
        case StorageClass::Invalid:
            break;
    }
    return std::nullopt;
}

// The integer of `size` (0 to 8) big-endian two's-complement bytes at `bytes`, as a record holds
// an integer's content.
inline std::int64_t BigEndianInteger(const unsigned char* bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) value = value << 8 | bytes[i];
    const std::size_t bits = std::min<std::size_t>(size, 8) * 8;
    if (bits > 0 && bits < 64 && (value >> (bits - 1)) != 0) value |= ~std::uint64_t{0} << bits;
    return static_cast<std::int64_t>(value);
}

// The serial type SQLite stores the integer `value` with: the smallest width that holds it, and
// for 0 and 1 the constants 8 and 9 in a database of schema format 4 or later.
constexpr std::uint64_t IntegerSerialType(std::int64_t value, int schemaFormat) {
    const std::uint64_t u =
        value < 0 ? ~static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (u <= 127) return (value == 0 || value == 1) && schemaFormat >= 4 ? 8 + u : 1;
    if (u <= 32767) return 2;
    if (u <= 8388607) return 3;
    if (u <= 2147483647) return 4;
    if (u <= (std::uint64_t{0x8000} << 32) - 1) return 5;
    return 6;
}
