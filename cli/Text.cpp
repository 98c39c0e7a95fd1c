/*
 * Converts between encodings and makes text fit for hex, JSON or a terminal. DecodeUtf8 is the
 * base of the UTF-8 paths: it reports a bad sequence as U+FFFD with width 1, whereas a real U+FFFD
 * has width 3, and callers rely on that difference. ToUtf8 comes first for recovered text, since
 * ForTerminal copies the bytes of characters it does not escape and so needs valid input.
 * DisplayWidth and ForTerminal measure characters by the same rule, which keeps the cut and the
 * measured width in agreement.
 */
#include "cli/Text.h"

#include "platform/System.h"

namespace cli {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHexDigits[] = "0123456789abcdef";

// Bytes after the first in a UTF-8 sequence have the form 10xxxxxx.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whether the terminal would act on `c` instead of showing it: C0 and C1 controls, DEL, and
// the bidirectional controls that can reorder what is shown around them.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

std::string EscapeFor(char32_t c) {
    switch (c) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case 0:
            return "\\0";
        default:
            break;
    }
    std::string text = c < 0x100 ? "\\x" : "\\u";
    const int digits = c < 0x100 ? 2 : 4;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text.push_back(kHexDigits[(c >> shift) & 0xF]);
    return text;
}

std::size_t CodePointWidth(char32_t c) {
    const int width = platform::CharacterColumns(c);
    // A negative answer means the platform has no width for the character; it counts as one
    // column, as converting it to an unsigned size would give a huge width.
    return width < 0 ? 1 : static_cast<std::size_t>(width);
}

}  // namespace

TextEncoding EncodingFromHeader(int value) {
    if (value == 2) return TextEncoding::Utf16le;
    if (value == 3) return TextEncoding::Utf16be;
    return TextEncoding::Utf8;
}

// Spreads the bits of the code point over one to four bytes, the first byte telling the length.
// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC. The
// value is not checked, so the caller must pass a valid code point.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Needs `at` to be inside the text. On failure the width stays 1, so a caller steps over just the
// first byte and tries again at the next one, and its loop always advances.
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t* width) {
    *width = 1;
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return b0;
    std::size_t length = 0;
    char32_t c = 0;
    // The smallest value that needs this many bytes. The bytes C0 80 would decode to 0, which is
    // below 0x80, and are therefore rejected as overlong.
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    } else {
        return kReplacement;
    }
    // Written as a subtraction from the size so that a sequence cut off by the end of the text is
    // refused before its missing bytes are read.
    if (length > text.size() - at) return kReplacement;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(b)) return kReplacement;
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    *width = length;
    return c;
}

std::string ToUtf8(std::string_view bytes, TextEncoding encoding) {
    std::string out;
    out.reserve(bytes.size());
    if (encoding == TextEncoding::Utf8) {
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t width = 0;
            const char32_t c = DecodeUtf8(bytes, i, &width);
            // The width tells a failed byte from a U+FFFD that was really in the text, which is
            // three bytes long and is copied like other characters.
            if (c == kReplacement && width == 1) {
                AppendUtf8(out, kReplacement);
            } else {
                out.append(bytes.substr(i, width));
            }
            i += width;
        }
        return out;
    }
    const bool little = encoding == TextEncoding::Utf16le;
    auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little ? (char32_t{b} << 8 | a) : (char32_t{a} << 8 | b);
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        // A high surrogate needs a whole second unit after it. D83D followed by DE00 gives 0x10000
        // + (0x3D << 10) + 0x200, which is U+1F600. If the next unit is no low surrogate, only the
        // high one is replaced and the next is read on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    if (i < bytes.size()) AppendUtf8(out, kReplacement);  // half a code unit
    return out;
}

std::string Hex(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // negative and index outside the digits.
        const auto b = static_cast<unsigned char>(c);
        hex.push_back(kHexDigits[b >> 4]);
        hex.push_back(kHexDigits[b & 0x0F]);
    }
    return hex;
}

namespace {

// One decoded character of a JSON string: the escapes JSON names, other control characters as
// \u00XX, anything else as its own UTF-8 bytes.
void AppendJsonCharacter(std::string& out, char32_t c, std::string_view bytes) {
    switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHexDigits[c >> 4]);
                out.push_back(kHexDigits[c & 0x0F]);
            } else {
                out.append(bytes);
            }
    }
}

}  // namespace

std::string JsonString(std::string_view text, bool escapeBytes) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        // A run of printable ASCII other than the quote and the backslash goes out as it is.
        std::size_t plain = i;
        while (plain < text.size()) {
            const auto byte = static_cast<unsigned char>(text[plain]);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
            ++plain;
        }
        if (plain > i) {
            out.append(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        std::size_t width = 0;
        const char32_t c = DecodeUtf8(text, i, &width);
        if (c == kReplacement && width == 1) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (escapeBytes && byte >= 0x80) {
                out += "\\udc";
                out.push_back(kHexDigits[byte >> 4]);
                out.push_back(kHexDigits[byte & 0x0F]);
            } else {
                out += "\\ufffd";
            }
            i += 1;
            continue;
        }
        AppendJsonCharacter(out, c, text.substr(i, width));
        i += width;
    }
    out.push_back('"');
    return out;
}

std::size_t DisplayWidth(std::string_view utf8) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t width = 0;
        const char32_t c = DecodeUtf8(utf8, i, &width);
        // Control characters count at the length of their escape, since that is what ForTerminal
        // prints: a tab takes two columns.
        columns += IsControl(c) ? EscapeFor(c).size() : CodePointWidth(c);
        i += width;
    }
    return columns;
}

std::string ForTerminal(std::string_view utf8, std::size_t maxColumns, std::size_t* columns) {
    static constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026, one column
    std::string out;
    std::size_t used = 0;
    const std::size_t total = DisplayWidth(utf8);
    // One column is set aside for the ellipsis, but only if the text will be cut. With 5 columns,
    // "abcdefg" has room for 4 and becomes "abcd" and the ellipsis, while "abcde" stays whole.
    // With 0 columns there is no ellipsis either.
    const std::size_t room = total > maxColumns && maxColumns > 0 ? maxColumns - 1 : maxColumns;
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t width = 0;
        const char32_t c = DecodeUtf8(utf8, i, &width);
        const std::string piece = IsControl(c) ? EscapeFor(c) : std::string(utf8.substr(i, width));
        const std::size_t pieceColumns = IsControl(c) ? piece.size() : CodePointWidth(c);
        // An escape or a wide character is never split. If it does not fit, the result ends before
        // it and may be narrower than the limit.
        if (used + pieceColumns > room) break;
        out += piece;
        used += pieceColumns;
        i += width;
    }
    if (total > maxColumns && maxColumns > 0) {
        out += kEllipsis;
        used += 1;
    }
    *columns = used;
    return out;
}

const char* EncodingName(int encoding) {
    switch (encoding) {
        case 1:
            return "UTF-8";
        case 2:
            return "UTF-16le";
        case 3:
            return "UTF-16be";
        default:
            return "not stated";
    }
}

}  // namespace cli
