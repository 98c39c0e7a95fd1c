// The tables an extended run matches records against, numbered as the found records name them:
// the schema table first (kSchema), then the live tables a record can be a row of, in the
// schema's order, then the live schema's indexes (recovery/extended/IndexEntries.h), then the
// dropped tables the schema table's deleted rows name. Each has the
// description its rows are delivered under; the schema table has none (delivery describes its
// deleted rows when there are any).
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <vector>

#include "recovery/TableCatalogue.h"
#include "recovery/TableShape.h"
#include "recovery/extended/PageMap.h"

class RunShapes {
public:
    // The schema table and every table of `tables` with a b-tree (WITHOUT ROWID ones too, whose
    // rows the WithoutRowidSearch reads) and columns.
    explicit RunShapes(const TableDescriptions& tables);

    std::size_t size() const { return shapes_.size(); }
    const TableShape& operator[](std::size_t t) const { return shapes_[t]; }
    const TableShape& operator[](int t) const { return shapes_[static_cast<std::size_t>(t)]; }
    const TableDescription* description(std::size_t t) const { return descriptions_[t]; }

    // Describes the live tables' keys and the columns ALTER TABLE may have added
    // (recovery/TableKeys.h), as the engine connected by `db` to the live view says, and the
    // narrowest of their live records, as `map` read them.
    void Describe(sqlite3* db, const PageMap& map);
    // The table as records written before columns were added to it read it: its first
    // columns, from all but one down to its FewestValues; none where the engine did not
    // describe it.
    const std::vector<TableShape>& Narrower(int t) const {
        return narrower_[static_cast<std::size_t>(t)];
    }
    // Adds a dropped table, described by `description`; answers its number.
    int Add(TableShape shape, const TableDescription* description);
    // The tables a record on a shared or freed page may be given to by its fit: every one but
    // the engine's internal tables (sqlite_sequence, sqlite_stat1 and the like).
    std::vector<int> FitTargets() const;

private:
    std::vector<TableShape> shapes_;
    std::vector<const TableDescription*> descriptions_;  // of each shape
    std::vector<std::vector<TableShape>> narrower_;      // of each shape
};
