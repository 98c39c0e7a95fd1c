// The Python module's tables() and info(): the very JSON `dbsalvage tables --json` and
// `dbsalvage info --json --frames` print (cli/DescribeJson.h), which the package reads with
// json.loads: paths with each byte that is not UTF-8 as a surrogate escape (as Python decodes
// file names), names from the schema with each undecodable sequence as U+FFFD. Call only with
// the interpreter's lock held.
#pragma once

#include <pybind11/pybind11.h>

#include "dbsalvage_stream.h"

namespace pymodule {

// One JSON object per table of the schema, in the order the engine lists them.
pybind11::list DescribeTables(dbsalvage* db);
// The facts of the file, its log and its journal, every frame and record included, and its
// warnings, as one JSON object.
pybind11::str DescribeInfo(dbsalvage* db);
// What could not be read of the database, one sentence each, as the command says them after
// the path (each undecodable sequence as U+FFFD).
pybind11::list DescribeWarnings(const dbsalvage* db);

}  // namespace pymodule
