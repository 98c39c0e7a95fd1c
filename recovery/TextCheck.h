// What is unusual about bytes read as text in a database's encoding (1 UTF-8, 2 UTF-16le,
// 3 UTF-16be): control characters, and sequences the encoding does not allow. A record cut from
// stray bytes rarely holds text without either; a real one almost always does, but not always
// (a message with an escape sequence, a name with a NUL), so the answer ranks readings and
// lowers a row's certainty, and never decides alone whether a row is reported.
#pragma once

#include <cstddef>
#include <cstdint>

enum TextFlaw : std::uint32_t {
    kTextControl = 1,    // a C0 control character other than tab and the line ends, or NUL
    kTextMalformed = 2,  // a sequence that is not well-formed in the encoding
};

// Control characters other than tab and the line ends do not stand in text people write.
inline bool IsControl(unsigned c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// The TextFlaw bits of `n` bytes at `p` read as UTF-16, little-endian when `little`.
inline std::uint32_t Utf16Flaws(const unsigned char* p, std::size_t n, bool little, bool cut) {
    std::uint32_t flaws = 0;
    if (n % 2 != 0 && !cut) flaws |= kTextMalformed;
    auto unitAt = [&](std::size_t i) {
        return little ? (unsigned{p[i + 1]} << 8 | p[i]) : (unsigned{p[i]} << 8 | p[i + 1]);
    };
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        const unsigned unit = unitAt(i);
        if (IsControl(unit)) flaws |= kTextControl;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            flaws |= kTextMalformed;  // a low surrogate alone
        } else if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= n) {
                if (!cut) flaws |= kTextMalformed;
                break;
            }
            const unsigned low = unitAt(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) {
                flaws |= kTextMalformed;
            } else {
                i += 2;
            }
        }
    }
    return flaws;
}

// The TextFlaw bits of `n` bytes at `p` read as UTF-8.
inline std::uint32_t Utf8Flaws(const unsigned char* p, std::size_t n, bool cut) {
    std::uint32_t flaws = 0;
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (IsControl(b)) flaws |= kTextControl;
        const std::size_t length = b < 0x80             ? 1
                                   : (b & 0xE0) == 0xC0 ? 2
                                   : (b & 0xF0) == 0xE0 ? 3
                                   : (b & 0xF8) == 0xF0 ? 4
                                                        : 0;
        bool valid = length != 0 && !(length == 2 && b < 0xC2);
        const std::size_t have = length == 0 ? 1 : (length < n - i ? length : n - i);
        for (std::size_t k = 1; valid && k < have; ++k) valid = (p[i + k] & 0xC0) == 0x80;
        // No surrogates, overlong three- or four-byte forms, or values past U+10FFFF.
        if (valid && length == 3 && have > 1 &&
            ((b == 0xE0 && p[i + 1] < 0xA0) || (b == 0xED && p[i + 1] >= 0xA0))) {
            valid = false;
        }
        if (valid && length == 4 &&
            (b > 0xF4 ||
             (have > 1 && ((b == 0xF0 && p[i + 1] < 0x90) || (b == 0xF4 && p[i + 1] >= 0x90))))) {
            valid = false;
        }
        // A sequence the end of the bytes stops short: malformed, unless the text was cut there.
        if (valid && have < length && !cut) valid = false;
        if (!valid) {
            flaws |= kTextMalformed;
            i += 1;
        } else {
            i += have;
        }
    }
    return flaws;
}

// The TextFlaw bits of `n` bytes at `p`. `cut`: the text stops where its bytes were cut (an
// overflow chain broken, a later cell written over its tail), so a sequence that the cut left
// incomplete at the end is not held against it.
inline std::uint32_t TextFlaws(const unsigned char* p, std::size_t n, int encoding, bool cut) {
    if (encoding == 2 || encoding == 3) return Utf16Flaws(p, n, encoding == 2, cut);
    return Utf8Flaws(p, n, cut);
}
