/*
 * Decides whether recovered records hold the rows the engine stored, and turns both into text for
 * failure messages. One field is compared with one value first, a record is then matched column by
 * column, and the searches over a list build on that match: a row counts as missing when no record
 * matches it. The list is only read, and matches are handed back as pointers to the records it
 * already refers to.
 */
#include "tests/support/RecordMatch.h"

#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// Starting from all ones when the top bit of the first byte is set extends the sign: the single
// byte FE gives -2, while 00 FE gives 254. At least one byte must be there, since data[0] is read
// before the loop.
std::int64_t BigEndianSigned(const unsigned char* data, int length) {
    std::uint64_t value = (data[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
    for (int i = 0; i < length; ++i) value = (value << 8) | data[i];
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool FieldHolds(const RecordField* field, const SqlValue& value) {
    if (field == nullptr) return false;
    const bool empty = field->data == nullptr && field->length == 0;
    switch (value.type) {
        case SQLITE_NULL:
            return empty;
        case SQLITE_INTEGER: {
            // An empty field does not tell which of the two constants was stored, so it matches
            // both, and no other integer.
            if (empty) return value.integer == 0 || value.integer == 1;
            const int n = field->length;
            if (n != 1 && n != 2 && n != 3 && n != 4 && n != 6 && n != 8) return false;
            return BigEndianSigned(field->data, n) == value.integer;
        }
        case SQLITE_FLOAT: {
            if (field->length != 8 || field->data == nullptr) return false;
            const auto bits = static_cast<std::uint64_t>(BigEndianSigned(field->data, 8));
            double real = 0;
            std::memcpy(&real, &bits, sizeof real);
            return real == value.real;
        }
        default:
            if (value.bytes.empty()) return empty;
            return field->data != nullptr &&
                   static_cast<std::size_t>(field->length) == value.bytes.size() &&
                   std::memcmp(field->data, value.bytes.data(), value.bytes.size()) == 0 &&
                   field->data[field->length] == 0;
    }
}

bool RecordHolds(const DeletedRecord& record, const SqlRow& row, int rowidAlias) {
    // A record may have more fields than the row has values; the surplus is not compared.
    if (record.fields.size() < row.values.size()) return false;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        const RecordField* field = record.fields[i];
        if (static_cast<int>(i) == rowidAlias) {
            if (field->data != nullptr) return false;
            continue;
        }
        if (!FieldHolds(field, row.values[i])) return false;
    }
    return true;
}

std::vector<const DeletedRecord*> RecordsHolding(const DeletedRecordList& list, const SqlRow& row,
                                                 int rowidAlias) {
    std::vector<const DeletedRecord*> holding;
    for (const DeletedRecord* record : list.records) {
        if (RecordHolds(*record, row, rowidAlias)) holding.push_back(record);
    }
    return holding;
}

std::vector<SqlRow> MissingRows(const DeletedRecordList& list, const std::vector<SqlRow>& expected,
                                int rowidAlias) {
    std::vector<SqlRow> missing;
    for (const SqlRow& row : expected) {
        // Each expected row is looked up on its own, so one record can satisfy several equal rows.
        if (RecordsHolding(list, row, rowidAlias).empty()) missing.push_back(row);
    }
    return missing;
}

std::string Describe(const DeletedRecord& record) {
    std::ostringstream out;
    out << "rowid " << record.rowid << ":";
    for (const RecordField* field : record.fields) {
        out << " [";
        for (int i = 0; field->data != nullptr && i < field->length; ++i) {
            const unsigned char c = field->data[i];
            if (c >= 0x20 && c < 0x7F) {
                out << static_cast<char>(c);
            } else {
                // std::hex stays set on the stream, so decimal is restored for later output. A
                // byte 0A prints as \xa, without padding.
                out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
            }
        }
        out << "]";
    }
    return out.str();
}

std::string Describe(const std::vector<SqlRow>& rows) {
    std::ostringstream out;
    for (const SqlRow& row : rows) {
        out << "rowid " << row.rowid << ":";
        for (const SqlValue& value : row.values) {
            if (value.type == SQLITE_INTEGER) {
                out << " " << value.integer;
            } else if (value.type == SQLITE_NULL) {
                out << " NULL";
            } else {
                out << " '" << value.bytes << "'";
            }
        }
        out << "\n";
    }
    return out.str();
}
