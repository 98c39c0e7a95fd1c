// A search of raw bytes for a text in one of SQLite's three text encodings: a literal (its
// UTF-8 encoded in the encoding searched, ASCII letters matched in either case with
// `ignoreCase`), or an ECMAScript regular expression (std::wregex), run over the code points
// the bytes decode to (in UTF-16 at both alignments), so that `.` is one character. Every
// match is a place where the bytes are the text in that encoding.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Text.h"

namespace cli {

struct TextMatch {
    std::size_t at = 0;      // of its first byte in the bytes searched
    std::size_t length = 0;  // bytes, at least 1
};

class TextSearch {
public:
    // Nothing, with the reason in `error`, for an empty pattern or a regular expression that
    // does not compile.
    static std::optional<TextSearch> Make(const std::string& pattern, bool regex, bool ignoreCase,
                                          TextEncoding encoding, std::string* error);

    TextEncoding encoding() const { return encoding_; }

    // The matches in `bytes`, in order, none overlapping another (each search goes on past the
    // end of the last match).
    std::vector<TextMatch> Find(std::string_view bytes) const;

private:
    TextSearch(TextEncoding encoding, bool ignoreCase)
        : encoding_(encoding), ignoreCase_(ignoreCase) {}
    std::vector<TextMatch> FindLiteral(std::string_view bytes) const;
    std::vector<TextMatch> FindRegex(std::string_view bytes) const;

    TextEncoding encoding_;
    bool ignoreCase_;
    std::string needle_;  // the literal in the encoding, folded with ignoreCase
    std::shared_ptr<const std::wregex> regex_;  // null for a literal
};

// A match in a page image's ranges: which range it begins in, and the run of adjacent ranges
// (those where one ends the next begins, as the bytes are contiguous) it was found in.
struct RangeMatch {
    const TextSearch* search = nullptr;
    std::size_t range = 0;  // index of the range it begins in
    std::size_t at = 0;     // page offset of its first byte
    std::size_t length = 0;
    std::size_t runStart = 0;  // page offsets of the run searched
    std::size_t runEnd = 0;
};

// Searches `page`'s ranges [lo, hi) with each of `searches` in turn; a text that runs from one
// range into the next adjacent one is found once. Bytes are read in one encoding only: a
// match of a later search that overlaps one an earlier search found (ASCII text in UTF-16le
// reads as UTF-16be one byte further on) is dropped, so the caller puts the database's
// encoding first.
std::vector<RangeMatch> FindInRanges(std::string_view page,
                                     const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                                     const std::vector<TextSearch>& searches);

// `text` (UTF-8) in `encoding`.
std::string EncodeText(std::string_view text, TextEncoding encoding);

// `bytes` in `encoding` shown on one line: each code point that is printable as it is, every
// other byte (a control character, a byte that does not decode) as \xNN.
std::string EscapeBytes(std::string_view bytes, TextEncoding encoding);

}  // namespace cli
