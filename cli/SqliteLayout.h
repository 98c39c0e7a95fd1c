// Where the sqlite output puts the rows of each source table: an output table of the same name,
// columns and provenance (cli/Columns.h), shared by the tables of that name and columns of every
// database, or, when it cannot be so, a table named and laid out in a stated way:
//   - a name beginning with "sqlite_" (sqlite_sequence, sqlite_stat1, the schema rows the
//     extended recovery gives as sqlite_master), which SQLite keeps for itself, gets a leading
//     "_": _sqlite_sequence;
//   - a name taken in the output (one of the output's own tables, a table of that name with
//     other columns, a part of a split table) is numbered: NAME_2, NAME_3, ...;
//   - a table whose columns and the provenance's are more than a SQLite table can hold (2000
//     by default) is split into parts NAME, NAME_part2, ..., each with the provenance, a
//     row_number that is the same in every part of one row (the parts join on it), and the next
//     columns of the source table in their order (a time column's reading with it).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/RowData.h"

namespace cli {

// One table of the output, holding the fields [first, first + count) of a source table: the
// value columns `columns` (indexes into TableData::columns).
struct Part {
    std::string name;
    std::size_t first = 0;
    std::size_t count = 0;
    std::vector<std::size_t> columns;
};

// How the rows of source tables of one name and columns are laid out in the output.
struct Layout {
    std::vector<std::string> columns;      // the provenance's, then the values', as named
    std::string rowNumber = "row_number";  // the joining column of split tables
    std::string note;          // why its name is not the source table's, or why it is split
    std::vector<Part> parts;   // one, unless the table is split; empty until it is made
    std::int64_t nextRow = 1;  // split tables: row_number of the next row
};

class Layouts {
public:
    // The output's own tables, whose names no source table takes.
    explicit Layouts(const std::vector<std::string>& ownTables);

    // The layout rows of `table` go to: an output table of its name with the same columns, or a
    // new one, whose parts `pending` then holds (not made yet: see Made), under the first name
    // free for it. Null, with the reason in `note`, when it cannot be laid out in tables of
    // `columnLimit` columns; `note` otherwise says why the name differs from the source's or
    // why the table is split, when it does or is.
    Layout* Find(const TableData& table, std::size_t columnLimit, std::vector<Part>* pending,
                 std::string* note);
    // The parts of a new layout were made: their names are taken.
    void Made(Layout& layout, std::vector<Part> parts);
    // A new layout could not be made: it is gone.
    void Forget(const Layout* layout);

private:
    std::map<std::string, Layout> layouts_;  // folded name of the first part -> its layout
    std::set<std::string> taken_;            // folded names of every table of the output
    std::set<std::string> own_;              // folded names of the output's own tables
};

}  // namespace cli
