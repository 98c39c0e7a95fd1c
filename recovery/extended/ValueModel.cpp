/*
 * Builds, for each live table, a per-column summary of its live values, and answers whether a text
 * looks cut from the schema's SQL. Build drives it all: it sets the encoding, hashes the schema's
 * SQL, notes the AUTOINCREMENT counters, then reads the tables in parallel shares. Rows reach
 * AddRow either from LiveCheck's read or from ReadTable, and AddRow passes each value to the Add
 * method of its storage class. The schema hashes must be complete before any row is read, since
 * AddRow looks each text up in them. Of, LastRowidUsed and IsSchemaText then answer from the
 * stored results.
 */
#include "recovery/extended/ValueModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/AsciiCase.h"
#include "recovery/Connection.h"
#include "recovery/TextCheck.h"
#include "recovery/extended/LiveCheck.h"
#include "recovery/extended/Parallel.h"

namespace {

// Bytes of a window of schema text, and the hash of one.
constexpr std::size_t kGram = 8;

// FNV-1a over exactly kGram bytes; the caller must make sure that eight bytes can be read from the
// pointer.
std::uint64_t GramHash(const unsigned char* bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < kGram; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

std::int64_t IntegerOf(const CarvedValue& value) {
    if (value.serialType == 8) return 0;
    if (value.serialType == 9) return 1;
    std::uint64_t bits = 0;
    for (const char c : value.bytes) bits = bits << 8 | static_cast<unsigned char>(c);
    const std::size_t width = value.bytes.size() * 8;
    // Sign extension for values narrower than 64 bits: the single byte 0xFE has its top bit set,
    // so every bit above the low eight is set too and the result is -2. The bounds on the width
    // keep both shifts defined: an empty value stays 0 and a full eight bytes need no extension.
    if (width > 0 && width < 64 && (bits >> (width - 1)) != 0) bits |= ~std::uint64_t{0} << width;
    return static_cast<std::int64_t>(bits);
}

// Works on eight bytes, where IntegerOf extends nothing and returns the bit pattern unchanged; the
// copy then reads that pattern as a double without breaking aliasing rules.
double RealOf(const CarvedValue& value) {
    const auto bits = static_cast<std::uint64_t>(IntegerOf(value));
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    return real;
}

std::string EngineText(sqlite3_stmt* statement, int column, int encoding) {
    return std::string(EngineTextView(statement, column, encoding));
}

std::string_view EngineTextView(sqlite3_stmt* statement, int column, int encoding) {
    const void* text = nullptr;
    int length = 0;
    if (encoding == 2) {
        // The text is asked for before its length: the first call may convert the value, and the
        // length must be that of the converted form. Asking for the length in the other encoding
        // family would convert again and could invalidate the pointer.
        text = sqlite3_value_text16le(sqlite3_column_value(statement, column));
        length = sqlite3_column_bytes16(statement, column);
    } else if (encoding == 3) {
        text = sqlite3_value_text16be(sqlite3_column_value(statement, column));
        length = sqlite3_column_bytes16(statement, column);
    } else {
        text = sqlite3_column_text(statement, column);
        length = sqlite3_column_bytes(statement, column);
    }
    // NULL and empty text both come back as an empty view whose data pointer is null, so callers
    // must look at the length before the bytes.
    if (text == nullptr || length <= 0) return std::string_view();
    return std::string_view(static_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::uint64_t ColumnLiveValues::Values() const {
    return Count(StorageClass::Integer) + Count(StorageClass::Real) + Count(StorageClass::Text) +
           Count(StorageClass::Blob);
}

void ColumnLiveValues::AddInteger(std::int64_t value) {
    ++byClass[static_cast<std::size_t>(StorageClass::Integer)];
    // The range starts inverted, so the first value sets both ends: after a lone 5, both are 5.
    // While no integer has come in, the minimum is above the maximum.
    integerMin = std::min(integerMin, value);
    integerMax = std::max(integerMax, value);
}

void ColumnLiveValues::AddReal(double value) {
    // An infinity would stretch the range over every magnitude, so such a value enters no class
    // count, though its row is still counted.
    if (!std::isfinite(value)) return;
    ++byClass[static_cast<std::size_t>(StorageClass::Real)];
    const double magnitude = std::fabs(value);
    realLargest = std::max(realLargest, magnitude);
    // Here 0 means that no nonzero real has been seen yet. From 0, -2.5 and 0.5 the smallest
    // becomes 0.5 and the largest 2.5.
    if (magnitude > 0 && (realSmallest == 0 || magnitude < realSmallest)) realSmallest = magnitude;
}

void ColumnLiveValues::AddText(std::size_t length, std::uint32_t flaws, bool schema) {
    ++byClass[static_cast<std::size_t>(StorageClass::Text)];
    textMax = std::max<std::uint64_t>(textMax, length);
    if ((flaws & kTextControl) != 0) ++controlTexts;
    if ((flaws & kTextMalformed) != 0) ++malformedTexts;
    if (schema) ++schemaTexts;
}

void ColumnLiveValues::AddBlob(std::size_t length) {
    ++byClass[static_cast<std::size_t>(StorageClass::Blob)];
    blobMax = std::max<std::uint64_t>(blobMax, length);
}

void ValueModels::AddSchemaBytes(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // A window starts at every byte, so a piece is recognised wherever it was cut: 10 bytes give
    // windows at 0, 1 and 2. Adding kGram on the left, rather than subtracting it from the size,
    // keeps a text shorter than a window from wrapping around.
    for (std::size_t i = 0; i + kGram <= bytes.size(); ++i) schemaGrams_.insert(GramHash(p + i));
}

void ValueModels::AddSchemaSql(const std::string& utf8) {
    if (encoding_ != 2 && encoding_ != 3) {
        AddSchemaBytes(utf8);
        return;
    }
    // The engine converts the text to the database's UTF-16, in a database of its own.
    const Connection memory = Connection::Memory();
    sqlite3_stmt* statement = nullptr;
    if (memory.get() == nullptr ||
        sqlite3_prepare_v2(memory.get(), "SELECT ?", -1, &statement, nullptr) != SQLITE_OK) {
        return;
    }
    // SQLITE_STATIC makes no copy, which holds because the text outlives the statement finalized
    // below.
    sqlite3_bind_text(statement, 1, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
    if (sqlite3_step(statement) == SQLITE_ROW) AddSchemaBytes(EngineText(statement, 0, encoding_));
    sqlite3_finalize(statement);
}

bool ValueModels::IsSchemaText(const unsigned char* bytes, std::size_t length) const {
    if (length < kGram || schemaGrams_.empty()) return false;
    // Three lookups whatever the length: 20 bytes are tested at 0, 6 and 12, and for exactly 8
    // bytes all three windows are the same one.
    const std::size_t middle = (length - kGram) / 2;
    return schemaGrams_.count(GramHash(bytes)) != 0 &&
           schemaGrams_.count(GramHash(bytes + middle)) != 0 &&
           schemaGrams_.count(GramHash(bytes + length - kGram)) != 0;
}

std::optional<std::int64_t> ValueModels::LastRowidUsed(int target) const {
    if (target < 0 || static_cast<std::size_t>(target) >= lastRowid_.size()) return std::nullopt;
    return lastRowid_[static_cast<std::size_t>(target)];
}

const TableValues* ValueModels::Of(int target) const {
    if (target < 0 || static_cast<std::size_t>(target) >= tables_.size()) return nullptr;
    const TableValues& model = tables_[static_cast<std::size_t>(target)];
    // The pointer leads into tables_, so it is good only until the next Build refills that vector.
    return model.read ? &model : nullptr;
}

bool ValueModels::ReadTable(sqlite3* db, const TableShape& shape, TableValues& model) const {
    // The columns by name, in record order, so that a generated column the record does not
    // hold is not read.
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += QuotedIdentifier(shape.columns[i].name);
    }
    sql += " FROM " + QuotedIdentifier(shape.name);
    sqlite3_stmt* statement = nullptr;
    if (shape.columns.empty() ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return false;
    }
    model.columns.assign(shape.columns.size(), ColumnLiveValues());
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) AddRow(statement, 0, shape, model);
    sqlite3_finalize(statement);
    // Only a read that reached the end counts. After an error midway the model holds part of the
    // rows, and Build then does not store it.
    return step == SQLITE_DONE;
}

// The caller must have sized model.columns to the shape. The offset lets a statement carry other
// columns in front: with first at 1, record column 2 is read from statement column 3.
void ValueModels::AddRow(sqlite3_stmt* statement, int first, const TableShape& shape,
                         TableValues& model) const {
    ++model.rows;
    const int columns = static_cast<int>(shape.columns.size());
    for (int i = 0; i < columns; ++i) {
        ColumnLiveValues& column = model.columns[static_cast<std::size_t>(i)];
        // The record holds NULL for the rowid alias, whatever the engine shows there.
        if (i == shape.rowidAlias) {
            column.AddNull();
            continue;
        }
        const int at = i + first;
        // The type is read before the value, because SQLite leaves it undefined once a conversion
        // has taken place.
        switch (sqlite3_column_type(statement, at)) {
            case SQLITE_INTEGER:
                column.AddInteger(sqlite3_column_int64(statement, at));
                break;
            case SQLITE_FLOAT:
                column.AddReal(sqlite3_column_double(statement, at));
                break;
            case SQLITE_TEXT: {
                const std::string_view text = EngineTextView(statement, at, encoding_);
                const auto* p = reinterpret_cast<const unsigned char*>(text.data());
                column.AddText(text.size(), TextFlaws(p, text.size(), encoding_, false),
                               IsSchemaText(p, text.size()));
                break;
            }
            case SQLITE_BLOB:
                column.AddBlob(static_cast<std::size_t>(sqlite3_column_bytes(statement, at)));
                break;
            default:
                column.AddNull();
        }
    }
}

void ValueModels::Build(sqlite3* evidence, const std::string& livePath, const RunShapes& shapes,
                        int encoding, std::size_t threads, LiveCheck* live) {
    // Set before anything else, as EngineText, AddSchemaSql and AddRow below all depend on it.
    encoding_ = encoding;
    tables_.assign(shapes.size(), TableValues());
    schemaGrams_.clear();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(evidence, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL", -1,
                           &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            AddSchemaBytes(EngineText(statement, 0, encoding_));
        }
    }
    sqlite3_finalize(statement);
    for (std::size_t t = 0; t < shapes.size(); ++t) {
        // A dropped table's SQL is no longer in sqlite_master, so it is added from its shape.
        if (shapes[t].dropped) AddSchemaSql(shapes[t].sql);
    }
    // The rowids AUTOINCREMENT tables have used, by the table's name as sqlite_sequence holds it.
    lastRowid_.assign(shapes.size(), std::nullopt);
    // SQLite creates sqlite_sequence only with the first AUTOINCREMENT table; without it the
    // prepare fails and every entry stays empty.
    if (sqlite3_prepare_v2(evidence, "SELECT name, seq FROM sqlite_sequence", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // Programs can write to sqlite_sequence, so a row may lack a name or hold something
            // other than an integer.
            if (name == nullptr || sqlite3_column_type(statement, 1) != SQLITE_INTEGER) continue;
            for (std::size_t t = 1; t < shapes.size(); ++t) {
                if (!shapes[t].dropped && platform::stricmp(shapes[t].name.c_str(), name) == 0) {
                    lastRowid_[t] = sqlite3_column_int64(statement, 1);
                }
            }
        }
    }
    sqlite3_finalize(statement);
    // The schema table's own rows are schema text: it has no model. Each thread reads its share
    // of the tables through one connection (with one thread, the run's own), so that the
    // schema is parsed once per thread however many tables there are.
    std::vector<std::size_t> tables;
    for (std::size_t t = 1; t < shapes.size(); ++t) {
        if (!shapes[t].dropped) tables.push_back(t);
    }
    // With `live`, a table whose live rows it has not read has them read once, for both; the
    // models' read falls back on its own where that read did not give every row.
    if (live != nullptr) live->Fit();
    // Never more shares than tables, and at least one: 8 threads for 3 tables give 3 shares, and
    // no tables give 1.
    const std::size_t shares = std::max<std::size_t>(1, std::min(threads, tables.size()));
    InParallel(shares, shares, [&](std::size_t share) {
        std::optional<Connection> own;
        if (shares > 1) own.emplace(Connection::Immutable(livePath));
        sqlite3* db = own ? own->get() : evidence;
        // Shares take tables in strides: of 7 tables in 3 shares, share 0 takes positions 0, 3 and
        // 6. No two shares write the same element of tables_, so no lock is needed as long as the
        // vector is not resized here. If the connection did not open, the share's tables stay
        // unread.
        for (std::size_t k = share; db != nullptr && k < tables.size(); k += shares) {
            const TableShape& shape = shapes[tables[k]];
            TableValues model;
            bool read = false;
            if (live != nullptr && live->Unread(tables[k])) {
                // AddRow indexes the columns directly, so they must exist before the first row
                // arrives.
                model.columns.assign(shape.columns.size(), ColumnLiveValues());
                LiveRowWatch watch;
                watch.row = [&](sqlite3_stmt* row, int first) { AddRow(row, first, shape, model); };
                live->ReadWith(tables[k], db, watch);
                read = watch.all;
                // Starts afresh before the fallback: ReadTable resets the columns but not the row
                // count, which would otherwise count the partial read's rows twice.
                if (!read) model = TableValues();
            }
            if (read || ReadTable(db, shape, model)) {
                model.read = true;
                tables_[tables[k]] = std::move(model);
            }
        }
    });
    if (live != nullptr) live->ModelsRead();
}
