#include "tests/support/TruthValues.h"

#include <cstring>
#include <limits>

namespace truth {

namespace {

void AppendBigEndian(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * (i - 1))) & 0xFF));
    }
}

}  // namespace

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

namespace {

std::string Upper(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return upper;
}

// The column affinity SQLite gives a declared type, by its rules in this order: INT anywhere,
// then CHAR, CLOB or TEXT, then BLOB or no type, then REAL, FLOA or DOUB, else NUMERIC. Only
// REAL matters here: the engine reads back a REAL column's whole-numbered floats as floats but
// stores them in the record as integers.
bool HasRealAffinity(const std::string& declaredType) {
    const std::string type = Upper(declaredType);
    const auto has = [&type](const char* word) { return type.find(word) != std::string::npos; };
    if (has("INT") || has("CHAR") || has("CLOB") || has("TEXT")) return false;
    if (has("BLOB") || type.empty()) return false;
    return has("REAL") || has("FLOA") || has("DOUB");
}

// --- values as a record stores them -----------------------------------------------------------

Stored StoreInteger(std::int64_t value, int schemaFormat) {
    Stored stored;
    stored.kind = Kind::Integer;
    stored.integer = value;
    if (schemaFormat >= 4 && (value == 0 || value == 1)) {
        stored.serialType = 8 + static_cast<std::uint64_t>(value);
        return stored;
    }
    // The smallest of the widths 1, 2, 3, 4, 6 and 8 bytes that holds the value.
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    static const struct {
        std::uint64_t limit;
        std::uint64_t type;
        std::size_t width;
    } kWidths[] = {{0x7F, 1, 1},       {0x7FFF, 2, 2},         {0x7FFFFF, 3, 3},
                   {0x7FFFFFFF, 4, 4}, {0x7FFFFFFFFFFF, 5, 6}, {0x7FFFFFFFFFFFFFFF, 6, 8}};
    for (const auto& width : kWidths) {
        if (magnitude <= width.limit) {
            stored.serialType = width.type;
            AppendBigEndian(stored.body, static_cast<std::uint64_t>(value), width.width);
            break;
        }
    }
    return stored;
}

// A REAL column's float with no fractional part, strictly inside the 64-bit range, as the
// integer the record holds for it; nothing otherwise.
bool WholeInteger(double value, std::int64_t& integer) {
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return false;
    const auto candidate = static_cast<std::int64_t>(value);
    if (static_cast<double>(candidate) != value) return false;
    if (candidate == std::numeric_limits<std::int64_t>::min() ||
        candidate == std::numeric_limits<std::int64_t>::max()) {
        return false;
    }
    integer = candidate;
    return true;
}

Stored StoreValue(const SqlValue& value, bool realAffinity, int encoding, int schemaFormat) {
    Stored stored;
    switch (value.type) {
        case SQLITE_INTEGER:
            return StoreInteger(value.integer, schemaFormat);
        case SQLITE_FLOAT: {
            std::int64_t integer = 0;
            if (realAffinity && WholeInteger(value.real, integer)) {
                Stored asInteger = StoreInteger(integer, schemaFormat);
                asInteger.kind = Kind::Real;  // compared as the float the engine reads back
                asInteger.real = value.real;
                return asInteger;
            }
            stored.kind = Kind::Real;
            stored.real = value.real;
            stored.serialType = 7;
            std::uint64_t bits = 0;
            std::memcpy(&bits, &value.real, sizeof bits);
            AppendBigEndian(stored.body, bits, 8);
            return stored;
        }
        case SQLITE_TEXT:
            stored.kind = Kind::Text;
            stored.bytes = EncodeText(value.bytes, encoding);
            stored.serialType = 13 + 2 * std::uint64_t{stored.bytes.size()};
            stored.body = stored.bytes;
            return stored;
        case SQLITE_BLOB:
            stored.kind = Kind::Blob;
            stored.bytes = value.bytes;
            stored.serialType = 12 + 2 * std::uint64_t{stored.bytes.size()};
            stored.body = stored.bytes;
            return stored;
        default:
            return stored;
    }
}

}  // namespace

std::vector<Stored> StoreRow(const TableTruth& table, const RowTruth& row, int encoding,
                             int schemaFormat) {
    std::vector<Stored> values;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if (static_cast<int>(i) == table.rowidAlias) {
            values.emplace_back();  // the rowid alias is stored as NULL
            continue;
        }
        const bool real =
            i < table.columns.size() && HasRealAffinity(table.columns[i].declaredType);
        values.push_back(StoreValue(row.values[i], real, encoding, schemaFormat));
    }
    return values;
}

// --- values as a run reports them -------------------------------------------------------------

namespace {

std::int64_t SignedBigEndian(const std::string& bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    const std::size_t bits = 8 * bytes.size();
    if (bits > 0 && bits < 64 && (value & (std::uint64_t{1} << (bits - 1))) != 0) {
        value |= ~std::uint64_t{0} << bits;  // sign-extend the stored width
    }
    return static_cast<std::int64_t>(value);
}

Form Decode(const ReportedValue& value) {
    Form form;
    const std::string bytes = value.bytes.value_or(std::string());
    if ((value.flags & DBSALVAGE_VALUE_LOST) != 0) {
        form.use = Use::Lost;
        return form;
    }
    const std::int64_t type = value.serialType;
    if (type == 0) return form;
    if (type < 0 && !value.bytes) return form;
    form.use = (value.flags & DBSALVAGE_VALUE_REBUILT) != 0 ? Use::Rebuilt : Use::Held;
    form.partial = (value.flags & DBSALVAGE_VALUE_PARTIAL) != 0;
    static const std::size_t kWidth[] = {0, 1, 2, 3, 4, 6, 8};
    if (type < 0) {
        form.kind = Kind::Raw;
        form.bytes = bytes;
    } else if (type >= 1 && type <= 6) {
        form.kind = Kind::Integer;
        form.decodable = bytes.size() == kWidth[type];
        form.integer = SignedBigEndian(bytes);
    } else if (type == 7) {
        form.kind = Kind::Real;
        form.decodable = bytes.size() == 8;
        if (form.decodable) {
            const auto bits = static_cast<std::uint64_t>(SignedBigEndian(bytes));
            std::memcpy(&form.real, &bits, sizeof bits);
        }
    } else if (type == 8 || type == 9) {
        form.kind = Kind::Integer;
        form.integer = type - 8;
    } else if (type >= 12) {
        form.kind = type % 2 == 0 ? Kind::Blob : Kind::Text;
        form.bytes = bytes;
    } else {
        form.decodable = false;  // 10 and 11 are reserved
    }
    return form;
}

}  // namespace

bool SameValue(const Form& form, const Stored& stored) {
    if (!form.decodable) return false;
    switch (form.kind) {
        case Kind::Null:
            return stored.kind == Kind::Null;
        case Kind::Raw:
            return form.partial ? stored.body.compare(0, form.bytes.size(), form.bytes) == 0 &&
                                      form.bytes.size() <= stored.body.size()
                                : form.bytes == stored.body;
        case Kind::Integer:
            // A REAL column's whole float is stored as an integer of the same value.
            if (stored.kind == Kind::Real) {
                return stored.serialType != 7 && stored.integer == form.integer;
            }
            return stored.kind == Kind::Integer && stored.integer == form.integer;
        case Kind::Real:
            return stored.kind == Kind::Real && stored.serialType == 7 && stored.real == form.real;
        case Kind::Text:
        case Kind::Blob:
            if (stored.kind != form.kind) return false;
            if (form.partial) {
                return form.bytes.size() <= stored.bytes.size() &&
                       stored.bytes.compare(0, form.bytes.size(), form.bytes) == 0;
            }
            return form.bytes == stored.bytes;
    }
    return false;
}

namespace {

// Whole-value equality, for a value that must be present: a partial value is not whole.
bool SameWholeValue(const Form& form, const Stored& stored) {
    return !form.partial && SameValue(form, stored);
}

}  // namespace

// --- comparisons -----------------------------------------------------------------------------

bool IsUnattributed(const ReportedRow& reported) {
    return (reported.tableFlags & DBSALVAGE_TABLE_UNATTRIBUTED) != 0 ||
           EqualsIgnoringAsciiCase(reported.table, "unattributed");
}

// A rebuilt value's bytes stood in the page; only its serial type was rebuilt. It counts when it
// equals the written value and is passed over when it does not (the type may be wrong).
bool MatchPrepared(const PreparedRow& written, const PreparedReport& reported) {
    std::size_t compared = 0;
    for (std::size_t i = 0; i < reported.values.size(); ++i) {
        const Form& form = reported.values[i];
        if (form.use != Use::Held && form.use != Use::Rebuilt) continue;
        if (static_cast<int>(i) == written.table->rowidAlias) continue;
        if (i >= written.values.size()) {
            // A column the table gained after the version was written: the engine reads it as
            // the column's DEFAULT, and a value shown for it must be that.
            const std::size_t gained = i - written.values.size();
            if (gained >= written.trailing.size()) return false;  // more values than columns
            if (!SameValue(form, written.trailing[gained]) && form.use != Use::Rebuilt) {
                return false;
            }
            continue;
        }
        if (!SameValue(form, written.values[i])) {
            if (form.use == Use::Rebuilt) continue;
            return false;
        }
        ++compared;
    }
    return compared > 0;
}

// Only the values the record holds count: a column gained since is no byte of the file.
bool HoldsPrepared(const PreparedRow& written, const PreparedReport& reported) {
    std::size_t compared = 0;
    for (std::size_t i = 0; i < written.stored; ++i) {
        const Stored& stored = written.values[i];
        if (static_cast<int>(i) == written.table->rowidAlias || stored.kind == Kind::Null) continue;
        if ((stored.kind == Kind::Text || stored.kind == Kind::Blob) && stored.bytes.empty()) {
            continue;
        }
        if (i >= reported.values.size()) return false;
        const Form& form = reported.values[i];
        if (form.use != Use::Held && form.use != Use::Rebuilt) return false;
        if (!SameWholeValue(form, stored)) return false;
        ++compared;
    }
    return compared > 0;
}

bool EqualsPrepared(const PreparedRow& written, const PreparedReport& reported) {
    if (reported.values.size() < written.values.size()) return false;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < reported.values.size(); ++i) {
        const Form& form = reported.values[i];
        if (i >= written.values.size()) {
            if (form.use != Use::Absent) return false;
            continue;
        }
        if (static_cast<int>(i) == written.table->rowidAlias) continue;
        ++compared;
        // A rebuilt value whose type was guessed differently is passed over; one that reads the
        // same counts.
        if (form.use == Use::Rebuilt) {
            if (!SameWholeValue(form, written.values[i])) --compared;
            continue;
        }
        const Stored& stored = written.values[i];
        if (form.use == Use::Lost) return false;
        if (form.use == Use::Absent) {
            if (stored.kind != Kind::Null) return false;
            continue;
        }
        if (!SameWholeValue(form, stored)) return false;
    }
    return compared > 0;
}

PreparedReport PrepareReport(const ReportedRow& row) {
    PreparedReport prepared{&row, {}};
    for (const ReportedValue& value : row.values) prepared.values.push_back(Decode(value));
    return prepared;
}

// Values compare by what they hold, not by their serial type's width, so the schema format
// (which decides only whether 0 and 1 take bytes) does not matter here; 4 is what the engine
// writes for new databases.
PreparedRow PrepareRow(const TableTruth& table, const RowTruth& row, int encoding) {
    PreparedRow prepared{&table, &row, StoreRow(table, row, encoding, 4), 0, {}};
    prepared.stored = RecordValueCount(row);
    for (std::size_t i = row.values.size(); i < table.columns.size(); ++i) {
        const bool real = HasRealAffinity(table.columns[i].declaredType);
        prepared.trailing.push_back(StoreValue(table.columns[i].defaultValue, real, encoding, 4));
    }
    return prepared;
}

}  // namespace truth
