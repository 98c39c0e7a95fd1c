// Whether bytes are well-formed text in a database's encoding (1 UTF-8, 2 UTF-16le, 3 UTF-16be),
// without control characters: a record cut from stray bytes rarely holds text that is, a real one
// almost always does.
#pragma once

#include <cstddef>
#include <string>

inline bool IsWellFormedText(const std::string& bytes, int encoding) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // Control characters other than tab and the line ends do not stand in text people write.
    auto control = [](unsigned c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
    if (encoding == 2 || encoding == 3) {
        if (n % 2 != 0) return false;
        const bool little = encoding == 2;
        auto unitAt = [&](std::size_t i) {
            return little ? (unsigned{p[i + 1]} << 8 | p[i]) : (unsigned{p[i]} << 8 | p[i + 1]);
        };
        for (std::size_t i = 0; i < n; i += 2) {
            const unsigned unit = unitAt(i);
            if (control(unit)) return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (i + 3 >= n) return false;
                const unsigned low = unitAt(i + 2);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                i += 2;
            }
        }
        return true;
    }
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (control(b)) return false;
        const std::size_t length = b < 0x80             ? 1
                                   : (b & 0xE0) == 0xC0 ? 2
                                   : (b & 0xF0) == 0xE0 ? 3
                                   : (b & 0xF8) == 0xF0 ? 4
                                                        : 0;
        if (length == 0 || length > n - i || (length == 2 && b < 0xC2)) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        // No surrogates, overlong three- or four-byte forms, or values past U+10FFFF.
        if (length == 3 && ((b == 0xE0 && p[i + 1] < 0xA0) || (b == 0xED && p[i + 1] >= 0xA0))) {
            return false;
        }
        if (length == 4 &&
            ((b == 0xF0 && p[i + 1] < 0x90) || b > 0xF4 || (b == 0xF4 && p[i + 1] >= 0x90))) {
            return false;
        }
        i += length;
    }
    return true;
}
