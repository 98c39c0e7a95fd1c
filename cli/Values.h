// A recovered value as the output formats show it, read by its SQLite serial type:
//   0, 10, 11     NULL
//   1..6          a signed big-endian integer of 1, 2, 3, 4, 6 or 8 bytes
//   7             a big-endian IEEE 754 double
//   8, 9          the integers 0 and 1 (no bytes in the record)
//   N >= 12 even  a blob of (N - 12) / 2 bytes
//   N >= 13 odd   a text of (N - 13) / 2 bytes, in the database's encoding
// A value whose bytes were lost, or whose bytes do not have the size its type needs, is shown
// as NULL or as the blob of the bytes it has: nothing is made up.
#pragma once

#include <cstdint>
#include <string>

#include "cli/RowData.h"
#include "cli/Text.h"

namespace cli {

enum class ValueKind { Null, Integer, Real, Text, Blob };

struct ShownValue {
    ValueKind kind = ValueKind::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;  // Text: valid UTF-8; Blob: the raw bytes
};

ShownValue ShowValue(const ValueData& value, TextEncoding encoding);

// The shortest text that reads back as exactly `value`, always with a fraction or an exponent
// ("2.0", "1e+100") so that it reads as a real; "NaN", "Infinity", "-Infinity" for the others.
std::string RealText(double value);

// The value as one line of plain text (csv, the table format): integers and reals as numbers,
// text as itself, blobs as hex, NULL as the empty text. With `raw`, the hex of its bytes.
std::string PlainText(const ValueData& value, TextEncoding encoding, bool raw);

// The value as JSON: integers and reals as numbers (NaN and the infinities as strings), texts as
// strings, blobs as {"blob": hex}, NULL and values not recovered as null. With `raw`, the hex
// string of its bytes (null when it has none).
std::string JsonValue(const ValueData& value, TextEncoding encoding, bool raw);
// The row's other readings as a JSON list of lists of values (JsonValue); "" when it has none.
std::string ReadingsJson(const RowData& row, TextEncoding encoding, bool raw);

}  // namespace cli
