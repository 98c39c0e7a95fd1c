#include "recovery/extended/LiveRows.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dbsalvage_stream.h"
#include "recovery/Connection.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/RowHash.h"

namespace {

constexpr int kNull = 0;
constexpr int kText = 3;
constexpr int kBlob = 4;

std::int64_t BigEndianSigned(const std::string& bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
    const std::size_t bits = bytes.size() * 8;
    if (bits > 0 && bits < 64 && (value >> (bits - 1)) != 0) value |= ~std::uint64_t{0} << bits;
    return static_cast<std::int64_t>(value);
}

// Adds one carved value; false when it cannot be compared (lost or cut).
bool AddCarved(RowHash& hash, const CarvedValue& value, Affinity affinity) {
    if ((value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0) return false;
    const std::uint64_t type = value.serialType;
    const StorageClass kind = ClassOf(type);
    switch (kind) {
        case StorageClass::Null:
            hash.Add(kNull, nullptr, 0);
            return true;
        case StorageClass::Integer: {
            const std::int64_t number =
                type == 8 ? 0 : (type == 9 ? 1 : BigEndianSigned(value.bytes));
            if (affinity == Affinity::Real) {
                hash.AddReal(static_cast<double>(number));
            } else {
                hash.AddInteger(number);
            }
            return true;
        }
        case StorageClass::Real: {
            if (value.bytes.size() != 8) return false;
            const auto bits = static_cast<std::uint64_t>(BigEndianSigned(value.bytes));
            double real = 0;
            std::memcpy(&real, &bits, sizeof real);
            hash.AddReal(real);
            return true;
        }
        case StorageClass::Text:
            hash.Add(kText, value.bytes.data(), value.bytes.size());
            return true;
        case StorageClass::Blob:
            hash.Add(kBlob, value.bytes.data(), value.bytes.size());
            return true;
        case StorageClass::Invalid:
            return false;
    }
    return false;
}

void AddEngine(RowHash& hash, sqlite3_stmt* statement, int column, int encoding) {
    sqlite3_value* value = sqlite3_column_value(statement, column);
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            hash.AddInteger(sqlite3_value_int64(value));
            break;
        case SQLITE_FLOAT:
            hash.AddReal(sqlite3_value_double(value));
            break;
        case SQLITE_TEXT:
            if (encoding == 2) {
                hash.Add(kText, sqlite3_value_text16le(value),
                         static_cast<std::size_t>(sqlite3_value_bytes16(value)));
            } else if (encoding == 3) {
                hash.Add(kText, sqlite3_value_text16be(value),
                         static_cast<std::size_t>(sqlite3_value_bytes16(value)));
            } else {
                hash.Add(kText, sqlite3_value_text(value),
                         static_cast<std::size_t>(sqlite3_value_bytes(value)));
            }
            break;
        case SQLITE_BLOB:
            hash.Add(kBlob, sqlite3_value_blob(value),
                     static_cast<std::size_t>(sqlite3_value_bytes(value)));
            break;
        default:
            hash.Add(kNull, nullptr, 0);
    }
}

bool Contains(const std::vector<std::uint64_t>& sorted, std::uint64_t hash) {
    return std::binary_search(sorted.begin(), sorted.end(), hash);
}

}  // namespace

bool LiveRows::Load(sqlite3* db, const TableShape& shape, int encoding) {
    const int columns = static_cast<int>(shape.columns.size());
    const std::string table = QuotedIdentifier(shape.name);
    // A result holds at most the engine's column limit (2000 by default): the rowids of a table
    // with that many columns are read by a statement of their own, in the same order.
    const bool together = columns < sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1);
    const int first = together ? 1 : 0;  // the first column's place in the values' result
    sqlite3_stmt* statement = nullptr;
    sqlite3_stmt* rowids = nullptr;
    const std::string sql =
        together ? "SELECT rowid, * FROM " + table : "SELECT * FROM " + table + " ORDER BY rowid";
    const std::string rowidSql = "SELECT rowid FROM " + table + " ORDER BY rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
        (!together &&
         sqlite3_prepare_v2(db, rowidSql.c_str(), -1, &rowids, nullptr) != SQLITE_OK)) {
        sqlite3_finalize(statement);
        sqlite3_finalize(rowids);
        return false;
    }
    sqlite3_stmt* const rowidOf = together ? statement : rowids;
    while (sqlite3_step(statement) == SQLITE_ROW &&
           (together || sqlite3_step(rowids) == SQLITE_ROW)) {
        if (sqlite3_column_count(statement) != columns + first) break;
        RowHash whole;
        RowHash tail;
        for (int i = 0; i < columns; ++i) {
            if (i == shape.rowidAlias) {
                whole.Add(kNull, nullptr, 0);
                if (i > 0) tail.Add(kNull, nullptr, 0);
                continue;
            }
            AddEngine(whole, statement, i + first, encoding);
            if (i > 0) AddEngine(tail, statement, i + first, encoding);
        }
        byRowid_.emplace_back(sqlite3_column_int64(rowidOf, 0), whole.value());
        whole_.push_back(whole.value());
        tail_.push_back(tail.value());
    }
    sqlite3_finalize(statement);
    sqlite3_finalize(rowids);
    std::sort(byRowid_.begin(), byRowid_.end());
    std::sort(whole_.begin(), whole_.end());
    std::sort(tail_.begin(), tail_.end());
    return true;
}

bool LiveRows::HasRowid(std::int64_t rowid) const {
    const auto at =
        std::lower_bound(byRowid_.begin(), byRowid_.end(), std::make_pair(rowid, std::uint64_t{0}));
    return at != byRowid_.end() && at->first == rowid;
}

LiveMatch LiveRows::Check(const CarvedRecord& record, const TableShape& shape) const {
    if (record.values.size() != shape.columns.size()) return LiveMatch::None;
    RowHash whole;
    RowHash tail;
    bool comparable = true;
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        const Affinity affinity = shape.columns[i].affinity;
        if (static_cast<int>(i) == shape.rowidAlias) {
            whole.Add(kNull, nullptr, 0);
            if (i > 0) tail.Add(kNull, nullptr, 0);
            continue;
        }
        if (i > 0 && !AddCarved(tail, record.values[i], affinity)) return LiveMatch::None;
        if (comparable && !AddCarved(whole, record.values[i], affinity)) comparable = false;
    }
    // A rebuilt first value may be wrong; the rest of the row decides then.
    const bool useWhole = comparable && record.rebuiltField != 0;
    if (record.rowidStatus == RowidStatus::Decoded) {
        const auto at = std::lower_bound(byRowid_.begin(), byRowid_.end(),
                                         std::make_pair(record.rowid, std::uint64_t{0}));
        if (at != byRowid_.end() && at->first == record.rowid) {
            if (useWhole && at->second == whole.value()) return LiveMatch::Copy;
            return useWhole ? LiveMatch::OlderVersion
                            : (Contains(tail_, tail.value()) ? LiveMatch::Copy
                                                             : LiveMatch::OlderVersion);
        }
        return LiveMatch::None;
    }
    if (useWhole) return Contains(whole_, whole.value()) ? LiveMatch::Copy : LiveMatch::None;
    return record.values.size() > 1 && Contains(tail_, tail.value()) ? LiveMatch::Copy
                                                                     : LiveMatch::None;
}
