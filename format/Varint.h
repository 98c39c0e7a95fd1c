// SQLite's variable-length integer: big-endian groups of 7 bits, the high bit of each of the
// first eight bytes announcing another byte; a ninth byte contributes all 8 of its bits.
//   7F          -> 127, width 1
//   81 00       -> 128, width 2
//   FF x 9      -> 2^64 - 1, width 9
#pragma once

#include <cstdint>

struct Varint {
    std::uint64_t value = 0;
    int width = 0;  // bytes taken, 1 to 9; 0 when the varint would run past `end`
};

// Decodes the varint at `bytes`, reading nothing at or after `end`.
inline Varint GetVarint(const unsigned char* bytes, const unsigned char* end) {
    Varint v;
    if (bytes == nullptr || bytes >= end) return v;
    // Most varints of a page (serial types, short lengths, small keys) are one byte.
    if (bytes[0] < 0x80u) return Varint{bytes[0], 1};
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        if (bytes + i >= end) return Varint{};
        const unsigned char b = bytes[i];
        value = (value << 7) | (b & 0x7Fu);
        if ((b & 0x80u) == 0) return Varint{value, i + 1};
    }
    if (bytes + 8 >= end) return Varint{};
    return Varint{(value << 8) | bytes[8], 9};
}

// Bytes the varint of `value` takes: 1 to 9, as GetVarint reads them back.
constexpr int VarintWidth(std::uint64_t value) {
    // Eight bytes hold 56 bits; a ninth byte takes the last 8.
    int width = 1;
    while (width < 9 && value >= (std::uint64_t{1} << (7 * width))) ++width;
    return width;
}
