// UTF-8 sequences, one code point at a time, for the two wide-path files (WidePath.cpp,
// WidePathWindows.cpp), which differ only in what they make of what does not decode.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {
namespace utf8 {

inline bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one well-formed sequence at bytes[i] into `out`; its length, or 0 when the bytes there
// are not one (overlong forms and values above U+10FFFF never are; encoded surrogates only with
// `surrogates`, as the generalised UTF-8 of Windows names allows).
inline std::size_t DecodeOne(std::string_view bytes, std::size_t i, bool surrogates,
                             char32_t& out) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const std::size_t left = bytes.size() - i;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };

    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !IsContinuation(at(1))) return 0;
        out = (char32_t{b0} & 0x1F) << 6 | (char32_t{at(1)} & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !IsContinuation(at(1)) || !IsContinuation(at(2))) return 0;
        if (b0 == 0xE0 && at(1) < 0xA0) return 0;                  // overlong
        if (!surrogates && b0 == 0xED && at(1) >= 0xA0) return 0;  // U+D800..U+DFFF
        out =
            (char32_t{b0} & 0x0F) << 12 | (char32_t{at(1)} & 0x3F) << 6 | (char32_t{at(2)} & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !IsContinuation(at(1)) || !IsContinuation(at(2)) || !IsContinuation(at(3)))
            return 0;
        if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
        out = (char32_t{b0} & 0x07) << 18 | (char32_t{at(1)} & 0x3F) << 12 |
              (char32_t{at(2)} & 0x3F) << 6 | (char32_t{at(3)} & 0x3F);
        return 4;
    }
    return 0;
}

inline void Append(std::string& out, char32_t c) {
    auto put = [&](char32_t v) { out.push_back(static_cast<char>(static_cast<unsigned char>(v))); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

}  // namespace utf8
}  // namespace platform
