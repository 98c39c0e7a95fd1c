// Text put into an HTML document, for each place it can stand. Everything the evidence holds
// (values, table and column names, file names) reaches the report only through these, so that
// none of it is ever read as markup or script:
//   element text      HtmlText: & < > " ' as character references
//   attribute values  HtmlAttribute: the same, for a value always written in double quotes
//   script data       ScriptJson: JSON inside <script type="application/json">, with < > & and
//                     U+2028, U+2029 as \u escapes, so no "</script", "<!--" or line separator
//                     can end or change the element
// The report's script reads the data with JSON.parse and shows it through textContent only.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `utf8` (valid UTF-8, see ToUtf8) as element text.
std::string HtmlText(std::string_view utf8);
// `utf8` as the content of a double-quoted attribute value.
std::string HtmlAttribute(std::string_view utf8);
// A JSON text (as JsonString and the writers make it) made safe inside a script element: the
// same JSON value, with no character the HTML tokenizer acts on within script data.
std::string ScriptJson(std::string_view json);

// Bytes from the evidence (a path, a name) as valid UTF-8 in which nothing is hidden: a byte
// that is not part of valid UTF-8 as "\xNN"; control characters, the line and paragraph
// separators and the bidirectional controls that reorder text around them as "\n", "\xNN" or
// "\uNNNN".
std::string VisibleText(std::string_view bytes);

}  // namespace cli
