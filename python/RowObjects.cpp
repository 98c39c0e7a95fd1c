/*
 * Turns a queued row into one call of the Python row type. Make looks up the Python names kept for
 * the row's table, then converts the row's values, places and times. What repeats from row to row
 * (table names, column tuples, enumeration names, reason tuples) is made once and shared by later
 * rows, which works because strings and tuples cannot be changed. These caches have no lock of
 * their own and rely on the interpreter's.
 */
#include "python/RowObjects.h"

#include <optional>
#include <utility>

#include "cli/Columns.h"
#include "cli/Values.h"

namespace py = pybind11;

namespace pymodule {

namespace {

// A tuple of `count` items made by `item(i)`.
template <typename Item>
py::tuple TupleOf(std::size_t count, Item item) {
    // The tuple starts with empty slots and is handed out only when they are filled; if `item`
    // throws, it is dropped with what it holds.
    py::tuple tuple(count);
    for (std::size_t i = 0; i < count; ++i) tuple[i] = item(i);
    return tuple;
}

// A live rowid, or None where the row has none.
py::object OptionalRowid(const std::optional<std::int64_t>& rowid) {
    // The test is whether a rowid is present, not its value, so rowid 0 comes out as 0 and not as
    // None.
    return rowid ? py::object(py::int_(*rowid)) : py::object(py::none());
}

}  // namespace

RowObjects::RowObjects(py::object rowType, py::object placeType, py::object timeType, py::str file,
                       int textEncoding, bool raw)
    : rowType_(std::move(rowType)),
      placeType_(std::move(placeType)),
      timeType_(std::move(timeType)),
      file_(std::move(file)),
      encoding_(cli::EncodingFromHeader(textEncoding)),
      raw_(raw) {}

// Tables are told apart by pointer, not by name. The key shares ownership of the TableData, so its
// address cannot be reused for another table while the entry stands. The returned reference stays
// valid when more tables are added, since a std::map does not move its elements.
RowObjects::Table& RowObjects::TableOf(const std::shared_ptr<const cli::TableData>& table) {
    const auto found = tables_.find(table);
    if (found != tables_.end()) return found->second;
    Table made;
    // Schema names are decoded as UTF-8 whatever encoding the values have. The pass through ToUtf8
    // matters because py::str raises on bytes that are not valid UTF-8.
    made.name = py::str(cli::ToUtf8(table->name, cli::TextEncoding::Utf8));
    made.index = (table->flags & DBSALVAGE_TABLE_INDEX) != 0;
    made.indexOf = made.index
                       ? py::object(py::str(cli::ToUtf8(table->indexOf, cli::TextEncoding::Utf8)))
                       : py::object(py::none());
    for (const std::string& field : table->fields) {
        made.fields.emplace_back(cli::ToUtf8(field, cli::TextEncoding::Utf8));
    }
    for (const std::string& name : table->names) {
        made.names.emplace_back(cli::ToUtf8(name, cli::TextEncoding::Utf8));
    }
    return tables_.emplace(table, std::move(made)).first->second;
}

// The names of the first `count` values; a value past the table's fields (a record longer than
// the table, unattributed) has the empty name.
py::object RowObjects::Columns(Table& table, std::size_t count) {
    // Slot n holds the tuple for rows of n values, hence count + 1 slots. A first row of 3 values
    // grows the vector to 4 and fills slot 3; slots 0 to 2 stay null until a row of that length
    // comes.
    if (table.columns.size() <= count) table.columns.resize(count + 1);
    py::object& columns = table.columns[count];
    if (!columns) {
        columns = TupleOf(count, [&](std::size_t i) -> py::object {
            return i < table.fields.size() ? table.fields[i] : py::str("");
        });
    }
    return columns;
}

// The outputs' names of the first `count` values.
py::object RowObjects::Names(Table& table, std::size_t count) {
    // The same slots by value count as in Columns, in a vector of their own because `names` and
    // `fields` are separate lists.
    if (table.shownNames.size() <= count) table.shownNames.resize(count + 1);
    py::object& names = table.shownNames[count];
    if (!names) {
        names = TupleOf(count, [&](std::size_t i) -> py::object {
            return i < table.names.size() ? table.names[i] : py::str("");
        });
    }
    return names;
}

// The result is not aligned with the row's values: a column without an entry in `data.times`, or a
// value that gives no time, is left out. Each item therefore carries its column's name.
py::object RowObjects::Times(const Table& table, const cli::TableData& data,
                             const cli::RowData& row) {
    py::list times;
    if (raw_) return py::tuple(times);
    for (std::size_t i = 0; i < row.values.size() && i < table.names.size(); ++i) {
        if (i >= data.times.size() || data.times[i].empty()) continue;
        const std::optional<cli::TimeReading> time =
            cli::ValueTime(data, i, cli::ShowValue(row.values[i], encoding_));
        if (time) times.append(timeType_(table.names[i], time->utc, cli::EpochName(time->epoch)));
    }
    return py::tuple(times);
}

// Keyed by the pointer, not the characters, so `name` must point to storage that outlives this
// object and never changes. A buffer reused for a second word would give back the first.
py::object RowObjects::Name(const char* name) {
    const auto found = names_.find(name);
    if (found != names_.end()) return found->second;
    return names_.emplace(name, py::str(name)).first->second;
}

py::object RowObjects::Value(const cli::ValueData& value) const {
    // hasBytes separates a value that has no bytes (None) from one that is empty, which gives an
    // empty bytes object.
    if (raw_) return value.hasBytes ? py::object(py::bytes(value.bytes)) : py::none();
    const cli::ShownValue shown = cli::ShowValue(value, encoding_);
    switch (shown.kind) {
        case cli::ValueKind::Null:
            return py::none();
        case cli::ValueKind::Integer:
            return py::int_(shown.integer);
        case cli::ValueKind::Real:
            return py::float_(shown.real);
        case cli::ValueKind::Text:
            return py::str(shown.text);  // valid UTF-8: ToUtf8 replaced what did not decode
        case cli::ValueKind::Blob:
            return py::bytes(shown.text);
    }
    return py::none();
}

// Which file held the record: "image" ("main", "wal", "journal"), the log frame or journal
// record number, the frame's state and a committed frame's transaction, None where one does not
// apply.
py::tuple RowObjects::ImageFields(const dbsalvage_place& place) {
    // True for the journal as well as the log, so `frame` goes out for both. Make and Place pick
    // the four items by index, so their order must stay in step with both.
    const bool inLog = place.image != DBSALVAGE_IMAGE_MAIN;
    const bool hasState = inLog && place.state != DBSALVAGE_STATE_NONE;
    return py::make_tuple(
        Name(dbsalvage_image_name(place.image)),
        inLog ? py::object(py::int_(place.frame)) : py::none(),
        hasState ? Name(dbsalvage_state_name(place.state)) : py::none(),
        place.transaction > 0 ? py::object(py::int_(place.transaction)) : py::none());
}

py::object RowObjects::Place(const dbsalvage_place& place) {
    const py::tuple image = ImageFields(place);
    return placeType_(Name(dbsalvage_region_name(place.region)), place.page, place.offset, image[0],
                      image[1], image[2], image[3]);
}

// Rows with the same `reasons` string share one tuple, and ReasonList runs only for a string not
// met before. This holds as long as its words depend on nothing else in the row.
py::object RowObjects::Reasons(const cli::RowData& row) {
    const auto found = reasons_.find(row.reasons);
    if (found != reasons_.end()) return found->second;
    const std::vector<std::string> words = cli::ReasonList(row);
    py::object tuple = TupleOf(words.size(), [&](std::size_t i) { return py::str(words[i]); });
    return reasons_.emplace(row.reasons, tuple).first->second;
}

// Positions count from 0 in ascending order: if values 1 and 3 of a row carry the flag, the result
// is (1, 3).
py::object RowObjects::Positions(const cli::RowData& row, std::uint32_t flag) {
    py::list positions;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if ((row.values[i].flags & flag) != 0) positions.append(i);
    }
    return py::tuple(positions);
}

py::tuple RowObjects::Describe(const std::shared_ptr<const cli::TableData>& table,
                               std::uint64_t rows) {
    // Makes the entry if no row of this table was converted, so a table without rows can be
    // described too.
    const Table& made = TableOf(table);
    // Indexed by the number of column.kind: the words must follow the order of its enumerators,
    // and a new kind needs a word here.
    static constexpr const char* kKinds[] = {"value", "utc", "epoch"};
    const auto columns = TupleOf(table->columns.size(), [&](std::size_t i) {
        const cli::ValueColumn& column = table->columns[i];
        return py::make_tuple(py::str(cli::ToUtf8(column.name, cli::TextEncoding::Utf8)),
                              kKinds[static_cast<int>(column.kind)], column.field);
    });
    return py::make_tuple(
        made.name, TupleOf(made.fields.size(), [&](std::size_t i) { return made.fields[i]; }), rows,
        columns);
}

py::object RowObjects::Make(const QueuedRow& queued) {
    const cli::RowData& row = queued.row;
    Table& table = TableOf(queued.table);
    const py::tuple image = ImageFields(row.place);
    const std::size_t count = row.values.size();
    // The arguments are positional, so their order must match the fields `rowType` takes. C++ may
    // evaluate them in any order, so none may count on another having run; `table`, `image` and
    // `count` are ready beforehand.
    return rowType_(
        file_, table.name, table.indexOf,
        table.index ? py::object(py::bool_((row.flags & DBSALVAGE_ROW_ENTRY_OF_ROW) != 0))
                    : py::object(py::none()),
        table.index ? py::object(py::none())
                    : py::object(py::bool_((row.flags & DBSALVAGE_ROW_INDEXED) != 0)),
        row.rowidStatus == DBSALVAGE_ROWID_NONE ? py::none() : py::object(py::int_(row.rowid)),
        Name(dbsalvage_rowid_status_name(row.rowidStatus)), Name(dbsalvage_region_name(row.region)),
        row.page, row.offset, py::str(row.parser), Name(dbsalvage_header_name(row.header)),
        Name(dbsalvage_attribution_name(row.attribution)), Name(cli::RowStatus(row)),
        Name(cli::Completeness(row)), OptionalRowid(cli::OlderVersionOf(row)),
        OptionalRowid(cli::SameAsLive(row)),
        row.certainty == 0 ? py::none() : Name(dbsalvage_certainty_name(row.certainty)),
        Reasons(row), image[0], image[1], image[2], image[3],
        TupleOf(row.also.size(), [&](std::size_t i) { return Place(row.also[i]); }),
        TupleOf(row.candidates.size(), [&](std::size_t i) { return py::str(row.candidates[i]); }),
        Columns(table, count), TupleOf(count, [&](std::size_t i) { return Value(row.values[i]); }),
        Names(table, count), Times(table, *queued.table, row),
        TupleOf(count,
                [&](std::size_t i) -> py::object {
                    // Only a negative type becomes None; type 0 goes out as the integer 0.
                    const std::int64_t type = row.values[i].serialType;
                    return type < 0 ? py::none() : py::object(py::int_(type));
                }),
        Positions(row, DBSALVAGE_VALUE_LOST), Positions(row, DBSALVAGE_VALUE_REBUILT),
        Positions(row, DBSALVAGE_VALUE_PARTIAL), TupleOf(row.readings.size(), [&](std::size_t r) {
            // A reading is sized by itself, as it need not have `count` values, and goes through
            // Value, so `raw` applies to it too.
            const std::vector<cli::ValueData>& reading = row.readings[r];
            return TupleOf(reading.size(), [&](std::size_t i) { return Value(reading[i]); });
        }));
}

}  // namespace pymodule
