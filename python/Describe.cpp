/*
 * Turns facts about an open database into Python strings. The long reading fills plain C++ strings
 * while the interpreter's lock is released, and Python objects are made only once it is held
 * again. The warnings are read with the lock held throughout.
 */
#include "python/Describe.h"

#include <cstdint>
#include <string>
#include <vector>

#include "cli/DescribeJson.h"
#include "cli/Text.h"

namespace py = pybind11;

namespace pymodule {

py::list DescribeTables(dbsalvage* db) {
    const std::uint32_t count = dbsalvage_table_count(db);
    // Declared outside the released scope so that the texts outlive it: the Python list is built
    // from them afterwards.
    std::vector<std::string> tables;
    {
        // Counting a table's pages walks its b-tree, and its live rows the engine's: file
        // reads, which need no Python.
        const py::gil_scoped_release release;
        for (std::uint32_t i = 0; i < count; ++i) {
            const dbsalvage_table* table = dbsalvage_table_at(db, i);
            tables.push_back(cli::TableJson(*table, dbsalvage_table_page_count(db, table),
                                            dbsalvage_table_live_rows(db, table)));
        }
    }
    py::list list;
    for (const std::string& table : tables) list.append(py::str(table));
    return list;
}

py::list DescribeWarnings(const dbsalvage* db) {
    py::list warnings;
    for (std::uint32_t i = 0; i < dbsalvage_warning_count(db); ++i) {
        warnings.append(py::str(cli::ToUtf8(dbsalvage_warning_at(db, i), cli::TextEncoding::Utf8)));
    }
    return warnings;
}

py::str DescribeInfo(dbsalvage* db) {
    std::string json;
    {
        // Its destructor takes the lock back, also when an exception leaves the scope.
        const py::gil_scoped_release release;
        json = cli::InfoJson(db, cli::ImagesOf(db), true, cli::ReadContents(db));
    }
    return py::str(json);
}

}  // namespace pymodule
