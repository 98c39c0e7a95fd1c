// A recovered row as a Python object, field for field what the command's jsonl writes for it:
// the provenance ("file", "table", "rowid" with "rowid_status", "region", "page", "offset",
// "parser", "header", "attribution", "status", "completeness", "certainty" (None when the row
// is not rated) with "reasons" (a tuple of words), and the image that held it as
// "image", "frame", "state", "transaction"), "also" (the other places, each a Place),
// "candidates" (the tables an unattributed row fits, a tuple of names), and the record:
// "columns", "values", "names" (each value's column as the outputs name it: the keys of
// jsonl's "row"), "times" (each value read as a time, a `timeType` of its name, UTC date and
// epoch), "serial_types", the positions of the values "lost", "rebuilt" and "partial", and
// "readings" (the other readings of its bytes, each a tuple of values). A value is read as every
// format reads it (cli/Values.h): int, float,
// str (converted from the database's encoding, each undecodable sequence becoming U+FFFD),
// bytes, or None for NULL and for bytes that were not recovered; with `raw`, the bytes as they
// stood, or None where there are none. Lists are tuples, so that a row cannot be changed.
// Call only with the interpreter's lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/RowData.h"
#include "cli/Text.h"
#include "python/RowQueue.h"

namespace pymodule {

class RowObjects {
public:
    // `rowType` and `placeType` are called with the fields in the order above; `file` is the
    // database's path as the caller named it.
    RowObjects(pybind11::object rowType, pybind11::object placeType, pybind11::object timeType,
               pybind11::str file, int textEncoding, bool raw);

    pybind11::object Make(const QueuedRow& row);
    // (name, fields, rows, columns) of a table, its name and fields as rows give them, and its
    // value columns as csv and sqlite lay them out: (name, "value", "utc" or "epoch", position).
    pybind11::tuple Describe(const std::shared_ptr<const cli::TableData>& table,
                             std::uint64_t rows);

private:
    struct Table {
        pybind11::str name;
        pybind11::object indexOf;  // of an index: its table's name; None for a table
        bool index = false;
        std::vector<pybind11::str> fields;
        std::vector<pybind11::str> names;
        std::vector<pybind11::object> columns;     // the "columns" tuple for each value count
        std::vector<pybind11::object> shownNames;  // the "names" tuple for each value count
    };

    Table& TableOf(const std::shared_ptr<const cli::TableData>& table);
    pybind11::object Columns(Table& table, std::size_t count);
    pybind11::object Names(Table& table, std::size_t count);
    pybind11::object Times(const Table& table, const cli::TableData& data, const cli::RowData& row);
    pybind11::object Name(const char* name);
    pybind11::object Value(const cli::ValueData& value) const;
    pybind11::object Place(const dbsalvage_place& place);
    pybind11::tuple ImageFields(const dbsalvage_place& place);
    static pybind11::object Positions(const cli::RowData& row, std::uint32_t flag);
    // The tuple of the row's reason words, made once for each list of them.
    pybind11::object Reasons(const cli::RowData& row);

    pybind11::object rowType_;
    pybind11::object placeType_;
    pybind11::object timeType_;
    pybind11::str file_;
    cli::TextEncoding encoding_;
    bool raw_;
    std::map<std::shared_ptr<const cli::TableData>, Table> tables_;
    std::map<const char*, pybind11::str> names_;  // the library's static enumeration names
    std::map<std::string, pybind11::object> reasons_;
};

}  // namespace pymodule
