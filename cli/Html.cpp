/*
 * Turns text and JSON into forms that can stand in an HTML page. HtmlText and HtmlAttribute
 * replace the characters markup gives a meaning to, ScriptJson does the same for JSON inside a
 * script element, and VisibleText spells out control characters and invalid bytes. VisibleText
 * leaves markup characters as they are, so its result still has to go through HtmlText or
 * HtmlAttribute.
 */
#include "cli/Html.h"

#include "cli/Text.h"

namespace cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

std::string Escaped(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Both kinds of quote are replaced, so the result fits an attribute written with
            // either.
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Characters a reader would not see as themselves: C0 and C1 controls, DEL, the line and
// paragraph separators, and the bidirectional controls that reorder the text around them.
bool IsHidden(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

void AppendEscape(std::string& out, char32_t c, bool byte) {
    if (!byte && c == '\n') {
        out += "\\n";
        return;
    }
    if (!byte && c == '\t') {
        out += "\\t";
        return;
    }
    const int digits = byte || c < 0x100 ? 2 : 4;
    out += digits == 2 ? "\\x" : "\\u";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(kHexDigits[(c >> shift) & 0xF]);
}

}  // namespace

std::string HtmlText(std::string_view utf8) { return Escaped(utf8); }

std::string HtmlAttribute(std::string_view utf8) { return Escaped(utf8); }

std::string ScriptJson(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        // In JSON these characters stand only inside strings, where the escape means the same to a
        // parser. Left alone, a "</script>" in a string would end the element.
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // With the loop's own step this passes all three bytes of the separator.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string VisibleText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t width = 0;
        const char32_t c = DecodeUtf8(bytes, i, &width);
        // U+FFFD marks a failed decoding but can also stand in the text itself. Only when its own
        // three bytes are not there is the input invalid.
        const bool invalid = c == 0xFFFD && bytes.substr(i, 3) != "\xEF\xBF\xBD";
        if (invalid) {
            // Only one byte is written, so this relies on a width of 1 for an invalid one. The
            // bytes 61 FF 0A give a\xff\n.
            AppendEscape(out, static_cast<unsigned char>(bytes[i]), true);
        } else if (IsHidden(c)) {
            AppendEscape(out, c, false);
        } else {
            out.append(bytes.substr(i, width));
        }
        i += width;
    }
    return out;
}

}  // namespace cli
