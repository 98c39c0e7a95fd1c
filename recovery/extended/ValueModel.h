// What the live rows of each table hold, column by column: a small model of what its values look
// like, against which a recovered record's values are judged (recovery/extended/Plausibility.h).
// Per column it keeps the storage classes its live values take, the range of its integers and of
// its reals, the lengths of its texts and blobs, and how many of its texts hold control
// characters or pieces of the schema's SQL; a fixed size whatever the table's size. The schema's
// own SQL text (every CREATE statement of the live schema and of the tables dropped since) is
// kept as a set of hashes of its 8-byte windows, so that a text cut out of it is known for one.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "format/SerialType.h"
#include "recovery/extended/CarvedRecord.h"
#include "recovery/extended/RunShapes.h"

class LiveCheck;
class ValueModels;

// The bytes of text column `column` of the row `statement` stands at, in the database's text
// encoding (1 UTF-8, 2 UTF-16le, 3 UTF-16be).
std::string EngineText(sqlite3_stmt* statement, int column, int encoding);
// The same bytes in the engine's own memory, without a copy: valid until the row's next step
// or the column's next read.
std::string_view EngineTextView(sqlite3_stmt* statement, int column, int encoding);

// The integer of a carved integer value (its big-endian two's complement bytes, or the constant
// of types 8 and 9), and the real of a carved real's eight bytes.
std::int64_t IntegerOf(const CarvedValue& value);
double RealOf(const CarvedValue& value);

// Live values of a column before what they hold is taken as what the column holds.
constexpr std::uint64_t kModelMinValues = 8;

struct ColumnLiveValues {
    std::array<std::uint64_t, 5> byClass{};  // live values of each StorageClass, Null to Blob
    std::int64_t integerMin = INT64_MAX;
    std::int64_t integerMax = INT64_MIN;
    double realSmallest = 0;    // magnitudes of its finite reals: the smallest that is not 0
    double realLargest = 0;     // and the largest
    std::uint64_t textMax = 0;  // bytes, in the database's encoding
    std::uint64_t blobMax = 0;
    std::uint64_t controlTexts = 0;    // texts holding a control character or NUL
    std::uint64_t malformedTexts = 0;  // texts not well-formed in the database's encoding
    std::uint64_t schemaTexts = 0;     // texts that are pieces of the schema's SQL

    std::uint64_t Count(StorageClass kind) const { return byClass[static_cast<std::size_t>(kind)]; }
    // Values that are not NULL.
    std::uint64_t Values() const;
    // Takes one live value in.
    void AddInteger(std::int64_t value);
    void AddReal(double value);
    void AddText(std::size_t length, std::uint32_t flaws, bool schema);
    void AddBlob(std::size_t length);
    void AddNull() { ++byClass[static_cast<std::size_t>(StorageClass::Null)]; }
};

struct TableValues {
    bool read = false;  // the engine read its live rows
    std::uint64_t rows = 0;
    std::vector<ColumnLiveValues> columns;  // in record order; the rowid alias holds only NULLs
};

class ValueModels {
public:
    // Reads the schema's SQL through `evidence` (the run's connection to the live view, text
    // encoding `encoding`), then the live rows of every table of `shapes` that is not dropped,
    // with `threads` threads, each through a connection of its own to `livePath`. With `live`,
    // the live rows of each table `live` has not read yet are read once for both.
    void Build(sqlite3* evidence, const std::string& livePath, const RunShapes& shapes,
               int encoding, std::size_t threads, LiveCheck* live = nullptr);

    // The model of table `target`; null for a table whose live rows were not read (a dropped
    // one, or one the engine could not read) or an unknown number.
    const TableValues* Of(int target) const;
    // The greatest rowid table `target` has ever used, where it is an AUTOINCREMENT table
    // (sqlite_sequence keeps it): such a table never gives a rowid twice; nothing for another.
    std::optional<std::int64_t> LastRowidUsed(int target) const;
    // Whether text `bytes` (in the database's encoding) is a piece of the schema's SQL: at least
    // eight bytes, whose first, middle and last eight bytes all stand in it.
    bool IsSchemaText(const unsigned char* bytes, std::size_t length) const;

    // Adds SQL text, in UTF-8, to what IsSchemaText knows (for tests and for the CREATE
    // statements of dropped tables).
    void AddSchemaSql(const std::string& utf8);

private:
    void AddSchemaBytes(const std::string& bytes);
    bool ReadTable(sqlite3* db, const TableShape& shape, TableValues& model) const;
    // Takes in the live row `statement` stands on, whose first column is at `first`.
    void AddRow(sqlite3_stmt* statement, int first, const TableShape& shape,
                TableValues& model) const;

    int encoding_ = 1;
    std::vector<TableValues> tables_;
    std::vector<std::optional<std::int64_t>> lastRowid_;  // of each table, from sqlite_sequence
    std::unordered_set<std::uint64_t> schemaGrams_;
};
