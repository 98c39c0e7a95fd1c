#include "recovery/extended/DroppedTables.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "format/BtreePage.h"
#include "platform/AsciiCase.h"
#include "recovery/PageSource.h"
#include "recovery/extended/SchemaRows.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool StartsWithCreateTable(const std::string& sql) {
    const std::string lower = Lower(sql.substr(0, 40));
    const std::size_t first = lower.find_first_not_of(" \t\r\n");
    return first != std::string::npos && lower.compare(first, 12, "create table") == 0;
}

// The table a schema row names, from a schema row of five values:
//   type TEXT | name TEXT | tbl_name TEXT | rootpage INTEGER | sql TEXT
// whose type is "table" and whose CREATE TABLE text is whole; nothing for any other row, and for
// one whose values leave it in doubt.
std::optional<TableShape> TableOfSchemaRow(const FoundRecord& found, int encoding) {
    if (found.target != kSchema || found.merged || found.doubted ||
        found.record.values.size() != 5) {
        return std::nullopt;
    }
    const std::vector<CarvedValue>& v = found.record.values;
    const std::optional<std::string> type = TextAsUtf8(v[0].bytes, encoding);
    const std::optional<std::string> sql = TextAsUtf8(v[4].bytes, encoding);
    if (!type || *type != "table" || !sql || !StartsWithCreateTable(*sql) ||
        (v[4].flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0 ||
        ClassOf(v[3].serialType) != StorageClass::Integer) {
        return std::nullopt;
    }
    std::int64_t root = 0;
    for (const char c : v[3].bytes) root = root << 8 | static_cast<unsigned char>(c);
    std::optional<TableShape> shape = ParseCreateTable(*sql, root);
    if (!shape || shape->name.rfind("sqlite_", 0) == 0) return std::nullopt;
    return shape;
}

// Whether `shape` is a live table: the same name as one, with its CREATE TABLE text or root page
// (a schema row rewritten in place, an ALTER TABLE). Its rows are the live table's.
bool IsLive(const RunShapes& shapes, const TableShape& shape) {
    for (std::size_t i = 1; i < shapes.size(); ++i) {
        const TableShape& other = shapes[i];
        if (!other.dropped && platform::stricmp(other.name.c_str(), shape.name.c_str()) == 0 &&
            (other.sql == shape.sql || other.rootPage == shape.rootPage)) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<TableDescription> Describe(const TableShape& shape) {
    std::vector<ColumnDescription> columns;
    for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        const bool alias = static_cast<int>(i) == shape.rowidAlias;
        columns.push_back({shape.columns[i].name, shape.columns[i].declaredType, alias ? 1 : 0});
    }
    return DescribeTable(shape.name, shape.sql, shape.rootPage, DBSALVAGE_TABLE_DROPPED, columns,
                         nullptr);
}

// Ties the freed pages of the old tree at `root` to table `target`. A freed page's old b-tree
// header is read at its start: page 1 is never freed.
void TieOldTree(const PageSource& live, int target, std::int64_t root, PageMap& map) {
    std::vector<std::int64_t> pending{root};
    std::set<std::int64_t> seen;
    std::vector<unsigned char> bytes;
    while (!pending.empty()) {
        const std::int64_t pageNo = pending.back();
        pending.pop_back();
        if (!map.IsFree(pageNo) || !seen.insert(pageNo).second || !live.Read(pageNo, bytes)) {
            continue;
        }
        // The root page itself is the schema row's word, even where the freelist's bookkeeping
        // has overwritten its header since (a trunk); pages below it need their b-tree header.
        if (pageNo == root && map.Owner(pageNo) < 0) map.SetOwner(pageNo, target);
        const BtreePage page(bytes.data(), bytes.size(), 0);
        if (map.Role(pageNo) == PageRole::FreelistTrunk || !page.isTable()) continue;
        if (map.Owner(pageNo) < 0) map.SetOwner(pageNo, target);
        if (!page.isInterior()) continue;
        pending.push_back(page.rightChild());
        for (std::size_t i = 0; i < page.cellPointerCount(); ++i) {
            if (const std::optional<std::uint32_t> child = LeftChild(page, page.CellPointer(i))) {
                pending.push_back(*child);
            }
        }
    }
}

}  // namespace

void AddDroppedTables(const Collection& schemaRows, int encoding, const PageSource& live,
                      RunShapes& shapes, TableDescriptions& discovered, PageMap& map) {
    std::set<std::pair<std::string, std::string>> known;
    for (const FoundRecord& found : schemaRows.rows) {
        std::optional<TableShape> shape = TableOfSchemaRow(found, encoding);
        if (!shape || IsLive(shapes, *shape) ||
            !known.insert({Lower(shape->name), shape->sql}).second) {
            continue;
        }
        std::unique_ptr<TableDescription> description = Describe(*shape);
        const std::int64_t root = shape->rootPage;
        const int target = shapes.Add(std::move(*shape), description.get());
        discovered.push_back(std::move(description));
        TieOldTree(live, target, root, map);
    }
}
