#include "recovery/extended/LiveValueModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dbsalvage_stream.h"
#include "recovery/TextCheck.h"

namespace {

// The serial types a column's model counts one by one; a column whose values have more holds
// values of too many kinds for a few of them to stand for it.
constexpr std::size_t kTrackedTypes = 16;
// Of a column's values, the share the usual serial types must cover, and how many they may be.
constexpr double kUsualShare = 0.9;
constexpr std::size_t kMostUsualTypes = 3;
// Values a column needs before what it lacks says anything: a class it never holds, a length
// all its values share.
constexpr std::uint64_t kTellingValues = 4;
// The live texts of a column whose bytes are looked at for control characters.
constexpr std::uint64_t kTextsLookedAt = 256;

// How far outside the range of a column's numbers a value may stand and still be like them: the
// range's own width, a quarter of the numbers' magnitude, or 64, whichever is most. Dates and
// counters of deleted rows lie near those of the live ones; bytes read at a wrong offset make
// numbers of another magnitude.
double Margin(double least, double most) {
    return std::max({most - least, std::fabs(most) / 4, std::fabs(least) / 4, 64.0});
}

}  // namespace

void ColumnValues::CountType(std::uint64_t type) {
    if (manyTypes_) return;
    for (auto& [known, count] : types_) {
        if (known == type) {
            ++count;
            return;
        }
    }
    if (types_.size() == kTrackedTypes) {
        manyTypes_ = true;
        types_.clear();
        return;
    }
    types_.emplace_back(type, 1);
}

void ColumnValues::Add(sqlite3_value* value) {
    ++values_;
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER: {
            const std::int64_t number = sqlite3_value_int64(value);
            integers_.Add(number);
            CountType(IntegerSerialType(number, schemaFormat_));
            break;
        }
        case SQLITE_FLOAT: {
            const double number = sqlite3_value_double(value);
            // A REAL column keeps a whole number as an integer in the record.
            if (affinity_ == Affinity::Real && std::fabs(number) < 9.2e18 &&
                number == std::floor(number)) {
                const auto integer = static_cast<std::int64_t>(number);
                integers_.Add(integer);
                CountType(IntegerSerialType(integer, schemaFormat_));
            } else {
                reals_.Add(number);
                CountType(7);
            }
            break;
        }
        case SQLITE_TEXT: {
            const unsigned char* bytes = nullptr;
            std::size_t length = 0;
            if (encoding_ == 2 || encoding_ == 3) {
                bytes = static_cast<const unsigned char*>(
                    encoding_ == 2 ? sqlite3_value_text16le(value) : sqlite3_value_text16be(value));
                length = static_cast<std::size_t>(sqlite3_value_bytes16(value));
            } else {
                bytes = sqlite3_value_text(value);
                length = static_cast<std::size_t>(sqlite3_value_bytes(value));
            }
            // Whether the column's texts hold control characters shows in its first ones.
            if (bytes != nullptr && !textFlaws_ && texts_.count < kTextsLookedAt) {
                textFlaws_ = TextFlaws(bytes, length, encoding_, false) != 0;
            }
            texts_.Add(length);
            CountType(13 + 2 * std::uint64_t{length});
            break;
        }
        case SQLITE_BLOB: {
            const auto length = static_cast<std::uint64_t>(sqlite3_value_bytes(value));
            blobs_.Add(length);
            CountType(12 + 2 * length);
            break;
        }
        default:
            ++nulls_;
            CountType(0);
    }
}

std::uint64_t ColumnValues::CountOf(StorageClass kind) const {
    switch (kind) {
        case StorageClass::Null:
            return nulls_;
        case StorageClass::Integer:
            return integers_.count;
        case StorageClass::Real:
            return reals_.count;
        case StorageClass::Text:
            return texts_.count;
        case StorageClass::Blob:
            return blobs_.count;
        case StorageClass::Invalid:
            break;
    }
    return 0;
}

Likeness ColumnValues::JudgeNumber(double number, double least, double most) const {
    if (!std::isfinite(number)) return Likeness::Unlike;
    if (number >= least && number <= most) return Likeness::Like;
    const double margin = Margin(least, most);
    return number >= least - margin && number <= most + margin ? Likeness::Unknown
                                                               : Likeness::Unlike;
}

Likeness ColumnValues::JudgeLength(std::uint64_t length,
                                   const Range<std::uint64_t>& lengths) const {
    if (length >= lengths.least && length <= lengths.most) return Likeness::Like;
    // Values all of one length (a key, a digest) have that length.
    return lengths.least == lengths.most && lengths.count >= kTellingValues ? Likeness::Unlike
                                                                            : Likeness::Unknown;
}

Likeness ColumnValues::Judge(const CarvedValue& value) const {
    if ((value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0) {
        return Likeness::Unknown;
    }
    const StorageClass kind = ClassOf(value.serialType);
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.bytes.data());
    // Text that holds control characters or is not well-formed is unlike text people write,
    // unless the column's own texts are like that.
    const bool flawedText = kind == StorageClass::Text && value.hasBytes &&
                            TextFlaws(bytes, value.bytes.size(), encoding_, false) != 0;
    if (flawedText && !textFlaws_) return Likeness::Unlike;
    if (values_ == 0 || kind == StorageClass::Invalid) return Likeness::Unknown;
    // A class the column never holds, NULL included (a column that is always filled).
    if (CountOf(kind) == 0) return values_ >= kTellingValues ? Likeness::Unlike : Likeness::Unknown;
    switch (kind) {
        case StorageClass::Integer: {
            const std::int64_t number = value.serialType == 8 ? 0
                                        : value.serialType == 9
                                            ? 1
                                            : BigEndianInteger(bytes, value.bytes.size());
            // Compared as integers first: a double has no room for every 64-bit one.
            if (number >= integers_.least && number <= integers_.most) return Likeness::Like;
            return JudgeNumber(static_cast<double>(number), static_cast<double>(integers_.least),
                               static_cast<double>(integers_.most));
        }
        case StorageClass::Real: {
            if (value.bytes.size() != 8) return Likeness::Unknown;
            const auto bits = static_cast<std::uint64_t>(BigEndianInteger(bytes, 8));
            double number = 0;
            std::memcpy(&number, &bits, sizeof number);
            return JudgeNumber(number, reals_.least, reals_.most);
        }
        case StorageClass::Text:
            return JudgeLength(value.bytes.size(), texts_);
        case StorageClass::Blob:
            return JudgeLength(value.bytes.size(), blobs_);
        case StorageClass::Null:
            return Likeness::Like;
        case StorageClass::Invalid:
            break;
    }
    return Likeness::Unknown;
}

std::vector<std::uint64_t> ColumnValues::UsualTypes() const {
    std::vector<std::uint64_t> usual;
    if (manyTypes_ || values_ < kTellingValues) return usual;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> byCount;  // (count, type)
    for (const auto& [type, count] : types_) byCount.emplace_back(count, type);
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::uint64_t covered = 0;
    for (const auto& [count, type] : byCount) {
        if (usual.size() == kMostUsualTypes) break;
        usual.push_back(type);
        covered += count;
        if (static_cast<double>(covered) >= kUsualShare * static_cast<double>(values_)) {
            return usual;
        }
    }
    return {};
}

LiveValueModel::LiveValueModel(const RunShapes& shapes, std::string livePath, int encoding,
                               int schemaFormat, bool trusted)
    : shapes_(shapes),
      livePath_(std::move(livePath)),
      encoding_(encoding),
      schemaFormat_(schemaFormat),
      trusted_(trusted),
      nothingKnown_(Affinity::Blob, encoding, schemaFormat) {
    Fit();
}

void LiveValueModel::Fit() {
    while (tables_.size() < shapes_.size()) tables_.emplace_back();
}

const LiveValueModel::Table* LiveValueModel::Of(int t) const {
    if (t < 0 || static_cast<std::size_t>(t) >= tables_.size()) return nullptr;
    Table& table = tables_[static_cast<std::size_t>(t)];
    std::call_once(table.made, [&] { Make(static_cast<std::size_t>(t), table); });
    return &table;
}

// The newest rows first, then the oldest of the rest: the deleted rows of a table are most
// often among its first or its last.
void LiveValueModel::Make(std::size_t t, Table& table) const {
    const TableShape& shape = shapes_[t];
    if (!trusted_ || shape.dropped || shape.columns.empty()) return;
    Connection connection = Borrow();
    if (connection.get() == nullptr) return;
    std::vector<ColumnValues> columns;
    for (const ColumnShape& column : shape.columns) {
        columns.emplace_back(column.affinity, encoding_, schemaFormat_);
    }
    std::string list;
    for (const ColumnShape& column : shape.columns) list += ", " + QuotedIdentifier(column.name);
    const std::string from = " FROM " + QuotedIdentifier(shape.name);
    const std::string limit = " LIMIT " + std::to_string(kSampleRows);
    const std::string newest = "SELECT rowid" + list + from + " ORDER BY rowid DESC" + limit;
    const std::string oldest =
        "SELECT rowid" + list + from + " WHERE rowid < ?1 ORDER BY rowid" + limit;
    const int count = static_cast<int>(shape.columns.size());
    std::int64_t first = INT64_MAX;
    for (const std::string& sql : {newest, oldest}) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &statement, nullptr) !=
            SQLITE_OK) {
            sqlite3_finalize(statement);
            Return(std::move(connection));
            return;  // a table the engine does not read (too many columns, say): nothing known
        }
        sqlite3_bind_int64(statement, 1, first);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            first = std::min<std::int64_t>(first, sqlite3_column_int64(statement, 0));
            for (int i = 0; i < count; ++i) {
                if (i == shape.rowidAlias) continue;  // the record holds NULL; the rowid is its
                columns[static_cast<std::size_t>(i)].Add(sqlite3_column_value(statement, i + 1));
            }
        }
        sqlite3_finalize(statement);
    }
    Return(std::move(connection));
    for (const ColumnValues& column : columns) table.usualTypes.push_back(column.UsualTypes());
    table.columns = std::move(columns);
}

Connection LiveValueModel::Borrow() const {
    {
        const std::lock_guard<std::mutex> lock(lending_);
        if (!idle_.empty()) {
            Connection connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    return Connection::Immutable(livePath_);
}

void LiveValueModel::Return(Connection connection) const {
    const std::lock_guard<std::mutex> lock(lending_);
    idle_.push_back(std::move(connection));
}

Likeness LiveValueModel::Judge(int t, std::size_t column, const CarvedValue& value) const {
    const Table* table = Of(t);
    if (table == nullptr || column >= table->columns.size()) return nothingKnown_.Judge(value);
    return table->columns[column].Judge(value);
}

std::vector<std::uint64_t> LiveValueModel::UsualTypes(int t, std::size_t column) const {
    const Table* table = Of(t);
    if (table == nullptr || column >= table->usualTypes.size()) return {};
    return table->usualTypes[column];
}

ReadingLikeness JudgeReading(const ValuePlausibility& model, int table,
                             const CarvedRecord& record) {
    ReadingLikeness likeness;
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        switch (model.Judge(table, i, record.values[i])) {
            case Likeness::Unlike:
                ++likeness.unlike;
                break;
            case Likeness::Like:
                ++likeness.like;
                break;
            case Likeness::Unknown:
                break;
        }
    }
    return likeness;
}
