#include "recovery/extended/DroppedTables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "format/BtreePage.h"
#include "platform/AsciiCase.h"
#include "recovery/Connection.h"
#include "recovery/PageSource.h"
#include "recovery/extended/RecordSpill.h"
#include "recovery/extended/SchemaRows.h"
#include "recovery/extended/ValueModel.h"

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
std::optional<TableShape> TableOfSchemaRow(const KeptRecord& found, int encoding) {
    if (found.target != kSchema || found.merged || found.doubted || found.values().size() != 5) {
        return std::nullopt;
    }
    const std::vector<CarvedValue>& v = found.values();
    const std::optional<std::string> type = TextAsUtf8(v[0].bytes, encoding);
    const std::optional<std::string> sql = TextAsUtf8(v[4].bytes, encoding);
    if (!type || *type != "table" || !sql || !StartsWithCreateTable(*sql) ||
        (v[4].flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0 ||
        ClassOf(v[3].serialType) != StorageClass::Integer) {
        return std::nullopt;
    }
    std::int64_t root = 0;
    for (const char c : v[3].bytes) root = root << 8 | static_cast<unsigned char>(c);
    std::optional<TableShape> shape = ParseCreateTable(*sql, root, true);
    if (!shape || shape->name.rfind("sqlite_", 0) == 0) return std::nullopt;
    return shape;
}

// Whether `shape` is a live table: the same name as one, with its root page (a schema row
// rewritten in place, an ALTER TABLE), or, in an auto-vacuum file, whose root pages move when a
// table is dropped, its CREATE TABLE text. Its rows are the live table's. A schema row of the
// same name and text with another root page, elsewhere, is a table dropped and made again.
bool IsLive(const RunShapes& shapes, const TableShape& shape, bool autoVacuum) {
    for (std::size_t i = 1; i < shapes.size(); ++i) {
        const TableShape& other = shapes[i];
        if (!other.dropped && platform::stricmp(other.name.c_str(), shape.name.c_str()) == 0 &&
            (other.rootPage == shape.rootPage || (autoVacuum && other.sql == shape.sql))) {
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
    const std::uint32_t flags =
        DBSALVAGE_TABLE_DROPPED | (shape.withoutRowid ? DBSALVAGE_TABLE_WITHOUT_ROWID : 0);
    return DescribeTable(shape.name, shape.sql, shape.rootPage, flags, columns, nullptr);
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
    for (const KeptRecord& found : schemaRows.rows) {
        std::optional<TableShape> shape = TableOfSchemaRow(found, encoding);
        if (!shape || IsLive(shapes, *shape, map.autoVacuum()) ||
            !known.insert({Lower(shape->name), shape->sql}).second) {
            continue;
        }
        std::unique_ptr<TableDescription> description = Describe(*shape);
        const std::int64_t root = shape->rootPage;
        const int target = shapes.Add(std::move(*shape), description.get());
        discovered.push_back(std::move(description));
        // A WITHOUT ROWID table's old tree is of index pages, which the WithoutRowidSearch
        // reads from its root page.
        if (!shapes[target].withoutRowid) TieOldTree(live, target, root, map);
    }
}

namespace {

// How a record stands to the live row of its rowid.
enum class Relation { NoLiveRow, Copy, Related, Unrelated };

// Whether a record's value equals column `column` of the row `statement` stands at.
bool SameValue(const CarvedValue& value, sqlite3_stmt* statement, int column, int encoding) {
    const int type = sqlite3_column_type(statement, column);
    switch (ClassOf(value.serialType)) {
        case StorageClass::Null:
            return type == SQLITE_NULL;
        case StorageClass::Integer:
            return type == SQLITE_INTEGER &&
                   sqlite3_column_int64(statement, column) == IntegerOf(value);
        case StorageClass::Real:
            return type == SQLITE_FLOAT && value.bytes.size() == 8 &&
                   sqlite3_column_double(statement, column) == RealOf(value);
        case StorageClass::Text:
            return type == SQLITE_TEXT && EngineText(statement, column, encoding) == value.bytes;
        case StorageClass::Blob: {
            if (type != SQLITE_BLOB) return false;
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(statement, column));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            return length == value.bytes.size() &&
                   (length == 0 || std::memcmp(blob, value.bytes.data(), length) == 0);
        }
        case StorageClass::Invalid:
            break;
    }
    return false;
}

// Reads a live table's row of a given rowid through the engine.
class LiveRowOf {
public:
    LiveRowOf(sqlite3* db, const TableShape& shape, int encoding)
        : shape_(shape), encoding_(encoding) {
        const std::string sql =
            "SELECT * FROM " + QuotedIdentifier(shape.name) + " WHERE rowid = ?";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement_);
            statement_ = nullptr;
        }
    }
    ~LiveRowOf() { sqlite3_finalize(statement_); }
    LiveRowOf(const LiveRowOf&) = delete;
    LiveRowOf& operator=(const LiveRowOf&) = delete;

    bool ready() const { return statement_ != nullptr; }

    // An older version shares something of its live row: a text or blob of four bytes or more,
    // or half its values. A record that shares nothing (and has such a text or blob to share)
    // is another row that had the rowid.
    Relation Of(const CarvedRecord& record) {
        sqlite3_reset(statement_);
        sqlite3_bind_int64(statement_, 1, record.rowid);
        if (sqlite3_step(statement_) != SQLITE_ROW) return Relation::NoLiveRow;
        const int columns = sqlite3_column_count(statement_);
        std::size_t compared = 0;
        std::size_t equal = 0;
        bool long_ = false;
        bool longEqual = false;
        for (std::size_t i = 0; i < record.values.size() && static_cast<int>(i) < columns; ++i) {
            const CarvedValue& value = record.values[i];
            if (static_cast<int>(i) == shape_.rowidAlias ||
                (value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) != 0) {
                continue;
            }
            const bool same = SameValue(value, statement_, static_cast<int>(i), encoding_);
            const StorageClass kind = ClassOf(value.serialType);
            const bool longValue = (kind == StorageClass::Text || kind == StorageClass::Blob) &&
                                   value.bytes.size() >= 4;
            ++compared;
            if (same) ++equal;
            long_ = long_ || longValue;
            longEqual = longEqual || (longValue && same);
        }
        if (compared > 0 && equal == compared) return Relation::Copy;
        if (!long_ || longEqual || equal * 2 >= compared) return Relation::Related;
        return Relation::Unrelated;
    }

private:
    const TableShape& shape_;
    int encoding_;
    sqlite3_stmt* statement_ = nullptr;
};

// A place whose records stand together: a freed page, or the free space of a live page.
using PlaceKey = std::tuple<int, std::int64_t, std::int64_t>;

PlaceKey KeyOf(const KeptRecord& row) {
    const CarvedPlace& place = row.places.front();
    return {place.image, place.frame, place.page};
}

// Whether a record of table `t` stands where an earlier table of its name may have left it: on a
// freed page it was given by fit or the page's evidence, or in the unallocated gap of a page of
// its own b-tree (a page the new table took over keeps the old one's cells there).
bool MayBeEarlier(const KeptRecord& row, int t) {
    if (row.merged || row.target != t || row.places.empty()) return false;
    const RowRegion region = row.places.front().region;
    if (region == RowRegion::Freelist || region == RowRegion::Orphan) {
        return row.attribution == DBSALVAGE_TABLE_BY_FIT ||
               row.attribution == DBSALVAGE_TABLE_BY_PAGE;
    }
    return region == RowRegion::Gap && row.attribution == DBSALVAGE_TABLE_BY_BTREE;
}

// The rowid halfway through a live table's rows, in rowid order.
std::optional<std::int64_t> MiddleRowid(sqlite3* db, const TableShape& shape) {
    const std::string quoted = QuotedIdentifier(shape.name);
    const std::string sql = "SELECT rowid FROM " + quoted + " ORDER BY rowid LIMIT 1 OFFSET " +
                            "(SELECT count(*) FROM " + quoted + ") / 2";
    sqlite3_stmt* statement = nullptr;
    std::optional<std::int64_t> middle;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        middle = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return middle;
}

// The dropped table of live table `t`'s name and columns, made when there is none.
int DroppedNamesake(int t, RunShapes& shapes, TableDescriptions& discovered) {
    const TableShape& live = shapes[t];
    for (std::size_t d = 1; d < shapes.size(); ++d) {
        const TableShape& other = shapes[d];
        if (other.dropped && platform::stricmp(other.name.c_str(), live.name.c_str()) == 0 &&
            other.columns.size() == live.columns.size() && other.rowidAlias == live.rowidAlias) {
            return static_cast<int>(d);
        }
    }
    TableShape shape = live;
    shape.dropped = true;
    shape.rootPage = 0;  // no schema row names it
    std::unique_ptr<TableDescription> description = Describe(shape);
    const int added = shapes.Add(std::move(shape), description.get());
    discovered.push_back(std::move(description));
    return added;
}

}  // namespace

void SettleEarlierNamesakes(Collection& found, const RecordSpill& spill, sqlite3* evidence,
                            int encoding, const std::vector<std::int64_t>& freelist,
                            RunShapes& shapes, TableDescriptions& discovered) {
    const std::set<std::int64_t> position(freelist.begin(), freelist.end());
    const std::size_t live = shapes.size();
    for (std::size_t table = 1; table < live; ++table) {
        const int t = static_cast<int>(table);
        if (shapes[t].dropped) continue;
        std::map<PlaceKey, std::vector<std::size_t>> places;
        for (std::size_t i = 0; i < found.rows.size(); ++i) {
            if (MayBeEarlier(found.rows[i], t)) places[KeyOf(found.rows[i])].push_back(i);
        }
        if (places.empty()) continue;
        LiveRowOf rowOf(evidence, shapes[t], encoding);
        if (!rowOf.ready()) continue;
        // The places whose keyed records with the rowid of a live row are another row, never a
        // copy or a version of one. A table that gives rowids again after its last rows are
        // deleted shows such rows at its tail alone; one made again shows them among its
        // oldest rows too, below its middle rowid.
        std::set<PlaceKey> earlier;
        std::int64_t lowest = INT64_MAX;
        CarvedRecord scratch;
        for (const auto& [key, members] : places) {
            std::size_t unrelated = 0;
            bool ofLiveRows = false;
            for (const std::size_t i : members) {
                const KeptRecord& row = found.rows[i];
                if (row.record.rowidStatus != RowidStatus::Decoded) continue;
                const CarvedRecord* values = ValuesOf(row, spill, scratch);
                if (values == nullptr) continue;
                const Relation relation = rowOf.Of(*values);
                if (relation == Relation::Unrelated) {
                    ++unrelated;
                    lowest = std::min(lowest, row.record.rowid);
                }
                if (relation == Relation::Copy || relation == Relation::Related) ofLiveRows = true;
            }
            if (unrelated > 0 && !ofLiveRows) earlier.insert(key);
        }
        const std::optional<std::int64_t> middle = MiddleRowid(evidence, shapes[t]);
        if (earlier.empty() || !middle || lowest > *middle) continue;
        // The freed pages freed with them: a table's dropping frees its leaves one after another
        // in key order, so each one's keys follow on from another's. (Their places on the
        // freelist do not say as much: each page taken from it since moved the list's last
        // entry into its slot.)
        std::map<PlaceKey, std::pair<std::int64_t, std::int64_t>> keys;
        for (const auto& [key, members] : places) {
            if (std::get<0>(key) != DBSALVAGE_IMAGE_MAIN || position.count(std::get<2>(key)) == 0) {
                continue;
            }
            bool any = false;
            std::int64_t lo = 0;
            std::int64_t hi = 0;
            for (const std::size_t i : members) {
                const KeptHead& record = found.rows[i].record;
                if (record.rowidStatus != RowidStatus::Decoded) continue;
                lo = any ? std::min(lo, record.rowid) : record.rowid;
                hi = any ? std::max(hi, record.rowid) : record.rowid;
                any = true;
            }
            if (any) keys[key] = {lo, hi};
        }
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [key, range] : keys) {
                if (earlier.count(key) != 0) continue;
                for (const auto& [other, otherRange] : keys) {
                    if (earlier.count(other) == 0 || std::get<0>(other) != DBSALVAGE_IMAGE_MAIN) {
                        continue;
                    }
                    if (otherRange.second + 1 == range.first ||
                        range.second + 1 == otherRange.first) {
                        earlier.insert(key);
                        grew = true;
                        break;
                    }
                }
            }
        }
        const int namesake = DroppedNamesake(t, shapes, discovered);
        for (const PlaceKey& key : earlier) {
            for (const std::size_t i : places[key]) {
                KeptRecord& row = found.rows[i];
                row.target = namesake;
                row.attribution = DBSALVAGE_TABLE_BY_PAGE;
            }
        }
    }
}

void SettleForeignGapRows(Collection& found, const RecordSpill& spill, sqlite3* evidence,
                          int encoding, const ValueModels& models, const RunShapes& shapes) {
    const std::size_t tables = shapes.size();
    for (std::size_t table = 1; table < tables; ++table) {
        const int t = static_cast<int>(table);
        if (shapes[t].dropped) continue;
        std::map<PlaceKey, std::vector<std::size_t>> places;
        for (std::size_t i = 0; i < found.rows.size(); ++i) {
            const KeptRecord& row = found.rows[i];
            if (!row.merged && row.target == t && !row.places.empty() &&
                row.places.front().region == RowRegion::Gap &&
                row.attribution == DBSALVAGE_TABLE_BY_BTREE) {
                places[KeyOf(row)].push_back(i);
            }
        }
        if (places.empty()) continue;
        LiveRowOf rowOf(evidence, shapes[t], encoding);
        if (!rowOf.ready()) continue;
        // A table that never gives a rowid twice has no other row of a live rowid; another
        // may, after its last rows were deleted: there, only below its middle rowid.
        const bool unique = models.LastRowidUsed(t).has_value();
        const std::optional<std::int64_t> middle = MiddleRowid(evidence, shapes[t]);
        CarvedRecord scratch;
        for (const auto& [key, members] : places) {
            std::size_t keyed = 0;
            std::size_t unrelated = 0;
            bool ofLiveRows = false;
            std::int64_t lowest = INT64_MAX;
            std::vector<const CarvedRecord*> records;
            std::vector<CarvedRecord> copies;
            copies.reserve(members.size());
            for (const std::size_t i : members) {
                const CarvedRecord* values = ValuesOf(found.rows[i], spill, scratch);
                if (values == nullptr) continue;
                copies.push_back(*values);
                if (found.rows[i].record.rowidStatus != RowidStatus::Decoded) continue;
                ++keyed;
                const Relation relation = rowOf.Of(*values);
                if (relation == Relation::Unrelated) {
                    ++unrelated;
                    lowest = std::min(lowest, found.rows[i].record.rowid);
                }
                if (relation == Relation::Copy || relation == Relation::Related) ofLiveRows = true;
            }
            if (unrelated == 0 || unrelated < std::min<std::size_t>(2, keyed) || ofLiveRows ||
                !(unique || (middle && lowest <= *middle))) {
                continue;
            }
            // The other live tables the page's records fit, whose live rows of those rowids
            // (if any) are theirs or versions of them.
            std::vector<int> others;
            for (std::size_t other = 1; other < tables; ++other) {
                const int u = static_cast<int>(other);
                if (u == t || shapes[u].dropped) continue;
                LiveRowOf ofOther(evidence, shapes[u], encoding);
                if (!ofOther.ready()) continue;
                bool fits = true;
                for (const CarvedRecord& record : copies) {
                    fits = fits && shapes[u].Score(record.serialTypes, true) >= 0;
                }
                for (std::size_t k = 0; fits && k < members.size(); ++k) {
                    const KeptRecord& row = found.rows[members[k]];
                    if (row.record.rowidStatus != RowidStatus::Decoded) continue;
                    const CarvedRecord* values = ValuesOf(row, spill, scratch);
                    fits = values != nullptr && ofOther.Of(*values) != Relation::Unrelated;
                }
                if (fits) others.push_back(u);
            }
            if (others.empty()) continue;
            for (const std::size_t i : members) {
                KeptRecord& row = found.rows[i];
                if (others.size() == 1) {
                    row.target = others.front();
                    row.attribution = DBSALVAGE_TABLE_BY_PAGE;
                } else {
                    row.target = kUnattributed;
                    row.attribution = DBSALVAGE_TABLE_NONE;
                    row.candidates = others;
                }
            }
        }
    }
}
