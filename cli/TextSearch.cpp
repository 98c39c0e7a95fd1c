// GCC 12 with the sanitizers warns that libstdc++'s own regex automaton may copy an
// uninitialised std::function when it moves a state: a false positive inside the library's
// header, which this file instantiates.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "cli/TextSearch.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <functional>

namespace cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool Utf16(TextEncoding encoding) { return encoding != TextEncoding::Utf8; }

// The code unit of UTF-16 at `at` (two bytes).
char32_t UnitAt(std::string_view bytes, std::size_t at, TextEncoding encoding) {
    // Reads two bytes, so the caller must make sure that `at + 1` is still inside. The unsigned
    // casts keep a high byte from spreading its sign over the other half.
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return encoding == TextEncoding::Utf16le ? char32_t{second} << 8 | first
                                             : char32_t{first} << 8 | second;
}

// The code point of UTF-16 at `at` and the bytes it takes (2 or 4); U+FFFD and 2 for a lone
// surrogate, and for a last odd byte (width 1).
char32_t DecodeUtf16(std::string_view bytes, std::size_t at, TextEncoding encoding,
                     std::size_t* width) {
    // A single byte is left. Reporting width 1 lets a caller step exactly to the end.
    if (at + 2 > bytes.size()) {
        *width = 1;
        return 0xFFFD;
    }
    const char32_t unit = UnitAt(bytes, at, encoding);
    *width = 2;
    // The low surrogate is consumed only if it is there and in range; otherwise the width stays 2
    // and the following unit is decoded on its own by the next call.
    if (unit >= 0xD800 && unit < 0xDC00 && at + 4 <= bytes.size()) {
        const char32_t low = UnitAt(bytes, at + 2, encoding);
        if (low >= 0xDC00 && low < 0xE000) {
            *width = 4;
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit;
}

// The code point at `at` in `encoding`, its width, and whether it decoded.
char32_t DecodeAt(std::string_view bytes, std::size_t at, TextEncoding encoding, std::size_t* width,
                  bool* valid) {
    // U+FFFD is both the mark of a failure and a character that text may contain, so the source
    // bytes decide: `valid` is true for it only when they really encode U+FFFD.
    if (Utf16(encoding)) {
        const char32_t c = DecodeUtf16(bytes, at, encoding, width);
        *valid = c != 0xFFFD || (*width == 2 && UnitAt(bytes, at, encoding) == 0xFFFD);
        return c;
    }
    const char32_t c = DecodeUtf8(bytes, at, width);
    *valid = c != 0xFFFD || bytes.substr(at, 3) == "\xEF\xBF\xBD";
    return c;
}

// What a terminal would act on rather than show: C0 and C1 controls, DEL, the bidirectional
// controls.
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

// Folds A to Z only and leaves all other bytes alone, whatever the locale. The length never
// changes, so offsets found in folded text hold for the original bytes too.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Folded(std::string_view bytes) {
    std::string folded(bytes);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldAscii);
    return folded;
}

// The code points of `bytes` in `encoding` read from `from` (a byte that does not decode is
// U+FFFD), with the source offset of each (and of their end).
struct Decoded {
    // A regex match is given in positions of `text`; `source` turns them back into byte offsets.
    // It has one entry more than `text`, so the end of a match at the very end can be looked up as
    // well.
    std::wstring text;
    std::vector<std::size_t> source;
};

Decoded DecodeForRegex(std::string_view bytes, std::size_t from, TextEncoding encoding) {
    Decoded out;
    std::size_t at = from;
    const std::size_t unit = Utf16(encoding) ? 2 : 1;
    // A last odd byte of UTF-16 does not make a whole unit and is left out of the text.
    while (at + unit <= bytes.size()) {
        std::size_t width = 0;
        bool valid = false;
        const char32_t c = DecodeAt(bytes, at, encoding, &width, &valid);
        width = std::max<std::size_t>(width, 1);
        // A code point past the wide character's range (16-bit wchar_t) reads as U+FFFD.
        out.text.push_back(c <= static_cast<char32_t>(WCHAR_MAX) ? static_cast<wchar_t>(c)
                                                                 : L'\xFFFD');
        out.source.push_back(at);
        at += width;
    }
    // The closing entry, needed even when nothing was decoded.
    out.source.push_back(at);
    return out;
}

// Maps code points to wide characters just as DecodeForRegex does, so that pattern and searched
// text are compared in the same form.
std::wstring Wide(const std::string& utf8) {
    std::wstring out;
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t width = 0;
        const char32_t c = DecodeUtf8(utf8, at, &width);
        out.push_back(c <= static_cast<char32_t>(WCHAR_MAX) ? static_cast<wchar_t>(c) : L'\xFFFD');
        at += std::max<std::size_t>(width, 1);
    }
    return out;
}

}  // namespace

// Turns a UTF-8 pattern into the bytes to look for in the database. For UTF-8 they are passed
// through unchanged, even if invalid; for UTF-16 a byte that does not decode becomes the unit
// FFFD.
std::string EncodeText(std::string_view text, TextEncoding encoding) {
    if (!Utf16(encoding)) return std::string(text);
    std::string out;
    auto unit = [&out, encoding](char32_t u) {
        const auto high = static_cast<char>(u >> 8);
        const auto low = static_cast<char>(u & 0xFF);
        if (encoding == TextEncoding::Utf16le) {
            out.push_back(low);
            out.push_back(high);
        } else {
            out.push_back(high);
            out.push_back(low);
        }
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t width = 0;
        const char32_t c = DecodeUtf8(text, at, &width);
        at += width;
        // Past U+FFFF a pair of surrogates is needed. For U+1F600 the remainder is 0xF600: its
        // upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

std::string EscapeBytes(std::string_view bytes, TextEncoding encoding) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t width = 0;
        bool valid = false;
        const char32_t c = DecodeAt(bytes, at, encoding, &width, &valid);
        width = std::max<std::size_t>(width, 1);
        // Characters that decode and can be shown are written as UTF-8; for others each source
        // byte is escaped. A line feed is "\x0a" in UTF-8 but "\x0a\x00" in little-endian UTF-16.
        if (valid && !IsControl(c)) {
            // A backslash is doubled so that the text \x41 in the source cannot be confused with
            // the escape of a byte.
            if (c == '\\') out.push_back('\\');
            AppendUtf8(out, c);
        } else {
            for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
                const auto b = static_cast<unsigned char>(bytes[at + i]);
                out += "\\x";
                out.push_back(kHexDigits[b >> 4]);
                out.push_back(kHexDigits[b & 0xF]);
            }
        }
        at += width;
    }
    return out;
}

std::optional<TextSearch> TextSearch::Make(const std::string& pattern, bool regex, bool ignoreCase,
                                           TextEncoding encoding, std::string* error) {
    // An empty needle must not get through: FindLiteral moves on by the length of the needle and
    // would stay in place forever.
    if (pattern.empty()) {
        *error = "the pattern is empty";
        return std::nullopt;
    }
    TextSearch search(encoding, ignoreCase);
    if (!regex) {
        search.needle_ = EncodeText(pattern, encoding);
        // The needle is folded once here; FindLiteral folds the searched bytes in the same way,
        // and both sides must be folded for the comparison to hold.
        if (ignoreCase) search.needle_ = Folded(search.needle_);
        return search;
    }
    try {
        auto flags = std::regex::ECMAScript;
        if (ignoreCase) flags |= std::regex::icase;
        // The constructor throws on a malformed pattern, and the catch below turns that into an
        // error text and an empty result.
        search.regex_ = std::make_shared<const std::wregex>(Wide(pattern), flags);
    } catch (const std::regex_error& e) {
        *error = std::string("the regular expression does not compile: ") + e.what();
        return std::nullopt;
    }
    return search;
}

std::vector<TextMatch> TextSearch::Find(std::string_view bytes) const {
    return regex_ ? FindRegex(bytes) : FindLiteral(bytes);
}

std::vector<TextMatch> TextSearch::FindLiteral(std::string_view bytes) const {
    std::vector<TextMatch> matches;
    // This string owns the bytes that `haystack` views when case is ignored, so it has to live
    // until the search is over.
    const std::string folded = ignoreCase_ ? Folded(bytes) : std::string();
    const std::string_view haystack = ignoreCase_ ? std::string_view(folded) : bytes;
    const std::boyer_moore_horspool_searcher searcher(needle_.begin(), needle_.end());
    for (auto from = haystack.begin(); from != haystack.end();) {
        const auto found = std::search(from, haystack.end(), searcher);
        if (found == haystack.end()) break;
        matches.push_back({static_cast<std::size_t>(found - haystack.begin()), needle_.size()});
        // Continues after the match, so matches do not overlap: "aa" is found in "aaaa" at 0 and
        // 2, not at 1.
        from = found + static_cast<std::ptrdiff_t>(needle_.size());
    }
    return matches;
}

std::vector<TextMatch> TextSearch::FindRegex(std::string_view bytes) const {
    std::vector<TextMatch> matches;
    // UTF-16 text may begin at an odd byte of the searched range, so the bytes are decoded a
    // second time from offset 1. The offsets in `source` already include that start.
    for (std::size_t alignment = 0; alignment < (Utf16(encoding_) ? 2u : 1u); ++alignment) {
        const Decoded decoded = DecodeForRegex(bytes, alignment, encoding_);
        const wchar_t* begin = decoded.text.data();
        for (auto it = std::wcregex_iterator(begin, begin + decoded.text.size(), *regex_);
             it != std::wcregex_iterator(); ++it) {
            // A pattern such as a* also matches nothing at all; such matches cover no bytes and
            // are dropped.
            if (it->length(0) == 0) continue;
            const auto lo = static_cast<std::size_t>(it->position(0));
            const std::size_t hi = lo + static_cast<std::size_t>(it->length(0));
            // In the UTF-8 text "é=1" the offsets are 0, 2, 3 and 4. A match of "=1" covers
            // positions 1 to 3, so it starts at byte 2 and is 2 bytes long.
            const std::size_t at = decoded.source[lo];
            matches.push_back({at, decoded.source[hi] - at});
        }
    }
    // The second alignment starts again from the front, so its matches must be merged into byte
    // order.
    std::sort(matches.begin(), matches.end(),
              [](const TextMatch& a, const TextMatch& b) { return a.at < b.at; });
    return matches;
}

// Ranges are half-open, and neighbours in the list that touch are searched as one run, so text
// crossing their border is found. With 100-200, 200-260 and 300-320, the first two form the run
// 100-260. Results come run by run and, within a run, search by search, not sorted by offset
// overall. Each result points into `searches`, which must outlive it and stay unmoved.
std::vector<RangeMatch> FindInRanges(std::string_view page,
                                     const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                                     const std::vector<TextSearch>& searches) {
    std::vector<RangeMatch> found;
    for (std::size_t first = 0; first < ranges.size();) {
        std::size_t last = first;
        while (last + 1 < ranges.size() && ranges[last].second == ranges[last + 1].first) ++last;
        // Both ends are limited to the page, and the end is never before the start, so a range
        // reaching past the page is shortened or becomes empty and substr stays within bounds.
        const std::size_t lo = std::min(ranges[first].first, page.size());
        const std::size_t hi = std::min(std::max(ranges[last].second, lo), page.size());
        const std::string_view run = page.substr(lo, hi - lo);
        // Marks where this run's matches begin, so the overlap test below looks at no earlier run.
        const std::size_t before = found.size();
        for (const TextSearch& search : searches) {
            for (const TextMatch& m : search.Find(run)) {
                const std::size_t at = lo + m.at;
                const bool seen = std::any_of(
                    found.begin() + static_cast<std::ptrdiff_t>(before), found.end(),
                    [&](const RangeMatch& r) {
                        // Where matches of two searches overlap, the one listed first wins: after
                        // a match at 10 of length 4, another search's match at 12 is left out.
                        // Overlaps within one search are kept.
                        return r.search != &search && at < r.at + r.length && r.at < at + m.length;
                    });
                if (seen) continue;
                std::size_t range = first;
                while (range < last && ranges[range + 1].first <= at) ++range;
                // The match belongs to the range in which it starts, even if it runs on into the
                // next: in the run 100-260 above, a match at 190 is filed under the first range
                // and one at 205 under the second. The bounds of the whole run go with it.
                found.push_back({&search, range, at, m.length, lo, hi});
            }
        }
        first = last + 1;
    }
    return found;
}

}  // namespace cli
