/*
 * Turns a recovered value's serial type and bytes into a typed value, then into plain text or
 * JSON. ShowValue makes each decision about type, size and loss, and both formatters switch on the
 * kind it returns, so the two outputs agree on what a value is. The raw mode bypasses it and
 * prints the bytes as hex.
 */
#include "cli/Values.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

namespace cli {

namespace {

// Bytes of the integer serial types 1 to 6.
std::size_t IntegerWidth(std::int64_t serialType) {
    // Indexed by serial type, which the caller has already limited to 1 to 6; entry 0 is only a
    // filler.
    static constexpr std::size_t kWidths[] = {0, 1, 2, 3, 4, 6, 8};
    return kWidths[serialType];
}

// Needs 1 to 8 bytes, which the size checks in ShowValue ensure. The bytes FE D4 give 65236, whose
// top bit is set, so the higher bits are filled and the result is -300. Eight bytes skip that
// step, as a shift by 64 is undefined.
std::int64_t BigEndianSigned(const std::string& bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
    const std::size_t bits = bytes.size() * 8;
    if (bits < 64 && (value >> (bits - 1)) != 0) value |= ~std::uint64_t{0} << bits;  // sign
    return static_cast<std::int64_t>(value);
}

ShownValue BytesAsBlob(const ValueData& value) {
    ShownValue shown;
    if (value.hasBytes) {
        shown.kind = ValueKind::Blob;
        shown.text = value.bytes;
    }
    return shown;
}

}  // namespace

ShownValue ShowValue(const ValueData& value, TextEncoding encoding) {
    ShownValue shown;
    const std::int64_t type = value.serialType;
    if ((value.flags & DBSALVAGE_VALUE_LOST) != 0 || type == 0 || type == 10 || type == 11) {
        return shown;
    }
    // Has to come before the parity test below: -1 % 2 is -1, so a negative type would pass for a
    // text.
    if (type < 0) return BytesAsBlob(value);
    if (type >= 1 && type <= 6) {
        if (!value.hasBytes || value.bytes.size() != IntegerWidth(type)) return BytesAsBlob(value);
        shown.kind = ValueKind::Integer;
        shown.integer = BigEndianSigned(value.bytes);
        return shown;
    }
    if (type == 7) {
        if (!value.hasBytes || value.bytes.size() != 8) return BytesAsBlob(value);
        const std::uint64_t bits = static_cast<std::uint64_t>(BigEndianSigned(value.bytes));
        shown.kind = ValueKind::Real;
        // Copies the bit pattern; a cast would convert the integer's numeric value instead.
        std::memcpy(&shown.real, &bits, sizeof shown.real);
        return shown;
    }
    if (type == 8 || type == 9) {
        shown.kind = ValueKind::Integer;
        shown.integer = type - 8;
        return shown;
    }
    // Blobs and texts: a value of size 0 has no bytes; any other without them was not recovered.
    const bool empty = type == 12 || type == 13;
    // Without bytes, type 13 goes on to become an empty text, while type 15 stays NULL.
    if (!value.hasBytes && !empty) return shown;
    if (type % 2 == 0) {
        shown.kind = ValueKind::Blob;
        shown.text = value.bytes;
    } else {
        shown.kind = ValueKind::Text;
        shown.text = ToUtf8(value.bytes, encoding);
    }
    return shown;
}

std::string RealText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    std::string text = fmt::format("{}", value);
    // A whole number such as 2 is formatted without a point and gets ".0". NaN and the infinities
    // have returned by now, or they would get it too.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string PlainText(const ValueData& value, TextEncoding encoding, bool raw) {
    // Raw output ignores the serial type, so a NULL and a value without bytes look alike here.
    if (raw) return Hex(value.bytes);
    const ShownValue shown = ShowValue(value, encoding);
    switch (shown.kind) {
        case ValueKind::Null:
            return std::string();
        case ValueKind::Integer:
            return std::to_string(shown.integer);
        case ValueKind::Real:
            return RealText(shown.real);
        case ValueKind::Text:
            return shown.text;
        case ValueKind::Blob:
            return Hex(shown.text);
    }
    return std::string();
}

std::string JsonValue(const ValueData& value, TextEncoding encoding, bool raw) {
    if (raw) return value.hasBytes ? JsonString(Hex(value.bytes)) : "null";
    const ShownValue shown = ShowValue(value, encoding);
    switch (shown.kind) {
        case ValueKind::Null:
            return "null";
        case ValueKind::Integer:
            return std::to_string(shown.integer);
        case ValueKind::Real: {
            // "NaN" is the only result that starts with N, and only the infinities end in y; a
            // finite number ends in a digit.
            const std::string text = RealText(shown.real);
            // JSON has no NaN or infinities: they travel as strings.
            return text[0] == 'N' || text.back() == 'y' ? JsonString(text) : text;
        }
        case ValueKind::Text:
            return JsonString(shown.text);
        case ValueKind::Blob:
            // The object keeps a blob distinct from a text that holds the same hex digits.
            return "{\"blob\":" + JsonString(Hex(shown.text)) + "}";
    }
    return "null";
}

std::string ReadingsJson(const RowData& row, TextEncoding encoding, bool raw) {
    if (row.readings.empty()) return std::string();
    std::string json = "[";
    for (std::size_t r = 0; r < row.readings.size(); ++r) {
        // The comma goes before each list but the first, giving for example [[1,"a"],[2,null]].
        json += r == 0 ? "[" : ",[";
        for (std::size_t i = 0; i < row.readings[r].size(); ++i) {
            if (i != 0) json += ',';
            json += JsonValue(row.readings[r][i], encoding, raw);
        }
        json += ']';
    }
    return json + "]";
}

}  // namespace cli
