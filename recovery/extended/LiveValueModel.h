// A simple model of what each column of a table holds, made from the table's live rows as the
// SQLite engine reads them: how many values of each storage class, the range of its integers and
// reals, the lengths of its texts and blobs, whether its texts hold control characters, and the
// serial types its values are stored with. It judges values read from free space by it
// (ValuePlausibility). A table's model is made the first time it is asked for, from at most the
// newest and the oldest kSampleRows rows each, once, whichever thread asks.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "recovery/Connection.h"
#include "recovery/TableShape.h"
#include "recovery/extended/RunShapes.h"
#include "recovery/extended/ValuePlausibility.h"

// What one column's live values are.
class ColumnValues {
public:
    // `encoding`: the database's text encoding (1 to 3); `schemaFormat`: its schema format
    // number (4 stores the integers 0 and 1 as serial types 8 and 9).
    ColumnValues(Affinity affinity, int encoding, int schemaFormat)
        : affinity_(affinity), encoding_(encoding), schemaFormat_(schemaFormat) {}

    // Counts one live value, as the engine reads it.
    void Add(sqlite3_value* value);

    Likeness Judge(const CarvedValue& value) const;
    // The serial types of ValuePlausibility::UsualTypes.
    std::vector<std::uint64_t> UsualTypes() const;

private:
    // How many values of one storage class, and the least and most of a number or length.
    template <typename T>
    struct Range {
        std::uint64_t count = 0;
        T least{};
        T most{};
        void Add(T value) {
            least = count == 0 ? value : std::min(least, value);
            most = count == 0 ? value : std::max(most, value);
            ++count;
        }
    };

    // Counts one value of serial type `type` (as the record stores it).
    void CountType(std::uint64_t type);
    // How many of the column's values are of storage class `kind`.
    std::uint64_t CountOf(StorageClass kind) const;
    Likeness JudgeNumber(double number, double least, double most) const;
    Likeness JudgeLength(std::uint64_t length, const Range<std::uint64_t>& lengths) const;

    Affinity affinity_;
    int encoding_;
    int schemaFormat_;
    std::uint64_t values_ = 0;
    std::uint64_t nulls_ = 0;
    Range<std::int64_t> integers_;
    Range<double> reals_;
    Range<std::uint64_t> texts_;  // their lengths in bytes, in the database's encoding
    Range<std::uint64_t> blobs_;
    bool textFlaws_ = false;  // a live text holds control characters or is malformed
    // How many values have each serial type (type, count), while there are few of them;
    // `manyTypes_` once there are more than kTrackedTypes.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> types_;
    bool manyTypes_ = false;
};

class LiveValueModel final : public ValuePlausibility {
public:
    // The rows of each table one model is made from, at each end of its rowids.
    static constexpr int kSampleRows = 1024;

    // The live view at `livePath` (read through connections of the model's own), of text
    // encoding `encoding` and schema format `schemaFormat`. `trusted`: whether the engine reads
    // its pages as the recovery does; without it nothing is known of any column.
    LiveValueModel(const RunShapes& shapes, std::string livePath, int encoding, int schemaFormat,
                   bool trusted);

    // Makes room for every table the run knows now (the dropped tables added since); never while
    // a search asks.
    void Fit();

    Likeness Judge(int table, std::size_t column, const CarvedValue& value) const override;
    std::vector<std::uint64_t> UsualTypes(int table, std::size_t column) const override;

private:
    struct Table {
        std::once_flag made;
        std::vector<ColumnValues> columns;                   // empty: nothing is known
        std::vector<std::vector<std::uint64_t>> usualTypes;  // of each column
    };
    // The model of table `t`, made now if it was not; null for a table the run does not know.
    const Table* Of(int t) const;
    void Make(std::size_t t, Table& table) const;
    // A connection to the live view no other thread uses now, and its return: connections are
    // kept for the next table, so that the engine reads the schema once per connection.
    Connection Borrow() const;
    void Return(Connection connection) const;

    const RunShapes& shapes_;
    std::string livePath_;
    int encoding_;
    int schemaFormat_;
    bool trusted_;
    // A column of which nothing is known: it judges text by its flaws alone.
    ColumnValues nothingKnown_;
    mutable std::deque<Table> tables_;  // a deque: growing it never moves what it holds
    mutable std::mutex lending_;
    mutable std::vector<Connection> idle_;
};
