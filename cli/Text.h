// Text as the command prints it: recovered text converted from the database's encoding to valid
// UTF-8, bytes as hex, JSON strings, and the width of text on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// SQLite's text encodings, as the database header names them (offset 56).
enum class TextEncoding { Utf8 = 1, Utf16le = 2, Utf16be = 3 };

// The name `info` gives a header's text encoding (1 to 3): "UTF-8", "UTF-16le", "UTF-16be",
// or "not stated" for any other value.
const char* EncodingName(int encoding);

// From the header's value: 2 and 3 are the UTF-16 forms, anything else reads as UTF-8.
TextEncoding EncodingFromHeader(int value);

// `bytes` in `encoding` as valid UTF-8: every sequence that does not decode (a stray byte, a
// lone surrogate, a trailing odd byte of UTF-16) becomes U+FFFD.
std::string ToUtf8(std::string_view bytes, TextEncoding encoding);

// Lower-case hex of every byte.
std::string Hex(std::string_view bytes);

// A JSON string literal, quotes included. Text must be valid UTF-8 (see ToUtf8); control
// characters are escaped. With `escapeBytes`, a byte that is not part of valid UTF-8 becomes
// the escape of U+DC80..U+DCFF, so that a file name made of arbitrary bytes survives the trip
// (as Python's surrogateescape reads it back).
std::string JsonString(std::string_view text, bool escapeBytes = false);

// Decodes the UTF-8 code point at `text[at]`: its value and width in bytes, or U+FFFD and 1 for
// an invalid sequence.
char32_t DecodeUtf8(std::string_view text, std::size_t at, std::size_t* width);
void AppendUtf8(std::string& out, char32_t c);

// Text for one terminal cell line: control characters (and other code points a terminal would
// act on rather than show) as visible escapes, cut to at most `maxColumns` columns with an
// ellipsis. `columns` receives the width of the result.
std::string ForTerminal(std::string_view utf8, std::size_t maxColumns, std::size_t* columns);

// Columns `utf8` takes on a terminal (wide characters count two).
std::size_t DisplayWidth(std::string_view utf8);

}  // namespace cli
