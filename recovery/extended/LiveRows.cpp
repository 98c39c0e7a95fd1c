#include "recovery/extended/LiveRows.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbsalvage_stream.h"
#include "recovery/Connection.h"
#include "recovery/extended/CellCarver.h"
#include "recovery/extended/RowHash.h"

namespace {

constexpr int kNull = 0;
constexpr int kInteger = 1;  // as RowHash::AddInteger tags them
constexpr int kReal = 2;     // as RowHash::AddReal tags them
constexpr int kText = 3;
constexpr int kBlob = 4;

// Live rows fetched at most for one hash, past which a record is taken as matching none: a
// hash shared by so many rows is a value most rows hold, not one that tells them apart.
constexpr std::size_t kMostFetched = 16;

// Bytes of a text or blob value that tell a live row by its beginning: a record cut short there
// (its cell's tail written over) is compared with the live rows whose value begins so. So many
// that a value seldom begins with them by chance.
constexpr std::size_t kBeginning = 8;

// Narrower widths whose hashes are kept for every live row, at most: enough for the columns an
// app adds over a few upgrades, while the memory a live row takes stays small.
constexpr std::size_t kNarrowWidths = 8;

// A value as the hashes and the comparisons take it: its class's tag and its bytes (the 8
// big-endian bytes of an integer or of a real's bits, text in the database's encoding).
struct View {
    int tag = kNull;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    unsigned char number[8] = {};
    bool isNumber = false;

    const unsigned char* bytes() const { return isNumber ? number : data; }
};

View NumberView(int tag, std::uint64_t bits) {
    View view;
    view.tag = tag;
    view.isNumber = true;
    view.size = 8;
    for (int i = 0; i < 8; ++i) view.number[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    return view;
}
View IntegerView(std::int64_t value) {
    return NumberView(kInteger, static_cast<std::uint64_t>(value));
}
View RealView(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return NumberView(kReal, bits);
}
View BytesView(int tag, const void* data, std::size_t size) {
    View view;
    view.tag = tag;
    view.data = static_cast<const unsigned char*>(data);
    view.size = size;
    return view;
}

std::int64_t BigEndianSigned(const std::string& bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
    const std::size_t bits = bytes.size() * 8;
    if (bits > 0 && bits < 64 && (value >> (bits - 1)) != 0) value |= ~std::uint64_t{0} << bits;
    return static_cast<std::int64_t>(value);
}

// A carved value as the engine would hand it in a column of `affinity` (an integer in a REAL
// column is read as a real); nothing when it is lost, of a reserved type, or cut (but for a
// cut text or blob when `cutToo`, whose bytes are then a prefix of the value's).
std::optional<View> CarvedView(const CarvedValue& value, Affinity affinity, bool cutToo) {
    if ((value.flags & DBSALVAGE_VALUE_LOST) != 0) return std::nullopt;
    const bool cut = (value.flags & DBSALVAGE_VALUE_PARTIAL) != 0;
    const std::uint64_t type = value.serialType;
    switch (ClassOf(type)) {
        case StorageClass::Null:
            return View{};
        case StorageClass::Integer: {
            if (cut) return std::nullopt;
            const std::int64_t number =
                type == 8 ? 0 : (type == 9 ? 1 : BigEndianSigned(value.bytes));
            if (affinity == Affinity::Real) return RealView(static_cast<double>(number));
            return IntegerView(number);
        }
        case StorageClass::Real: {
            if (cut || value.bytes.size() != 8) return std::nullopt;
            View view = NumberView(kReal, static_cast<std::uint64_t>(BigEndianSigned(value.bytes)));
            return view;
        }
        case StorageClass::Text:
        case StorageClass::Blob:
            if (cut && !cutToo) return std::nullopt;
            return BytesView(ClassOf(type) == StorageClass::Text ? kText : kBlob,
                             value.bytes.data(), value.bytes.size());
        case StorageClass::Invalid:
            return std::nullopt;
    }
    return std::nullopt;
}

// A value the engine hands, text in the database's encoding. Valid while the value is.
View EngineView(sqlite3_value* value, int encoding) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            return IntegerView(sqlite3_value_int64(value));
        case SQLITE_FLOAT:
            return RealView(sqlite3_value_double(value));
        case SQLITE_TEXT:
            if (encoding == 2) {
                const void* text = sqlite3_value_text16le(value);
                return BytesView(kText, text,
                                 static_cast<std::size_t>(sqlite3_value_bytes16(value)));
            }
            if (encoding == 3) {
                const void* text = sqlite3_value_text16be(value);
                return BytesView(kText, text,
                                 static_cast<std::size_t>(sqlite3_value_bytes16(value)));
            }
            {
                const void* text = sqlite3_value_text(value);
                return BytesView(kText, text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
            }
        case SQLITE_BLOB: {
            const void* blob = sqlite3_value_blob(value);
            return BytesView(kBlob, blob, static_cast<std::size_t>(sqlite3_value_bytes(value)));
        }
        default:
            return View{};
    }
}

void Add(RowHash& hash, const View& view) { hash.Add(view.tag, view.bytes(), view.size); }

// The hash of a text or blob's first kBeginning bytes in column `column`.
std::uint64_t BeginningHash(std::size_t column, int tag, const unsigned char* bytes) {
    RowHash hash;
    hash.AddInteger(static_cast<std::int64_t>(column));
    hash.Add(tag, bytes, kBeginning);
    return hash.value();
}

bool SameBytes(const View& a, const unsigned char* bytes, std::size_t size) {
    return a.size == size && (size == 0 || std::memcmp(a.bytes(), bytes, size) == 0);
}

// Whether the record's value `carved` (a cut one as a prefix) is the live `live`.
bool Holds(const View& live, const View& carved, bool cut) {
    if (live.tag != carved.tag) return false;
    if (!cut) return SameBytes(live, carved.bytes(), carved.size);
    return carved.size <= live.size &&
           (carved.size == 0 || std::memcmp(live.bytes(), carved.bytes(), carved.size) == 0);
}

// A text as a key's collation compares it: NOCASE folds the ASCII letters, RTRIM drops the
// spaces it ends in; in UTF-16 a character is two bytes, the ASCII ones with a zero byte.
std::string Collated(const View& view, Collation collation, int encoding) {
    std::string text(reinterpret_cast<const char*>(view.bytes()), view.size);
    if (view.tag != kText || collation == Collation::Binary) return text;
    const std::size_t unit = encoding == 2 || encoding == 3 ? 2 : 1;
    const std::size_t low = encoding == 3 ? 1 : 0;  // the byte of an ASCII character in a unit
    auto ascii = [&](std::size_t at) { return unit == 1 || text[at + 1 - low] == '\0'; };
    if (collation == Collation::RTrim) {
        while (text.size() >= unit && text[text.size() - unit + low] == ' ' &&
               ascii(text.size() - unit)) {
            text.resize(text.size() - unit);
        }
        return text;
    }
    for (std::size_t at = 0; at + unit <= text.size(); at += unit) {
        char& c = text[at + low];
        if (c >= 'A' && c <= 'Z' && ascii(at)) c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Whether two values are one to a key's collation, as their Collated texts compare, without
// making them.
bool SameCollated(const View& a, const View& b, Collation collation, int encoding) {
    if (a.tag != kText || b.tag != kText || collation == Collation::Binary) {
        return SameBytes(a, b.bytes(), b.size);
    }
    const std::size_t unit = encoding == 2 || encoding == 3 ? 2 : 1;
    const std::size_t low = encoding == 3 ? 1 : 0;
    auto ascii = [&](const unsigned char* p, std::size_t at) {
        return unit == 1 || p[at + 1 - low] == '\0';
    };
    if (collation == Collation::RTrim) {
        auto trimmed = [&](const View& view) {
            const unsigned char* p = view.bytes();
            std::size_t size = view.size;
            while (size >= unit && p[size - unit + low] == ' ' && ascii(p, size - unit)) {
                size -= unit;
            }
            return size;
        };
        const std::size_t size = trimmed(a);
        return size == trimmed(b) && (size == 0 || std::memcmp(a.bytes(), b.bytes(), size) == 0);
    }
    if (a.size != b.size) return false;
    const unsigned char* p = a.bytes();
    const unsigned char* q = b.bytes();
    auto folded = [&](const unsigned char* bytes, std::size_t i) {
        const std::size_t at = i - i % unit;
        const unsigned char c = bytes[i];
        if (i != at + low || at + unit > a.size || c < 'A' || c > 'Z' || !ascii(bytes, at)) {
            return c;
        }
        return static_cast<unsigned char>(c - 'A' + 'a');
    };
    for (std::size_t i = 0; i < a.size; ++i) {
        if (p[i] != q[i] && folded(p, i) != folded(q, i)) return false;
    }
    return true;
}

void AddKeyPart(RowHash& hash, const View& view, Collation collation, int encoding) {
    if (view.tag != kText || collation == Collation::Binary) {
        Add(hash, view);
        return;
    }
    const std::string text = Collated(view, collation, encoding);
    hash.Add(kText, text.data(), text.size());
}

bool IsNull(const View& view) { return view.tag == kNull; }

// A rowid as the store's key, and a hash as its value: their sign bits flipped, so that the keys
// sort as the signed rowids do and the values as the unsigned hashes do.
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
std::uint64_t RowidKey(std::int64_t rowid) { return static_cast<std::uint64_t>(rowid) ^ kSignBit; }
std::int64_t HashValue(std::uint64_t hash) { return static_cast<std::int64_t>(hash ^ kSignBit); }
std::uint64_t HashOfValue(std::int64_t value) {
    return static_cast<std::uint64_t>(value) ^ kSignBit;
}

bool SameName(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

// The engine's value for a default, bound to a statement of no table and read back.
sqlite3_stmt* DefaultStatement(sqlite3* db, const EngineValue& value) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT ?1", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    switch (value.kind) {
        case EngineValue::Kind::Null:
            break;
        case EngineValue::Kind::Integer:
            sqlite3_bind_int64(statement, 1, value.integer);
            break;
        case EngineValue::Kind::Real:
            sqlite3_bind_double(statement, 1, value.real);
            break;
        case EngineValue::Kind::Text:
            sqlite3_bind_text64(statement, 1, value.bytes.data(), value.bytes.size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case EngineValue::Kind::Blob:
            sqlite3_bind_blob64(statement, 1, value.bytes.data(), value.bytes.size(),
                                SQLITE_TRANSIENT);
            break;
    }
    if (sqlite3_step(statement) != SQLITE_ROW) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

}  // namespace

std::string RowidName(const TableShape& shape) {
    for (const char* name : {"rowid", "_rowid_", "oid"}) {
        if (std::none_of(
                shape.columns.begin(), shape.columns.end(),
                [name](const ColumnShape& column) { return SameName(column.name, name); })) {
            return name;
        }
    }
    return std::string();
}

std::string SelectedColumns(const TableShape& shape) {
    std::string list;
    for (const ColumnShape& column : shape.columns) {
        if (!list.empty()) list += ", ";
        list += QuotedIdentifier(column.name);
    }
    return list;
}

LiveFetch::~LiveFetch() {
    for (const auto& kept : statements_) sqlite3_finalize(kept.second);
}

template <typename Sql>
sqlite3_stmt* LiveFetch::Kept(const std::pair<const TableShape*, std::size_t>& key, Sql sql) {
    const auto found = statements_.find(key);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const std::string text = sql();
    if (text.empty() ||
        sqlite3_prepare_v2(db_, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    statements_.emplace(key, statement);
    return statement;
}

std::optional<std::int64_t> LiveFetch::OnlyBeginningWith(const TableShape& shape,
                                                         std::size_t column,
                                                         const std::string& prefix, bool text,
                                                         int encoding) {
    if (db_ == nullptr || column >= shape.columns.size() || prefix.empty()) return std::nullopt;
    sqlite3_stmt* range = Kept({&shape, column}, [&shape, column]() -> std::string {
        const std::string rowidName = RowidName(shape);
        if (rowidName.empty()) return std::string();
        const std::string value = QuotedIdentifier(shape.columns[column].name) + " COLLATE BINARY";
        return "SELECT " + rowidName + " FROM " + QuotedIdentifier(shape.name) + " WHERE " + value +
               " >= ?1 AND (?2 IS NULL OR " + value + " < ?2) LIMIT 2";
    });
    if (range == nullptr) return std::nullopt;
    // The values that begin with the prefix lie from it up to the prefix with its last byte
    // one higher (carrying over bytes of 0xFF); none above when every byte is 0xFF.
    std::string above = prefix;
    while (!above.empty() && static_cast<unsigned char>(above.back()) == 0xFF) above.pop_back();
    if (!above.empty()) {
        above.back() = static_cast<char>(static_cast<unsigned char>(above.back()) + 1);
    }
    const unsigned char textEncoding = encoding == 2   ? SQLITE_UTF16LE
                                       : encoding == 3 ? SQLITE_UTF16BE
                                                       : SQLITE_UTF8;
    sqlite3_reset(range);
    sqlite3_clear_bindings(range);
    for (const auto& [index, bytes] :
         {std::pair<int, const std::string*>{1, &prefix}, {2, &above}}) {
        if (index == 2 && above.empty()) continue;  // NULL: no bound above
        if (text) {
            sqlite3_bind_text64(range, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT,
                                textEncoding);
        } else {
            sqlite3_bind_blob64(range, index, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
        }
    }
    if (sqlite3_step(range) != SQLITE_ROW) return std::nullopt;
    const std::int64_t rowid = sqlite3_column_int64(range, 0);
    if (sqlite3_step(range) == SQLITE_ROW) return std::nullopt;  // several begin so
    return rowid;
}

sqlite3_stmt* LiveFetch::Row(const TableShape& shape, std::int64_t rowid) {
    if (db_ == nullptr) return nullptr;
    sqlite3_stmt* statement = Kept({&shape, shape.columns.size()}, [&shape]() -> std::string {
        const std::string rowidName = RowidName(shape);
        if (rowidName.empty() || shape.columns.empty()) return std::string();
        return "SELECT " + SelectedColumns(shape) + " FROM " + QuotedIdentifier(shape.name) +
               " WHERE " + rowidName + " = ?1";
    });
    if (statement == nullptr) return nullptr;
    sqlite3_reset(statement);
    sqlite3_bind_int64(statement, 1, rowid);
    return sqlite3_step(statement) == SQLITE_ROW ? statement : nullptr;
}

bool LiveRows::Load(sqlite3* db, const TableShape& shape, int encoding, StoreSpace& space,
                    LiveRowWatch* watch) {
    if (watch != nullptr) watch->all = false;
    encoding_ = encoding;
    const int columns = static_cast<int>(shape.columns.size());
    const std::string table = QuotedIdentifier(shape.name);
    const std::string rowidName = RowidName(shape);
    if (rowidName.empty() || columns == 0) return false;
    // A result holds at most the engine's column limit (2000 by default): the rowids of a table
    // with that many columns are read by a statement of their own, in the same order.
    const bool together = columns < sqlite3_limit(db, SQLITE_LIMIT_COLUMN, -1);
    const int first = together ? 1 : 0;  // the first column's place in the values' result
    sqlite3_stmt* statement = nullptr;
    sqlite3_stmt* rowids = nullptr;
    const std::string selected = SelectedColumns(shape);
    const std::string sql =
        together ? "SELECT " + rowidName + ", " + selected + " FROM " + table
                 : "SELECT " + selected + " FROM " + table + " ORDER BY " + rowidName;
    const std::string rowidSql =
        "SELECT " + rowidName + " FROM " + table + " ORDER BY " + rowidName;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
        (!together &&
         sqlite3_prepare_v2(db, rowidSql.c_str(), -1, &rowids, nullptr) != SQLITE_OK)) {
        sqlite3_finalize(statement);
        sqlite3_finalize(rowids);
        return false;
    }

    // What the engine reads for each column a record may lack.
    missing_.assign(shape.columns.size(), std::nullopt);
    for (std::size_t i = 0; shape.described && i < shape.columns.size(); ++i) {
        if (!shape.columns[i].addable) continue;
        sqlite3_stmt* value = DefaultStatement(db, shape.columns[i].missing);
        if (value == nullptr) continue;
        const View view = EngineView(sqlite3_column_value(value, 0), encoding);
        missing_[i] =
            Canon{view.tag, std::string(reinterpret_cast<const char*>(view.bytes()), view.size)};
        sqlite3_finalize(value);
    }

    keyCount_ = shape.keys.size();
    narrowWidths_.clear();
    const std::size_t fewest = shape.FewestValues();
    for (std::size_t count = shape.columns.size(); count-- > fewest;) {
        if (narrowWidths_.size() == kNarrowWidths || !shape.described) break;
        narrowWidths_.push_back(count);
    }
    SortedStore::Builder builder(space, NarrowSection(narrowWidths_.size()));
    std::vector<View> views(shape.columns.size());
    sqlite3_stmt* const rowidOf = together ? statement : rowids;
    int step = SQLITE_ROW;
    bool whole = together;  // every row the engine gave was read
    while ((step = sqlite3_step(statement)) == SQLITE_ROW &&
           (together || sqlite3_step(rowids) == SQLITE_ROW)) {
        if (sqlite3_column_count(statement) != columns + first) {
            whole = false;
            break;
        }
        if (watch != nullptr && together) watch->row(statement, first);
        const std::int64_t rowid = sqlite3_column_int64(rowidOf, 0);
        RowHash hash;  // of every column
        RowHash tail;
        for (int i = 0; i < columns; ++i) {
            View& view = views[static_cast<std::size_t>(i)];
            view = i == shape.rowidAlias
                       ? View{}
                       : EngineView(sqlite3_column_value(statement, i + first), encoding);
            for (std::size_t n = 0; n < narrowWidths_.size(); ++n) {
                if (narrowWidths_[n] == static_cast<std::size_t>(i))
                    builder.Add(NarrowSection(n), hash.value(), rowid);
            }
            Add(hash, view);
            if (i > 0) Add(tail, view);
            if ((view.tag == kText || view.tag == kBlob) && view.size >= kBeginning) {
                builder.Add(kBeginnings,
                            BeginningHash(static_cast<std::size_t>(i), view.tag, view.bytes()),
                            rowid);
            }
        }
        builder.Add(kRowids, RowidKey(rowid), HashValue(hash.value()));
        builder.Add(kWhole, hash.value(), rowid);
        builder.Add(kTail, tail.value(), rowid);
        for (std::size_t k = 0; k < shape.keys.size(); ++k) {
            const TableKey& key = shape.keys[k];
            RowHash keyHash;
            bool null = false;
            for (std::size_t p = 0; p < key.columns.size(); ++p) {
                const View& view = views[key.columns[p]];
                null = null || IsNull(view);
                AddKeyPart(keyHash, view, key.collations[p], encoding);
            }
            if (!null) builder.Add(kKeys + k, keyHash.value(), rowid);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_finalize(rowids);
    store_ = builder.Finish();
    if (watch != nullptr) watch->all = whole && step == SQLITE_DONE;
    return true;
}

bool LiveRows::HasRowid(std::int64_t rowid) const {
    return store_.Contains(kRowids, RowidKey(rowid));
}

std::size_t LiveRows::RowidsBetween(std::int64_t lo, std::int64_t hi) const {
    if (hi < lo) return 0;
    return store_.CountBetween(kRowids, RowidKey(lo), RowidKey(hi));
}

std::optional<std::uint64_t> LiveRows::WholeOfRowid(std::int64_t rowid) const {
    const std::optional<std::int64_t> value = store_.First(kRowids, RowidKey(rowid));
    if (!value) return std::nullopt;
    return HashOfValue(*value);
}

LiveRows::Hashes LiveRows::HashesOf(const CarvedRecord& record, const TableShape& shape,
                                    bool tailToo) const {
    Hashes hashes;
    const std::size_t count = record.values.size();
    const std::size_t columns = shape.columns.size();
    if (count == 0 || count > columns || (count < columns && count < shape.FewestValues())) {
        return hashes;
    }
    RowHash whole;
    RowHash tail;
    bool wholeComparable = true;
    bool tailComparable = count > 1;
    std::optional<std::uint64_t> held;
    for (std::size_t i = 0; i < columns; ++i) {
        std::optional<View> view;
        if (static_cast<int>(i) == shape.rowidAlias) {
            view = View{};
        } else if (i < count) {
            view = CarvedView(record.values[i], shape.columns[i].affinity, false);
        } else if (i < missing_.size() && missing_[i]) {
            view =
                BytesView(missing_[i]->tag, missing_[i]->bytes.data(), missing_[i]->bytes.size());
        }
        if (i == count && wholeComparable && count < columns) held = whole.value();
        if (!view) {
            wholeComparable = false;
            if (i > 0) tailComparable = false;
            continue;
        }
        Add(whole, *view);
        if (i > 0 && tailToo) Add(tail, *view);
    }
    // A rebuilt first value may be wrong, but for the rowid alias's NULL; the rest of the row
    // decides then.
    const bool firstSure = record.rebuiltField != 0 || shape.rowidAlias == 0;
    if (wholeComparable && firstSure) hashes.whole = whole.value();
    if (tailComparable && tailToo) hashes.tail = tail.value();
    if (firstSure) hashes.held = held;
    return hashes;
}

std::optional<std::uint64_t> LiveRows::KeyHashOf(const CarvedRecord& record,
                                                 const TableShape& shape, std::size_t k) const {
    const TableKey& key = shape.keys[k];
    RowHash hash;
    for (std::size_t p = 0; p < key.columns.size(); ++p) {
        const std::size_t column = key.columns[p];
        if (column >= record.values.size()) return std::nullopt;
        const CarvedValue& value = record.values[column];
        if ((value.flags & DBSALVAGE_VALUE_REBUILT) != 0) return std::nullopt;
        const std::optional<View> view = CarvedView(value, shape.columns[column].affinity, false);
        if (!view || IsNull(*view)) return std::nullopt;
        AddKeyPart(hash, *view, key.collations[p], encoding_);
    }
    return hash.value();
}

bool LiveRows::Consistent(const CarvedRecord& record, const TableShape& shape, sqlite3_stmt* row,
                          bool skipRebuilt, bool heldOnly) const {
    const std::size_t count = record.values.size();
    const std::size_t columns = shape.columns.size();
    if (row == nullptr || sqlite3_column_count(row) != static_cast<int>(columns)) return false;
    bool compared = false;
    for (std::size_t i = 0; i < columns; ++i) {
        if (static_cast<int>(i) == shape.rowidAlias) continue;
        const View live = EngineView(sqlite3_column_value(row, static_cast<int>(i)), encoding_);
        if (i >= count) {
            if (heldOnly) break;
            if (i >= missing_.size() || !missing_[i] || live.tag != missing_[i]->tag ||
                !SameBytes(live, reinterpret_cast<const unsigned char*>(missing_[i]->bytes.data()),
                           missing_[i]->bytes.size())) {
                return false;
            }
            continue;
        }
        const CarvedValue& value = record.values[i];
        if ((value.flags & DBSALVAGE_VALUE_REBUILT) != 0 && skipRebuilt) continue;
        const std::optional<View> carved = CarvedView(value, shape.columns[i].affinity, true);
        if (!carved) {
            // Lost, or a number cut short: nothing to compare. A reserved type is no value.
            if (ClassOf(value.serialType) == StorageClass::Invalid) return false;
            continue;
        }
        if (!Holds(live, *carved, (value.flags & DBSALVAGE_VALUE_PARTIAL) != 0)) return false;
        compared = true;
    }
    return compared;
}

bool LiveRows::KeyEquals(const CarvedRecord& record, const TableShape& shape, sqlite3_stmt* row,
                         std::size_t k) const {
    const TableKey& key = shape.keys[k];
    if (row == nullptr) return false;
    for (std::size_t p = 0; p < key.columns.size(); ++p) {
        const std::size_t column = key.columns[p];
        const std::optional<View> carved =
            CarvedView(record.values[column], shape.columns[column].affinity, false);
        const View live =
            EngineView(sqlite3_column_value(row, static_cast<int>(column)), encoding_);
        if (!carved || carved->tag != live.tag ||
            !SameCollated(*carved, live, key.collations[p], encoding_)) {
            return false;
        }
    }
    return true;
}

std::optional<std::int64_t> LiveRows::ByKeyPrefix(const CarvedRecord& record,
                                                  const TableShape& shape, LiveFetch& fetch) const {
    // A cut value tells a row only by enough of its bytes: so many that a value a live row holds
    // seldom begins with them by chance (four characters).
    const std::size_t enough = encoding_ == 2 || encoding_ == 3 ? 8 : 4;
    for (const TableKey& key : shape.keys) {
        if (key.columns.size() != 1 || key.collations[0] != Collation::Binary) continue;
        const std::size_t column = key.columns[0];
        if (column >= record.values.size()) continue;
        const CarvedValue& value = record.values[column];
        const StorageClass kind = ClassOf(value.serialType);
        const bool cut = (value.flags & DBSALVAGE_VALUE_PARTIAL) != 0;
        if (!cut || (value.flags & DBSALVAGE_VALUE_REBUILT) != 0 || value.bytes.size() < enough ||
            (kind != StorageClass::Text && kind != StorageClass::Blob)) {
            continue;
        }
        std::string prefix = value.bytes;
        if (enough == 8) prefix.resize(prefix.size() / 2 * 2);  // whole UTF-16 units
        if (const std::optional<std::int64_t> rowid = fetch.OnlyBeginningWith(
                shape, column, prefix, kind == StorageClass::Text, encoding_)) {
            return rowid;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> LiveRows::ByBeginning(const CarvedRecord& record,
                                                  const TableShape& shape, LiveFetch& fetch) const {
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        if (static_cast<int>(i) == shape.rowidAlias) continue;
        const CarvedValue& value = record.values[i];
        const StorageClass kind = ClassOf(value.serialType);
        if ((value.flags & DBSALVAGE_VALUE_PARTIAL) == 0 ||
            (value.flags & (DBSALVAGE_VALUE_REBUILT | DBSALVAGE_VALUE_LOST)) != 0 ||
            value.bytes.size() < kBeginning ||
            (kind != StorageClass::Text && kind != StorageClass::Blob)) {
            continue;
        }
        const std::uint64_t hash =
            BeginningHash(i, kind == StorageClass::Text ? kText : kBlob,
                          reinterpret_cast<const unsigned char*>(value.bytes.data()));
        std::optional<std::int64_t> only;
        bool several = false;  // too many begin so, or more than one holds the record's values
        std::size_t fetched = 0;
        store_.ForEach(kBeginnings, hash, [&](std::int64_t rowid) {
            if (++fetched > kMostFetched) {
                several = true;
                return false;
            }
            if (!Consistent(record, shape, fetch.Row(shape, rowid), true)) return true;
            if (only) {
                several = true;
                return false;
            }
            only = rowid;
            return true;
        });
        if (several) return std::nullopt;
        return only;
    }
    return std::nullopt;
}

template <typename Accept>
std::optional<std::int64_t> LiveRows::FirstOf(std::size_t section, std::uint64_t hash,
                                              LiveFetch& fetch, const TableShape& shape,
                                              Accept accept) const {
    std::optional<std::int64_t> first;
    std::size_t fetched = 0;
    store_.ForEach(section, hash, [&](std::int64_t rowid) {
        if (++fetched > kMostFetched) return false;
        if (!accept(fetch.Row(shape, rowid))) return true;
        first = rowid;
        return false;
    });
    return first;
}

LiveMatch LiveRows::Check(const CarvedRecord& record, const TableShape& shape) const {
    Hashes hashes = HashesOf(record, shape, false);
    if (!hashes.whole) hashes = HashesOf(record, shape);
    if (record.rowidStatus == RowidStatus::Decoded) {
        const std::optional<std::uint64_t> live = WholeOfRowid(record.rowid);
        if (!live) return LiveMatch::None;
        if (hashes.whole) return *live == *hashes.whole ? LiveMatch::Copy : LiveMatch::OlderVersion;
        return hashes.tail && store_.Contains(kTail, *hashes.tail) ? LiveMatch::Copy
                                                                   : LiveMatch::OlderVersion;
    }
    if (hashes.whole) {
        return store_.Contains(kWhole, *hashes.whole) ? LiveMatch::Copy : LiveMatch::None;
    }
    return hashes.tail && store_.Contains(kTail, *hashes.tail) ? LiveMatch::Copy : LiveMatch::None;
}

LiveVerdict LiveRows::Compare(const CarvedRecord& record, const TableShape& shape,
                              LiveFetch& fetch) const {
    const std::size_t count = record.values.size();
    const std::size_t columns = shape.columns.size();
    if (count == 0 || count > columns ||
        (count < columns && (count < shape.FewestValues() || !shape.described))) {
        return {};
    }
    const Hashes hashes = HashesOf(record, shape);
    auto consistent = [&](bool skipRebuilt) {
        return [&, skipRebuilt](sqlite3_stmt* row) {
            return Consistent(record, shape, row, skipRebuilt);
        };
    };
    // The live row whose key values the record holds, and whether it holds its other values too.
    auto byKey = [&]() -> std::optional<std::int64_t> {
        for (std::size_t k = 0; k < shape.keys.size() && k < keyCount_; ++k) {
            const std::optional<std::uint64_t> hash = KeyHashOf(record, shape, k);
            if (!hash) continue;
            const std::optional<std::int64_t> rowid =
                FirstOf(kKeys + k, *hash, fetch, shape,
                        [&](sqlite3_stmt* row) { return KeyEquals(record, shape, row, k); });
            if (rowid) return rowid;
        }
        return std::nullopt;
    };

    if (record.rowidStatus == RowidStatus::Decoded) {
        if (HasRowid(record.rowid)) {
            // The rowid of a live row: a copy of it, or an older version. Where the engine does
            // not give the row, the hashes say which.
            sqlite3_stmt* row = fetch.Row(shape, record.rowid);
            const bool copy = row != nullptr ? Consistent(record, shape, row, true)
                                             : Check(record, shape) == LiveMatch::Copy;
            return {copy ? LiveMatch::Copy : LiveMatch::OlderVersion, record.rowid};
        }
        // A rowid no live row has: a deleted row, though a live row may hold its key (a row
        // replaced under a new rowid) or all its values.
        if (const std::optional<std::int64_t> keyed = byKey()) {
            const bool same = Consistent(record, shape, fetch.Row(shape, *keyed), false);
            return {same ? LiveMatch::SameAsLive : LiveMatch::OlderVersion, *keyed};
        }
        if (const std::optional<std::int64_t> rowid =
                EqualLive(record, shape, hashes, fetch, false)) {
            return {LiveMatch::SameAsLive, *rowid};
        }
        return {};
    }
    // No rowid read (a freeblock header overwrote it), or one only estimated: the key of a live
    // row ties the record to it, else its values alone.
    if (const std::optional<std::int64_t> keyed = byKey()) {
        const bool copy = Consistent(record, shape, fetch.Row(shape, *keyed), true);
        return {copy ? LiveMatch::Copy : LiveMatch::OlderVersion, *keyed};
    }
    if (const std::optional<std::int64_t> rowid = EqualLive(record, shape, hashes, fetch, true)) {
        return {LiveMatch::Copy, *rowid};
    }
    if (hashes.held) {
        // A record of before the table gained columns, whose live row has set them since.
        for (std::size_t n = 0; n < narrowWidths_.size(); ++n) {
            if (narrowWidths_[n] != count) continue;
            if (const std::optional<std::int64_t> rowid =
                    FirstOf(NarrowSection(n), *hashes.held, fetch, shape, [&](sqlite3_stmt* row) {
                        return Consistent(record, shape, row, false, true);
                    })) {
                return {LiveMatch::OlderVersion, *rowid};
            }
        }
    }
    if (hashes.tail) {
        if (const std::optional<std::int64_t> rowid =
                FirstOf(kTail, *hashes.tail, fetch, shape, consistent(true))) {
            return {LiveMatch::Copy, *rowid};
        }
    }
    if (const std::optional<std::int64_t> rowid = ByBeginning(record, shape, fetch)) {
        return {LiveMatch::Copy, *rowid};
    }
    return {};
}

std::optional<std::int64_t> LiveRows::EqualLive(const CarvedRecord& record, const TableShape& shape,
                                                const Hashes& hashes, LiveFetch& fetch,
                                                bool skipRebuilt) const {
    auto consistent = [&](sqlite3_stmt* row) {
        return Consistent(record, shape, row, skipRebuilt);
    };
    if (hashes.whole) {
        if (const std::optional<std::int64_t> rowid =
                FirstOf(kWhole, *hashes.whole, fetch, shape, consistent)) {
            return rowid;
        }
    }
    // Its key cut short: the one live row whose key begins so, if it holds every other value.
    if (const std::optional<std::int64_t> rowid = ByKeyPrefix(record, shape, fetch)) {
        if (consistent(fetch.Row(shape, *rowid))) return rowid;
    }
    return std::nullopt;
}
