#include "recovery/TableKeys.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool SameWord(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return i == a.size() && b[i] == '\0';
}

EngineValue Integer(std::int64_t value) {
    EngineValue v;
    v.kind = EngineValue::Kind::Integer;
    v.integer = value;
    return v;
}
EngineValue Real(double value) {
    EngineValue v;
    v.kind = EngineValue::Kind::Real;
    v.real = value;
    return v;
}
EngineValue Text(std::string text) {
    EngineValue v;
    v.kind = EngineValue::Kind::Text;
    v.bytes = std::move(text);
    return v;
}

// A real the engine keeps as an integer where a numeric affinity applies: one that is whole and
// strictly inside the 64-bit range.
bool WholeReal(double real, std::int64_t& integer) {
    if (!(real > -9223372036854775808.0 && real < 9223372036854775808.0)) return false;
    const auto whole = static_cast<std::int64_t>(real);
    if (static_cast<double>(whole) != real || whole == std::numeric_limits<std::int64_t>::min() ||
        whole == std::numeric_limits<std::int64_t>::max()) {
        return false;
    }
    integer = whole;
    return true;
}

// A text read as a number, as the engine reads one when a numeric affinity applies to it:
// optional spaces, a sign, digits with an optional point and exponent, optional spaces. An
// integer that fits 64 bits stays one; anything else is a real, kept as an integer when whole.
std::optional<EngineValue> TextAsNumber(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsSpace(text[i])) ++i;
    const std::size_t begin = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && IsDigit(text[i])) ++i, ++digits;
    bool integer = true;
    if (i < n && text[i] == '.') {
        integer = false;
        ++i;
        while (i < n && IsDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        integer = false;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < n && IsDigit(text[i])) ++i, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    const std::size_t end = i;
    while (i < n && IsSpace(text[i])) ++i;
    if (i != n) return std::nullopt;
    const std::string number = text.substr(begin, end - begin);
    if (integer) {
        errno = 0;
        char* stop = nullptr;
        const long long value = std::strtoll(number.c_str(), &stop, 10);
        if (errno == 0 && stop != nullptr && *stop == '\0') return Integer(value);
    }
    const double real = std::strtod(number.c_str(), nullptr);
    std::int64_t whole = 0;
    if (WholeReal(real, whole)) return Integer(whole);
    return Real(real);
}

// A value with a column's affinity applied, as the engine applies it to a default: a numeric
// affinity reads a text that is a number as that number, a whole real as an integer; TEXT turns
// a number into its text; a REAL column reads every number as a real.
EngineValue WithAffinity(EngineValue value, Affinity affinity) {
    using Kind = EngineValue::Kind;
    if (value.kind == Kind::Null || value.kind == Kind::Blob) return value;
    switch (affinity) {
        case Affinity::Blob:
            return value;
        case Affinity::Text:
            if (value.kind == Kind::Integer) return Text(std::to_string(value.integer));
            return value;  // a real default reaches here as the text it was written as
        case Affinity::Integer:
        case Affinity::Numeric:
        case Affinity::Real: {
            if (value.kind == Kind::Text) {
                if (std::optional<EngineValue> number = TextAsNumber(value.bytes)) {
                    value = *number;
                } else {
                    return value;
                }
            }
            if (affinity == Affinity::Real) {
                if (value.kind == Kind::Integer) return Real(static_cast<double>(value.integer));
                return value;
            }
            std::int64_t whole = 0;
            if (value.kind == Kind::Real && WholeReal(value.real, whole)) return Integer(whole);
            return value;
        }
    }
    return value;
}

// A quoted string or name without its quotes, a doubled quote read as one; nothing when the
// text is not one whole quoted token.
std::optional<std::string> Dequoted(const std::string& text) {
    if (text.size() < 2) return std::nullopt;
    const char open = text.front();
    const char close = open == '[' ? ']' : open;
    if ((open != '\'' && open != '"' && open != '`' && open != '[') || text.back() != close) {
        return std::nullopt;
    }
    std::string inner;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == close) {
            if (open == '[' || i + 2 >= text.size() || text[i + 1] != close) return std::nullopt;
            ++i;
        }
        inner += text[i];
    }
    return inner;
}

bool IsWord(const std::string& text) {
    if (text.empty() || IsDigit(text[0])) return false;
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !IsDigit(c) && c != '$' && static_cast<unsigned char>(c) < 0x80) {
            return false;
        }
    }
    return true;
}

// A numeric literal as SQLite's tokenizer takes it (digits with an optional point and exponent,
// or 0x and hex digits), preceded by `negative`'s minus, as the engine turns it into a default.
std::optional<EngineValue> NumberLiteral(const std::string& token, bool negative,
                                         Affinity affinity) {
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        // A hexadecimal integer; one past 31 bits the engine keeps as its text, which no
        // affinity reads as a number: not read here.
        std::uint64_t value = 0;
        for (std::size_t i = 2; i < token.size(); ++i) {
            if (!IsHexDigit(token[i])) return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(HexValue(token[i]));
            if (value > 0x7FFFFFFF) return std::nullopt;
        }
        const auto integer = static_cast<std::int64_t>(value);
        return WithAffinity(Integer(negative ? -integer : integer), affinity);
    }
    bool integer = true;
    std::size_t digits = 0;
    std::size_t i = 0;
    while (i < token.size() && IsDigit(token[i])) ++i, ++digits;
    if (i < token.size() && token[i] == '.') {
        integer = false;
        ++i;
        while (i < token.size() && IsDigit(token[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        integer = false;
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < token.size() && IsDigit(token[i])) ++i;
        if (i == start) return std::nullopt;
    }
    if (i != token.size()) return std::nullopt;
    if (integer) {
        // An integer of at most 31 bits is held as one; a longer one as its text, read as a
        // number but by a TEXT column.
        std::size_t first = 0;
        while (first + 1 < token.size() && token[first] == '0') ++first;
        if (token.size() - first <= 10) {
            const long long value = std::strtoll(token.c_str() + first, nullptr, 10);
            if (value <= 2147483647) {
                return WithAffinity(Integer(negative ? -value : value), affinity);
            }
        }
    }
    // The engine keeps the literal as its text, with the minus in front.
    const std::string text = (negative ? "-" : "") + token;
    if (affinity == Affinity::Text) return Text(text);
    std::optional<EngineValue> number = TextAsNumber(text);
    if (!number) return std::nullopt;
    return WithAffinity(*number, affinity == Affinity::Blob ? Affinity::Numeric : affinity);
}

// TRUE or FALSE, the integers 1 and 0. Whether a TEXT column reads them as the texts "1" and
// "0" has changed between versions of the engine: not read there.
std::optional<EngineValue> TrueOrFalse(const std::string& word, Affinity affinity) {
    if (affinity == Affinity::Text) return std::nullopt;
    return WithAffinity(Integer(SameWord(word, "TRUE") ? 1 : 0), affinity);
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

std::optional<Collation> CollationNamed(const std::string& name) {
    if (SameWord(name, "BINARY")) return Collation::Binary;
    if (SameWord(name, "NOCASE")) return Collation::NoCase;
    if (SameWord(name, "RTRIM")) return Collation::RTrim;
    return std::nullopt;
}

// One row of PRAGMA table_xinfo.
struct ColumnInfo {
    std::string name;
    bool notNull = false;
    bool hasDefault = false;
    std::string defaultText;
    int primaryKey = 0;
    int hidden = 0;  // 0 a column, 2 a VIRTUAL generated one, 3 a STORED one
};

}  // namespace

std::optional<EngineValue> DefaultValueOf(const std::string& written, Affinity affinity) {
    const std::string text = Trimmed(written);
    if (text.empty()) return std::nullopt;
    if (text[0] == '+' || text[0] == '-') {
        // A sign stands only before a number here; "-5" is the literal 5 negated.
        const std::string rest = Trimmed(text.substr(1));
        if (rest.empty() || (!IsDigit(rest[0]) && rest[0] != '.')) return std::nullopt;
        return NumberLiteral(rest, text[0] == '-', affinity);
    }
    if (IsDigit(text[0]) || text[0] == '.') return NumberLiteral(text, false, affinity);
    if (SameWord(text, "NULL")) return EngineValue{};
    if (SameWord(text, "TRUE") || SameWord(text, "FALSE")) return TrueOrFalse(text, affinity);
    if (SameWord(text, "CURRENT_TIME") || SameWord(text, "CURRENT_DATE") ||
        SameWord(text, "CURRENT_TIMESTAMP")) {
        return std::nullopt;
    }
    if ((text[0] == 'x' || text[0] == 'X') && text.size() >= 3 && text[1] == '\'' &&
        text.back() == '\'') {
        const std::string hex = text.substr(2, text.size() - 3);
        if (hex.size() % 2 != 0) return std::nullopt;
        EngineValue blob;
        blob.kind = EngineValue::Kind::Blob;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            if (!IsHexDigit(hex[i]) || !IsHexDigit(hex[i + 1])) return std::nullopt;
            blob.bytes += static_cast<char>(HexValue(hex[i]) * 16 + HexValue(hex[i + 1]));
        }
        return blob;
    }
    if (text[0] == '\'') {
        std::optional<std::string> inner = Dequoted(text);
        if (!inner) return std::nullopt;
        return WithAffinity(Text(std::move(*inner)), affinity);
    }
    // A name where a default stands is read as a string (TRUE and FALSE as themselves).
    std::optional<std::string> name =
        IsWord(text) ? std::optional<std::string>(text) : Dequoted(text);
    if (!name) return std::nullopt;
    if (SameWord(*name, "TRUE") || SameWord(*name, "FALSE")) return TrueOrFalse(*name, affinity);
    return WithAffinity(Text(std::move(*name)), affinity);
}

void DescribeKeys(sqlite3* db, TableShape& shape) {
    std::vector<ColumnInfo> infos;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT name, \"notnull\", dflt_value, pk, hidden "
                           "FROM pragma_table_xinfo(?1, 'main')",
                           -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return;
    }
    sqlite3_bind_text(statement, 1, shape.name.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ColumnInfo info;
        info.name = ColumnText(statement, 0);
        info.notNull = sqlite3_column_int(statement, 1) != 0;
        info.hasDefault = sqlite3_column_type(statement, 2) != SQLITE_NULL;
        info.defaultText = ColumnText(statement, 2);
        info.primaryKey = sqlite3_column_int(statement, 3);
        info.hidden = sqlite3_column_int(statement, 4);
        infos.push_back(std::move(info));
    }
    sqlite3_finalize(statement);

    // The record holds every column but the VIRTUAL generated ones, in their order.
    std::vector<int> position(infos.size(), -1);
    std::size_t stored = 0;
    for (std::size_t cid = 0; cid < infos.size(); ++cid) {
        if (infos[cid].hidden != 0 && infos[cid].hidden != 3) continue;
        if (stored >= shape.columns.size() || infos[cid].name != shape.columns[stored].name) {
            return;  // not the columns the shape was made from
        }
        position[cid] = static_cast<int>(stored++);
    }
    if (stored != shape.columns.size()) return;

    // The unique indexes: those of PRIMARY KEY and UNIQUE constraints ("pk", "u"), whose
    // columns ALTER TABLE cannot have added, and CREATE UNIQUE INDEX ones ("c"). A partial index
    // keeps its keys unique only among some rows, and one on an expression does not keep a
    // column's: neither is a key here.
    std::vector<char> constrained(shape.columns.size(), 0);
    std::vector<TableKey> keys;
    sqlite3_stmt* list = nullptr;
    sqlite3_stmt* parts = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT name, \"unique\", origin, partial "
                           "FROM pragma_index_list(?1, 'main')",
                           -1, &list, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT cid, coll FROM pragma_index_xinfo(?1, 'main') WHERE key = 1 "
                           "ORDER BY seqno",
                           -1, &parts, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(list, 1, shape.name.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(list) == SQLITE_ROW) {
            const std::string origin = ColumnText(list, 2);
            if (sqlite3_column_int(list, 1) == 0) continue;
            const bool constraint = origin == "pk" || origin == "u";
            const bool partial = sqlite3_column_int(list, 3) != 0;
            TableKey key;
            bool usable = !partial;
            sqlite3_reset(parts);
            sqlite3_bind_text(parts, 1, ColumnText(list, 0).c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(parts) == SQLITE_ROW) {
                const int cid = sqlite3_column_int(parts, 0);
                const bool column = cid >= 0 && static_cast<std::size_t>(cid) < infos.size() &&
                                    position[static_cast<std::size_t>(cid)] >= 0;
                if (!column) {
                    usable = false;
                    continue;
                }
                const auto at = static_cast<std::size_t>(position[static_cast<std::size_t>(cid)]);
                if (constraint) constrained[at] = 1;
                const std::optional<Collation> collation = CollationNamed(ColumnText(parts, 1));
                if (!collation) usable = false;
                key.columns.push_back(at);
                key.collations.push_back(collation.value_or(Collation::Binary));
            }
            const bool onlyRowid =
                key.columns.size() == 1 && static_cast<int>(key.columns[0]) == shape.rowidAlias;
            if (usable && !key.columns.empty() && !onlyRowid) keys.push_back(std::move(key));
        }
    }
    sqlite3_finalize(list);
    sqlite3_finalize(parts);

    for (std::size_t cid = 0; cid < infos.size(); ++cid) {
        if (position[cid] < 0) continue;
        const ColumnInfo& info = infos[cid];
        ColumnShape& column = shape.columns[static_cast<std::size_t>(position[cid])];
        std::optional<EngineValue> missing =
            info.hasDefault ? DefaultValueOf(info.defaultText, column.affinity) : EngineValue{};
        // ALTER TABLE ADD COLUMN adds no key column, no STORED one, none whose default is not a
        // constant, and no NOT NULL one whose default is NULL.
        const bool addable = missing && info.primaryKey == 0 && info.hidden == 0 &&
                             constrained[static_cast<std::size_t>(position[cid])] == 0 &&
                             !(info.notNull && missing->kind == EngineValue::Kind::Null);
        column.addable = addable;
        column.notNull = info.notNull;
        column.missing = addable ? std::move(*missing) : EngineValue{};
    }
    shape.keys = std::move(keys);
    shape.described = true;
}
