#include "recovery/extended/WithoutRowid.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "format/FreelistTrunk.h"
#include "recovery/Certainty.h"
#include "recovery/Connection.h"
#include "recovery/extended/Merge.h"

namespace {

// A value whose bytes are all there, so that it can be compared.
bool Whole(const CarvedValue& value) {
    return (value.flags & (DBSALVAGE_VALUE_LOST | DBSALVAGE_VALUE_PARTIAL)) == 0;
}

// Binds a carved value to parameter `at` as the engine would read it from the record: integers
// big-endian two's complement, a real as a big-endian double, text in the database's encoding.
void BindCarved(sqlite3_stmt* statement, int at, const CarvedValue& value, int encoding) {
    const std::uint64_t type = value.serialType;
    switch (ClassOf(type)) {
        case StorageClass::Integer:
        case StorageClass::Real: {
            std::uint64_t bits = 0;
            for (const char c : value.bytes) bits = bits << 8 | static_cast<unsigned char>(c);
            const std::size_t width = value.bytes.size() * 8;
            if (type == 7) {
                double real = 0;
                std::memcpy(&real, &bits, sizeof real);
                sqlite3_bind_double(statement, at, real);
                return;
            }
            if (width > 0 && width < 64 && (bits >> (width - 1)) != 0) bits |= ~0ull << width;
            const std::int64_t number =
                type == 8 ? 0 : (type == 9 ? 1 : static_cast<std::int64_t>(bits));
            sqlite3_bind_int64(statement, at, number);
            return;
        }
        case StorageClass::Text: {
            const unsigned char textEncoding = encoding == 2   ? SQLITE_UTF16LE
                                               : encoding == 3 ? SQLITE_UTF16BE
                                                               : SQLITE_UTF8;
            sqlite3_bind_text64(statement, at, value.bytes.data(), value.bytes.size(),
                                SQLITE_TRANSIENT, textEncoding);
            return;
        }
        case StorageClass::Blob:
            sqlite3_bind_blob64(statement, at, value.bytes.data(), value.bytes.size(),
                                SQLITE_TRANSIENT);
            return;
        case StorageClass::Null:
        case StorageClass::Invalid:
            sqlite3_bind_null(statement, at);
            return;
    }
}

}  // namespace

WithoutRowidSearch::WithoutRowidSearch(const ExtendedRun& run, const Images& images,
                                       const PageMap& map, const CellCarver& cells,
                                       const RunShapes& shapes, sqlite3* evidence,
                                       RunControl& control, RecordSpill& spill)
    : run_(run),
      images_(images),
      map_(map),
      cells_(cells),
      evidence_(evidence),
      control_(control),
      spill_(spill),
      treeOf_(shapes.size(), 0) {
    for (std::size_t t = 1; t < shapes.size(); ++t) {
        const TableShape& table = shapes[t];
        // A dropped table's rows are the table search's; a dropped index's entries, and a
        // dropped WITHOUT ROWID table's rows, are read here, from the freed pages of its old
        // tree.
        if (table.dropped && table.indexOf.empty() && !table.withoutRowid) continue;
        Tree tree;
        tree.target = static_cast<int>(t);
        tree.dropped = table.dropped;
        if (!table.indexOf.empty()) {
            // An index's entries are delivered as their records hold them.
            const TableDescription* d = shapes.description(t);
            tree.index = true;
            tree.record = table;
            tree.from = table.indexOf;
            for (std::size_t u = 1; u < shapes.size(); ++u) {
                // A dropped index is of the dropped table its schema row named.
                if (shapes[u].dropped == table.dropped && shapes[u].indexOf.empty() &&
                    (!table.dropped || shapes[u].rootPage > 0) && shapes[u].name == table.indexOf) {
                    tree.fromTarget = static_cast<int>(u);
                }
            }
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                const bool naming =
                    d != nullptr && i < d->columns.size() && d->columns[i].primary_key > 0;
                tree.tableAt.push_back(i);
                tree.columns.push_back(table.columns[i].name);
                tree.key.push_back(naming);
                if (naming) tree.naming.push_back(i);
                if (naming && table.columns[i].name == "rowid") tree.rowidAt = static_cast<int>(i);
            }
            if (tree.naming.empty()) continue;
        } else {
            if (!table.withoutRowid || table.keyColumns.empty()) continue;
            tree.record.name = table.name;
            tree.from = table.name;
            tree.keyCount = table.keyColumns.size();
            tree.tableAt = table.keyColumns;
            for (std::size_t i = 0; i < table.columns.size(); ++i) {
                if (std::find(table.keyColumns.begin(), table.keyColumns.end(), i) ==
                    table.keyColumns.end()) {
                    tree.tableAt.push_back(i);
                }
            }
            for (const std::size_t at : tree.tableAt) {
                tree.record.columns.push_back(table.columns[at]);
            }
            for (std::size_t i = 0; i < tree.keyCount; ++i) tree.naming.push_back(i);
            tree.columns.resize(table.columns.size());
            tree.key.resize(table.columns.size());
            for (std::size_t i = 0; i < tree.tableAt.size(); ++i) {
                tree.columns[tree.tableAt[i]] = table.columns[tree.tableAt[i]].name;
                tree.key[tree.tableAt[i]] = i < tree.keyCount;
            }
        }
        trees_.push_back(std::move(tree));
        treeOf_[t] = trees_.size();
        if (table.dropped) TieOldTree(table.rootPage, trees_.size());
    }
}

void WithoutRowidSearch::TieOldTree(std::int64_t root, std::size_t tree) {
    // The freed pages of a dropped index's old tree, from the root page its schema row names
    // down through the child numbers of its interior pages: each still an index page by its
    // own header, and no other dropped index's.
    std::vector<std::int64_t> pending{root};
    std::vector<unsigned char> bytes;
    while (!pending.empty()) {
        const std::int64_t pageNo = pending.back();
        pending.pop_back();
        if (pageNo <= 1 || !map_.IsFree(pageNo) || map_.Role(pageNo) == PageRole::FreelistTrunk ||
            oldTreeOf_.count(pageNo) != 0 || !images_.live().Read(pageNo, bytes)) {
            continue;
        }
        const BtreePage page(bytes.data(), bytes.size(), 0);
        if (!page.isIndex()) continue;
        oldTreeOf_[pageNo] = tree;
        if (!page.isInterior()) continue;
        pending.push_back(page.rightChild());
        for (std::size_t i = 0; i < page.cellPointerCount(); ++i) {
            if (const std::optional<std::uint32_t> child = LeftChild(page, page.CellPointer(i))) {
                pending.push_back(*child);
            }
        }
    }
}

bool WithoutRowidSearch::IsRowOf(const CarvedRecord& record, const Tree& tree, bool strict) const {
    // A row written before an ALTER TABLE ADD COLUMN holds fewer values, its key, never NULL in
    // such a table, always first; an index entry holds every indexed value and what names its
    // row. What names the row is of the class its column holds as a rule (a text key is a text,
    // a rowid a positive integer).
    if (tree.record.Score(record.serialTypes, !tree.index, strict) < 0) return false;
    for (const std::size_t i : tree.naming) {
        if (i >= record.values.size() || record.serialTypes[i] == 0 || !Whole(record.values[i]) ||
            FitOf(ClassOf(record.serialTypes[i]), tree.record.columns[i].affinity) !=
                Fit::Typical) {
            return false;
        }
    }
    if (tree.rowidAt < 0) return true;
    const CarvedValue& rowid = record.values[static_cast<std::size_t>(tree.rowidAt)];
    return rowid.serialType == 9 ||
           (rowid.serialType >= 1 && rowid.serialType <= 6 && !rowid.bytes.empty() &&
            (static_cast<unsigned char>(rowid.bytes[0]) & 0x80) == 0 &&
            rowid.bytes.find_first_not_of('\0') != std::string::npos);
}

bool WithoutRowidSearch::EndsInZeroedSpace(const BtreePage& page, const CarvedRecord& record,
                                           RowRegion kind) const {
    // The engine zeroes space it no longer uses: a record in a gap whose last value is a number
    // ending in a zero byte, with zeros after it, may have lost its last bytes to them (a rowid
    // 140652 read as 140544), and is not believed.
    if (kind != RowRegion::Gap || record.values.empty() || record.end < 1 ||
        record.end >= static_cast<std::int64_t>(page.size())) {
        return false;
    }
    const std::uint64_t type = record.serialTypes.back();
    const unsigned char* bytes = page.bytes().data();
    const auto end = static_cast<std::size_t>(record.end);
    return type >= 1 && type <= 7 && bytes[end - 1] == 0 && bytes[end] == 0;
}

bool WithoutRowidSearch::KeyReadsAsWritten(const CarvedRecord& record, const Tree& tree) const {
    // Stray bytes in free space read as a record now and then; the key a program wrote is a
    // well-formed text without control characters (or a number, or a blob). An index entry is
    // short, and every text of it is held to that.
    for (std::size_t i = 0; i < record.values.size(); ++i) {
        if (!tree.index && i >= tree.keyCount) break;
        const CarvedValue& value = record.values[i];
        if (ClassOf(value.serialType) != StorageClass::Text) continue;
        const std::uint32_t facts =
            FactsOfValue(static_cast<std::int64_t>(value.serialType),
                         reinterpret_cast<const unsigned char*>(value.bytes.data()),
                         value.bytes.size(), value.flags, run_.info->text_encoding);
        if ((facts & (kValueControlCharacters | kValueMalformedText)) != 0) return false;
    }
    return true;
}

bool WithoutRowidSearch::Keep(CarvedRecord record, const Tree& tree, int attribution,
                              RowRegion kind, ImageKeeper& keeper) const {
    if (tree.index && tree.rowidAt >= 0) {
        // The entry names its row by rowid.
        const CarvedValue& rowid = record.values[static_cast<std::size_t>(tree.rowidAt)];
        std::uint64_t bits = 0;
        for (const char c : rowid.bytes) bits = bits << 8 | static_cast<unsigned char>(c);
        const std::size_t width = rowid.bytes.size() * 8;
        if (width > 0 && width < 64 && (bits >> (width - 1)) != 0) bits |= ~0ull << width;
        record.rowid = rowid.serialType >= 8 ? static_cast<std::int64_t>(rowid.serialType) - 8
                                             : static_cast<std::int64_t>(bits);
        record.rowidStatus = RowidStatus::Decoded;
    }
    // The record in table order: the key columns go back to their places.
    const std::size_t count = record.values.size();
    std::vector<std::uint64_t> types(count);
    std::vector<CarvedValue> values(count);
    std::vector<std::size_t> place(count);
    for (std::size_t i = 0; i < count; ++i) place[i] = tree.tableAt[i];
    // A shorter record lacks the columns added last, which are the table's last: its values
    // fill the first `count` table positions.
    std::vector<std::size_t> order = place;
    std::sort(order.begin(), order.end());
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(
            std::lower_bound(order.begin(), order.end(), place[i]) - order.begin());
        types[at] = record.serialTypes[i];
        values[at] = std::move(record.values[i]);
        if (record.rebuiltField == static_cast<int>(i)) record.rebuiltField = static_cast<int>(at);
    }
    record.serialTypes = std::move(types);
    record.values = std::move(values);
    FoundRecord found;
    found.target = tree.target;
    found.attribution = attribution;
    found.record = std::move(record);
    return keeper.Keep(std::move(found), kind);
}

bool WithoutRowidSearch::CellAt(const BtreePage& page, std::int64_t at, const Tree& tree) const {
    // A whole cell, of a leaf or an interior page, or a freed one: its freeblock header over its
    // first bytes, a leaf cell's payload length and record after them (on an interior page, the
    // header took the child number only).
    const unsigned char* bytes = page.bytes().data();
    const auto size = static_cast<std::int64_t>(page.size());
    for (const bool interior : {false, true}) {
        if (interior && !page.isInterior()) continue;
        const std::optional<CarvedRecord> cell = cells_.IntactIndexCell(bytes, at, size, interior);
        if (cell && IsRowOf(*cell, tree, true)) return true;
    }
    if (!page.isInterior() || !cells_.LooksFreed(bytes, at, size)) return false;
    const std::optional<CarvedRecord> freed = cells_.IntactIndexCell(bytes, at + 4, size, false);
    return freed && IsRowOf(*freed, tree, true);
}

bool WithoutRowidSearch::EndsAtCell(const BtreePage& page, std::int64_t at,
                                    const Tree& tree) const {
    const unsigned char* bytes = page.bytes().data();
    const auto size = static_cast<std::int64_t>(page.size());
    const std::optional<std::uint16_t> blockSize =
        page.bytes().U16(static_cast<std::size_t>(at) + 2);
    if (!blockSize) return false;
    const std::int64_t end = at + *blockSize;
    if (end == static_cast<std::int64_t>(page.contentStart()) || end == size) return true;
    const std::optional<CarvedRecord> next = cells_.IntactIndexCell(bytes, end, size, false);
    return (next && IsRowOf(*next, tree, true)) || cells_.LooksFreed(bytes, end, size);
}

std::int64_t WithoutRowidSearch::LaterCell(const BtreePage& page, std::int64_t from,
                                           std::int64_t to, bool anyFreed, const Tree& tree) const {
    // A later cell is believed only when it surely is one: a whole row of the table by the
    // classes its columns hold, or a freed one read so. Its own tail may run past the region
    // (later cells again were written over it), not past the page. With `anyFreed`, any bytes
    // that read as a freeblock header count: the one a freed cell that merged with this one
    // left behind.
    const unsigned char* bytes = page.bytes().data();
    const auto size = static_cast<std::int64_t>(page.size());
    // A freeblock header may begin in the record's last bytes and run past it, unless a cell of
    // the table begins right after the record (the bytes at its end are then that cell's, and
    // the record's last bytes are its own, zeros of a number, say); such a header must name a
    // block that ends where a cell or the page's content begins.
    const bool followed = CellAt(page, to, tree);
    for (std::int64_t q = from; q < to; ++q) {
        for (const bool interior : {false, true}) {
            if (interior && !page.isInterior()) continue;
            const std::optional<CarvedRecord> inner =
                cells_.IntactIndexCell(bytes, q, size, interior);
            // A later cell written over the record's tail and the head of the cell that follows
            // it would have left no cell there.
            if (inner && IsRowOf(*inner, tree, true) && (!followed || inner->end <= to)) return q;
        }
        if (page.isInterior() || !(q + 4 <= to || (!followed && EndsAtCell(page, q, tree)))) {
            continue;
        }
        // A freeblock of 4 bytes (the smallest) holds no cell, but was one's.
        const std::optional<Freeblock> block =
            Freeblock::At(page.bytes(), static_cast<std::size_t>(q));
        if (anyFreed && block && block->size >= 4 && q + block->size <= size &&
            (block->next == 0 || (block->next > q && block->next < size))) {
            return q;
        }
        if (cells_.LooksFreed(bytes, q, size)) {
            const std::optional<CarvedRecord> inner =
                cells_.FreedIndexCell(bytes, q, size, tree.record);
            if (inner && IsRowOf(*inner, tree, true)) return q;
        }
    }
    return -1;
}

void WithoutRowidSearch::Carve(const BtreePage& page, std::int64_t lo, std::int64_t hi,
                               RowRegion kind, bool freed, const Tree& tree, int attribution,
                               ImageKeeper& keeper) const {
    const unsigned char* bytes = page.bytes().data();
    const bool interior = page.isInterior();
    for (std::int64_t p = lo; p + 3 <= hi;) {
        // A stale interior cell begins with its child number; a freed one lost only that, to
        // the freeblock header, and reads as a leaf cell 4 bytes on.
        std::optional<CarvedRecord> record;
        if (interior) record = cells_.IntactIndexCell(bytes, p, hi, true);
        if (!record || !IsRowOf(*record, tree, false)) {
            record = cells_.IntactIndexCell(bytes, p, hi, false);
        }
        if ((!record || !IsRowOf(*record, tree, false)) && freed && !interior &&
            cells_.LooksFreed(bytes, p, hi)) {
            record = cells_.FreedIndexCell(bytes, p, hi, tree.record);
        }
        if (record && IsRowOf(*record, tree, record->header != HeaderStatus::Intact)) {
            // Space reused: a later cell written over the record's tail. Its bytes from there
            // are the later cell's: a record read whole is cut there (and left out when its key
            // is), one whose size was rebuilt from its freeblock is no reading at all.
            const bool rebuilt = record->header != HeaderStatus::Intact;
            const std::int64_t cut =
                LaterCell(page, record->valuesStart, std::min(record->end, hi), true, tree);
            if (cut >= 0 && rebuilt) {
                record.reset();
            } else if (cut >= 0 && record->overflowPages.empty()) {
                CutValuesAt(*record, cut);
            }
        }
        if (!record || !IsRowOf(*record, tree, record->header != HeaderStatus::Intact) ||
            !KeyReadsAsWritten(*record, tree) || EndsInZeroedSpace(page, *record, kind)) {
            ++p;
            continue;
        }
        const std::int64_t end = record->end;
        p = Keep(std::move(*record), tree, attribution, kind, keeper) ? std::max(p + 1, end)
                                                                      : p + 1;
    }
}

void WithoutRowidSearch::FreeSpace(const BtreePage& page, const Tree& tree, int attribution,
                                   ImageKeeper& keeper) const {
    const auto size = static_cast<std::int64_t>(page.size());
    const bool interior = page.isInterior();
    for (const Freeblock& block : page.Freeblocks(page.headerOffset() + 1)) {
        const auto at = static_cast<std::int64_t>(block.offset);
        Carve(page, at, std::min<std::int64_t>(at + block.size, size),
              interior ? RowRegion::Interior : RowRegion::Freeblock, true, tree, attribution,
              keeper);
    }
    if (page.gapStart() < page.gapEnd()) {
        Carve(page, page.gapStart(), std::min<std::int64_t>(page.gapEnd(), size),
              interior ? RowRegion::Interior : RowRegion::Gap, false, tree, attribution, keeper);
    }
}

std::vector<CarvedRecord> WithoutRowidSearch::PointedCells(const BtreePage& page) const {
    std::vector<CarvedRecord> pointed;
    const auto size = static_cast<std::int64_t>(page.size());
    const std::int64_t start = page.cellPointersEnd();
    for (std::size_t i = 0; page.isIndex() && i < page.cellPointerCount(); ++i) {
        const std::int64_t cell = page.CellPointer(i);
        if (cell < start || cell >= size) continue;
        if (std::optional<CarvedRecord> record =
                cells_.IntactIndexCell(page.bytes().data(), cell, size, page.isInterior())) {
            pointed.push_back(std::move(*record));
        }
    }
    return pointed;
}

const WithoutRowidSearch::Tree* WithoutRowidSearch::OwnerByCells(
    const std::vector<CarvedRecord>& cells) const {
    // Each cell votes for the table it is surely a row of; a freed page of an index holds
    // records of the same form as a table's rows, and votes for none.
    std::vector<std::size_t> votes(trees_.size(), 0);
    for (const CarvedRecord& record : cells) {
        if (const Tree* tree = SurelyOf(record))
            ++votes[static_cast<std::size_t>(tree - trees_.data())];
    }
    for (std::size_t k = 0; k < trees_.size(); ++k) {
        if (votes[k] * 2 > cells.size()) return &trees_[k];
    }
    return nullptr;
}

const WithoutRowidSearch::Tree* WithoutRowidSearch::SurelyOf(const CarvedRecord& record) const {
    // A record whose page tells no b-tree is one table's row (or one index's entry) when it fits
    // that one alone, by the classes its columns hold: a freed page of an index holds records of
    // the same form as a table's rows.
    // The live tables and indexes first, as if there were no other; a dropped index only
    // where none of them has the record, and it alone of the dropped ones does.
    for (const bool dropped : {false, true}) {
        const Tree* fit = nullptr;
        bool alone = true;
        for (const Tree& tree : trees_) {
            if (tree.dropped != dropped || !IsRowOf(record, tree, true)) continue;
            alone = alone && fit == nullptr;
            fit = &tree;
        }
        if (!alone) return nullptr;
        if (fit != nullptr) return KeyReadsAsWritten(record, *fit) ? fit : nullptr;
    }
    return nullptr;
}

void WithoutRowidSearch::Unowned(const BtreePage& page, std::int64_t lo, std::int64_t hi,
                                 ImageKeeper& keeper) const {
    const unsigned char* bytes = page.bytes().data();
    for (std::int64_t p = lo; p + 3 <= hi;) {
        std::optional<CarvedRecord> record = cells_.IntactIndexCell(bytes, p, hi, false);
        const Tree* tree = record ? SurelyOf(*record) : nullptr;
        if (tree == nullptr ||
            LaterCell(page, record->valuesStart, std::min(record->end, hi), true, *tree) >= 0) {
            ++p;
            continue;
        }
        const std::int64_t end = record->end;
        p = Keep(std::move(*record), *tree, DBSALVAGE_TABLE_BY_FIT, RowRegion::Freelist, keeper)
                ? std::max(p + 1, end)
                : p + 1;
    }
}

void WithoutRowidSearch::SearchImage(std::size_t index, const std::vector<unsigned char>& bytes,
                                     ImageKeeper& keeper) const {
    Search(index, &bytes, keeper);
}

void WithoutRowidSearch::Search(std::size_t index, const std::vector<unsigned char>* read,
                                ImageKeeper& keeper) const {
    const ImageRef& image = images_[index];
    const std::int64_t pageNo = image.page;
    const PageRole role = map_.Role(pageNo);
    const int owner = map_.Owner(pageNo);
    const bool treePage = (role == PageRole::IndexLeaf || role == PageRole::IndexInterior) &&
                          owner > 0 && static_cast<std::size_t>(owner) < treeOf_.size() &&
                          treeOf_[static_cast<std::size_t>(owner)] != 0;
    const bool freed = map_.IsFree(pageNo) || pageNo > map_.pageCount();
    // A page of another live b-tree, as the live view has it, holds none of these rows.
    const bool live = image.image == DBSALVAGE_IMAGE_MAIN && run_.livePath == run_.path;
    if (!treePage && !freed && live) return;
    std::vector<unsigned char> own;
    if (read == nullptr && !images_.Read(image, own)) return;
    const std::vector<unsigned char>& bytes = read != nullptr ? *read : own;
    const bool liveImage = live || images_.IsLive(image, bytes);
    if (!treePage && !freed && liveImage) return;
    const BtreePage page(bytes.data(), bytes.size(), BtreePage::HeaderOffsetOf(pageNo));
    if (liveImage && role == PageRole::FreelistTrunk && run_.freelist) {
        // A trunk's next-trunk number, leaf count and leaf numbers overwrote the page's first
        // bytes, its b-tree header among them; what follows them is old content.
        const std::int64_t start = static_cast<std::int64_t>(FreelistTrunk::kLeavesAt) +
                                   4 * std::int64_t{map_.TrunkLeafCount(pageNo)};
        Unowned(page, start, static_cast<std::int64_t>(bytes.size()), keeper);
        return;
    }
    if (!page.isIndex()) return;  // an overflow page, a table page
    if (treePage) {
        const Tree& tree = trees_[treeOf_[static_cast<std::size_t>(owner)] - 1];
        if (!liveImage) {
            // An older image of the page: its cells are rows as they stood then.
            for (CarvedRecord& record : PointedCells(page)) {
                if (IsRowOf(record, tree, false)) {
                    Keep(std::move(record), tree, DBSALVAGE_TABLE_BY_BTREE, RowRegion::Cell,
                         keeper);
                }
            }
        }
        FreeSpace(page, tree, DBSALVAGE_TABLE_BY_BTREE, keeper);
        return;
    }
    if (!run_.freelist && freed) return;
    // A freed index page, or an image of one that is now another b-tree's: the table its cells
    // are rows of, if any, is the one it belonged to.
    std::vector<CarvedRecord> pointed = PointedCells(page);
    // A freed page of a dropped index's old tree, as the live view has it, is that index's.
    const auto old = liveImage && freed ? oldTreeOf_.find(pageNo) : oldTreeOf_.end();
    const Tree* tree = old != oldTreeOf_.end() ? &trees_[old->second - 1] : OwnerByCells(pointed);
    if (tree == nullptr) return;
    const int attribution =
        old != oldTreeOf_.end() ? DBSALVAGE_TABLE_BY_ROOT_PAGE : DBSALVAGE_TABLE_BY_FIT;
    const RowRegion kind = !freed                        ? RowRegion::Cell
                           : role == PageRole::Unreached ? RowRegion::Orphan
                                                         : RowRegion::Freelist;
    for (CarvedRecord& record : pointed) {
        if (IsRowOf(record, *tree, true)) Keep(std::move(record), *tree, attribution, kind, keeper);
    }
    FreeSpace(page, *tree, attribution, keeper);
}

void WithoutRowidSearch::Check(Collection& found) const {
    if (!run_.liveRowsTrusted) return;
    const int encoding = run_.info->text_encoding;
    for (const Tree& tree : trees_) {
        // A dropped index's entries have no live rows: the table they named is gone (a live
        // table of its name is another one).
        if (tree.dropped) continue;
        // Parameters 1 to n: the row's values in table order; n + 1 to 2n: 1 where the value
        // cannot be compared (cut, lost, or a column the record is too short to hold). The live
        // row of the key, if any, answers whether its other values are the same.
        const std::size_t n = tree.columns.size();
        std::string same;
        std::string where;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string value = "?" + std::to_string(i + 1);
            const bool rowid = tree.index && static_cast<int>(i) == tree.rowidAt;
            if (tree.key[i]) {
                where += (where.empty() ? "" : " AND ") +
                         (rowid ? std::string("rowid") : QuotedIdentifier(tree.columns[i])) +
                         " = " + value;
            } else if (!tree.columns[i].empty()) {
                same += (same.empty() ? "" : " AND ") + std::string("(?") +
                        std::to_string(n + i + 1) + " OR " + QuotedIdentifier(tree.columns[i]) +
                        " IS " + value + " COLLATE BINARY)";
            }
        }
        const std::string sql = "SELECT " + (same.empty() ? std::string("1") : same) + " FROM " +
                                QuotedIdentifier(tree.from) + " WHERE " + where;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(evidence_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(statement);
            continue;  // not compared: the rows stay unchecked
        }
        CarvedRecord scratch;
        for (KeptRecord& row : found.rows) {
            if (row.merged || row.target != tree.target) continue;
            const CarvedRecord* values = ValuesOf(row, spill_, scratch);
            if (values == nullptr) continue;
            sqlite3_reset(statement);
            sqlite3_clear_bindings(statement);
            for (std::size_t i = 0; i < n; ++i) {
                const bool held = i < values->values.size() && Whole(values->values[i]);
                if (held)
                    BindCarved(statement, static_cast<int>(i + 1), values->values[i], encoding);
                sqlite3_bind_int(statement, static_cast<int>(n + i + 1), held ? 0 : 1);
            }
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW && tree.rowidAt >= 0) row.liveRowid = row.record.rowid;
            if (rc == SQLITE_ROW) {
                row.flags |= sqlite3_column_int(statement, 0) != 0
                                 ? std::uint32_t{DBSALVAGE_ROW_LIVE_COPY}
                                 : std::uint32_t{DBSALVAGE_ROW_OLDER_VERSION};
            }
            if (rc == SQLITE_ROW || rc == SQLITE_DONE)
                row.flags |= std::uint32_t{DBSALVAGE_ROW_CHECKED};
        }
        sqlite3_finalize(statement);
    }
}

void WithoutRowidSearch::LinkEntries(Collection& entries, Collection& rows) const {
    // The deleted rows delivered, by table and rowid.
    std::map<std::pair<int, std::int64_t>, KeptRecord*> delivered;
    for (KeptRecord& row : rows.rows) {
        if (!row.merged && row.target > 0 && (row.flags & DBSALVAGE_ROW_LIVE_COPY) == 0 &&
            row.record.rowidStatus == RowidStatus::Decoded) {
            delivered.emplace(std::make_pair(row.target, row.record.rowid), &row);
        }
    }
    for (KeptRecord& entry : entries.rows) {
        if (entry.merged || (entry.flags & DBSALVAGE_ROW_LIVE_COPY) != 0) continue;
        const std::size_t t = static_cast<std::size_t>(entry.target);
        if (t >= treeOf_.size() || treeOf_[t] == 0) continue;
        const Tree& tree = trees_[treeOf_[t] - 1];
        if (!tree.index || tree.rowidAt < 0 || tree.fromTarget < 0) continue;
        const auto row = delivered.find(std::make_pair(tree.fromTarget, entry.record.rowid));
        if (row == delivered.end()) continue;
        entry.flags |= std::uint32_t{DBSALVAGE_ROW_ENTRY_OF_ROW};
        row->second->flags |= std::uint32_t{DBSALVAGE_ROW_INDEXED};
    }
}

void WithoutRowidSearch::Run(Collection& into, Collection* searched) {
    if (trees_.empty()) return;
    Collection found;
    if (searched != nullptr) {
        found.Append(*searched);
    } else {
        ImageKeeper keeper(found, &spill_, run_.info->text_encoding);
        for (std::size_t i = 0; i < images_.size() && !control_.Stopped(); ++i) {
            keeper.At(i, images_[i]);
            Search(i, nullptr, keeper);
        }
    }
    found.byKey = {};
    Check(found);
    MergeCopies(found, spill_);
    LinkEntries(found, into);
    into.Append(found);
}
