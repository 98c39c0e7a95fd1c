#include "recovery/TableShape.h"

#include <algorithm>

namespace {

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

Affinity AffinityOf(const std::string& declaredType) {
    const std::string type = Upper(declaredType);
    if (Has(type, "INT")) return Affinity::Integer;
    if (Has(type, "CHAR") || Has(type, "CLOB") || Has(type, "TEXT")) return Affinity::Text;
    if (Has(type, "BLOB") || type.find_first_not_of(' ') == std::string::npos)
        return Affinity::Blob;
    if (Has(type, "REAL") || Has(type, "FLOA") || Has(type, "DOUB")) return Affinity::Real;
    return Affinity::Numeric;
}

// A TEXT column turns every number stored in it into text, so it never holds an integer or a
// real. The numeric affinities keep a text that does not read as a number, and a blob, as they
// are; a REAL column stores a whole number as an integer on disk.
Fit FitOf(StorageClass value, Affinity affinity) {
    if (value == StorageClass::Invalid) return Fit::No;
    if (value == StorageClass::Null) return Fit::Typical;
    switch (affinity) {
        case Affinity::Text:
            if (value == StorageClass::Text) return Fit::Typical;
            return value == StorageClass::Blob ? Fit::Possible : Fit::No;
        case Affinity::Integer:
            return value == StorageClass::Integer ? Fit::Typical : Fit::Possible;
        case Affinity::Real:
            return value == StorageClass::Real || value == StorageClass::Integer ? Fit::Typical
                                                                                 : Fit::Possible;
        case Affinity::Numeric:
            return value == StorageClass::Blob ? Fit::Possible : Fit::Typical;
        case Affinity::Blob:
            return Fit::Typical;  // a column without affinity holds whatever is stored
    }
    return Fit::No;
}

std::size_t TableShape::FewestValues() const {
    const std::size_t n = columns.size();
    // Rows written before an ALTER TABLE ADD COLUMN lack the columns added since: a few, not
    // most of the table's.
    const std::size_t few = std::max((n + 1) / 2, n > 8 ? n - 8 : 0);
    if (!described) return few;
    std::size_t fewest = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (!columns[i].addable) fewest = i + 1;
    }
    return std::min(n, std::max(fewest, narrowestLive.value_or(few)));
}

int TableShape::Score(const std::vector<std::uint64_t>& serialTypes, bool allowFewer,
                      bool strict) const {
    const std::size_t count = serialTypes.size();
    if (count == 0 || count > columns.size() || (!allowFewer && count != columns.size())) {
        return -1;
    }
    if (count < columns.size() && count < FewestValues()) return -1;
    // A schema row names its kind, its name, its table and (but for an automatic index) its
    // statement: four texts.
    if (name == "sqlite_master" && rootPage == 1) {
        for (const std::size_t i : {0u, 1u, 2u}) {
            if (i < count && ClassOf(serialTypes[i]) != StorageClass::Text) return -1;
        }
    }
    int score = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const StorageClass value = ClassOf(serialTypes[i]);
        if (static_cast<int>(i) == rowidAlias) {
            if (value != StorageClass::Null) return -1;
            continue;
        }
        if (value == StorageClass::Null && columns[i].notNull) return -1;
        const Fit fit = FitOf(value, columns[i].affinity);
        if (fit == Fit::No || (strict && fit != Fit::Typical)) return -1;
        // A value in a column without affinity fits, but tells little about the table.
        const bool telling = fit == Fit::Typical && columns[i].affinity != Affinity::Blob;
        if (value != StorageClass::Null) score += telling ? 2 : 1;
    }
    return score;
}

TableShape TableShape::FirstColumns(std::size_t count) const {
    TableShape shape = *this;
    shape.columns.resize(std::min(count, columns.size()));
    if (rowidAlias >= static_cast<int>(shape.columns.size())) shape.rowidAlias = -1;
    shape.keys.clear();
    shape.narrowestLive.reset();
    for (ColumnShape& column : shape.columns) column.addable = false;
    return shape;
}

TableShape MakeTableShape(std::string name, std::string sql, std::int64_t rootPage,
                          const std::vector<ColumnShape>& columns,
                          const std::vector<int>& primaryKeyPositions, bool withoutRowid) {
    TableShape shape;
    shape.name = std::move(name);
    shape.sql = std::move(sql);
    shape.rootPage = rootPage;
    shape.columns = columns;
    int keyColumns = 0;
    int keyColumn = -1;
    for (std::size_t i = 0; i < primaryKeyPositions.size(); ++i) {
        if (primaryKeyPositions[i] > 0) {
            ++keyColumns;
            keyColumn = static_cast<int>(i);
        }
    }
    if (!withoutRowid && keyColumns == 1 &&
        Upper(columns[static_cast<std::size_t>(keyColumn)].declaredType) == "INTEGER") {
        shape.rowidAlias = keyColumn;
    }
    shape.withoutRowid = withoutRowid;
    for (int position = 1; withoutRowid && position <= keyColumns; ++position) {
        for (std::size_t i = 0; i < primaryKeyPositions.size(); ++i) {
            if (primaryKeyPositions[i] == position) shape.keyColumns.push_back(i);
        }
    }
    return shape;
}
