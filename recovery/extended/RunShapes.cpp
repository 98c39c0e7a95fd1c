/*
 * Numbers the tables that found records are matched against and keeps, under one index, each
 * table's shape, its description and its narrower forms. The constructor fills the first two,
 * Describe then completes the live shapes and derives their narrower forms, and Add appends
 * dropped tables with theirs already made.
 */
#include "recovery/extended/RunShapes.h"

#include "recovery/TableKeys.h"
#include "recovery/extended/FoundRecord.h"
#include "recovery/extended/SchemaRows.h"

RunShapes::RunShapes(const TableDescriptions& tables) {
    shapes_.push_back(SchemaTableShape());
    // Holds index 0 for the schema table, so both lists stay in step.
    descriptions_.push_back(nullptr);
    for (const auto& d : tables) {
        const dbsalvage_table& t = d->table;
        if ((t.flags & DBSALVAGE_TABLE_VIRTUAL) != 0 || t.root_page < 1 || d->columnNames.empty()) {
            continue;
        }
        std::vector<ColumnShape> columns;
        std::vector<int> keys;
        for (std::size_t i = 0; i < d->columnNames.size(); ++i) {
            columns.push_back(
                {d->columnNames[i], d->declaredTypes[i], AffinityOf(d->declaredTypes[i])});
            keys.push_back(d->columns[i].primary_key);
        }
        shapes_.push_back(MakeTableShape(d->name, d->sql, t.root_page, columns, keys,
                                         (t.flags & DBSALVAGE_TABLE_WITHOUT_ROWID) != 0));
        // A bare pointer is kept, so `tables` must outlive this object.
        descriptions_.push_back(d.get());
    }
    narrower_.resize(shapes_.size());
}

namespace {

std::vector<TableShape> NarrowerShapes(const TableShape& shape) {
    std::vector<TableShape> narrower;
    const std::size_t columns = shape.columns.size();
    // The test comes before the decrement: with 5 columns and FewestValues 3, counts 4 and 3 are
    // made.
    for (std::size_t count = columns; shape.described && count-- > shape.FewestValues();) {
        narrower.push_back(shape.FirstColumns(count));
    }
    return narrower;
}

}  // namespace

void RunShapes::Describe(sqlite3* db, const PageMap& map) {
    narrower_.resize(shapes_.size());
    for (std::size_t t = 1; t < shapes_.size(); ++t) {
        if (shapes_[t].dropped) continue;
        DescribeKeys(db, shapes_[t]);
        shapes_[t].narrowestLive = map.NarrowestRecord(static_cast<int>(t));
        // Comes last, since it derives from the shape as completed above.
        narrower_[t] = NarrowerShapes(shapes_[t]);
    }
}

int RunShapes::Add(TableShape shape, const TableDescription* description) {
    narrower_.resize(shapes_.size());
    // Must precede the move, which empties `shape`; growing these vectors can invalidate
    // references handed out earlier.
    narrower_.push_back(NarrowerShapes(shape));
    shapes_.push_back(std::move(shape));
    descriptions_.push_back(description);
    return static_cast<int>(shapes_.size() - 1);
}

std::vector<int> RunShapes::FitTargets() const {
    std::vector<int> targets;
    for (std::size_t t = 0; t < shapes_.size(); ++t) {
        const TableShape& shape = shapes_[t];
        // rfind from position 0 tests the prefix only; a dropped table so named stays a target.
        const bool internal =
            !shape.dropped && shape.name.rfind("sqlite_", 0) == 0 && t != std::size_t{kSchema};
        // A WITHOUT ROWID table's rows and index entries stand in index pages, which the table
        // search leaves alone.
        if (!internal && !shape.withoutRowid && shape.indexOf.empty())
            targets.push_back(static_cast<int>(t));
    }
    return targets;
}
