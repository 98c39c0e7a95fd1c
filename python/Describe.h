// The Python module's tables() and info(): what `dbsalvage tables --json` and `dbsalvage info
// --json --frames` print, as dictionaries with the same keys and values (None for JSON's null).
// Paths are decoded as Python decodes file names (undecodable bytes as surrogate escapes, as the
// command's JSON writes them), names from the schema as the command shows them (each
// undecodable sequence as U+FFFD). Call only with the interpreter's lock held.
#pragma once

#include <pybind11/pybind11.h>

#include "dbsalvage_stream.h"

namespace pymodule {

// One dictionary per table of the schema, in the order the engine lists them.
pybind11::list DescribeTables(dbsalvage* db);
// The facts of the file, its log and its journal, every frame and record included, and its
// warnings.
pybind11::dict DescribeInfo(dbsalvage* db);
// What could not be read of the database, one sentence each, as the command says them after
// the path (each undecodable sequence as U+FFFD).
pybind11::list DescribeWarnings(const dbsalvage* db);

}  // namespace pymodule
