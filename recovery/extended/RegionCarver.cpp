#include "recovery/extended/RegionCarver.h"

#include <algorithm>

#include "recovery/Certainty.h"

namespace {

// A reading of a freed cell with the record header whole, that needs no table.
constexpr int kNoTable = -2;

}  // namespace

void RegionCarver::Carve(const PageRegion& region) {
    for (std::int64_t p = region.lo; p + 4 <= region.hi;) {
        std::optional<FoundRecord> chosen = ReadAt(region, p);
        if (!chosen) {
            ++p;
            continue;
        }
        CutWhereOverwritten(region, chosen->record);
        // A record left out, or kept with its values in doubt, does not hide what may begin
        // inside it.
        const std::int64_t end = chosen->record.end;
        p = keeper_.Keep(std::move(*chosen), region.kind) ? std::max(p + 1, end) : p + 1;
    }
}

std::optional<FoundRecord> RegionCarver::ReadAt(const PageRegion& region, std::int64_t at) const {
    if (std::optional<CarvedRecord> cell = cells_.IntactCell(region.page, at, region.hi)) {
        FoundRecord found;
        if (attribution_.Give(*cell, region.owner, region.ownerAttribution, false, found)) {
            found.record = std::move(*cell);
            return found;
        }
    }
    // An interior page's free space holds what it kept as a leaf, before the tree grew under
    // it: whole cells, never freed ones.
    if (region.kind == RowRegion::Interior || !cells_.LooksFreed(region.page, at, region.hi)) {
        return std::nullopt;
    }
    return BestFreedReading(region, at);
}

std::optional<FoundRecord> RegionCarver::BestFreedReading(const PageRegion& region,
                                                          std::int64_t at) const {
    // Every reading of a freed cell: with the record header whole, then as a row of the table
    // the page belongs to, then of every table it may fit. A reading that fills its freeblock
    // exactly, or one of the page's own table, goes first; of readings that rank the same, the
    // first.
    const int owner = region.owner;
    std::vector<int> readAs{kNoTable};
    if (owner >= 0) readAs.push_back(owner);
    for (const int t : attribution_.targets()) {
        if (t != owner) readAs.push_back(t);
    }
    std::optional<FoundRecord> best;
    int bestRank = -1;
    for (const int t : readAs) {
        const TableShape* shape = t == kNoTable ? nullptr : &attribution_.shapes()[t];
        for (CarvedRecord& record : cells_.FreedCell(region.page, at, region.hi, shape)) {
            // A reading that does not fill its freeblock (it may have merged with the next one)
            // must fit its columns as they are used; one that spills to overflow pages must
            // fill it exactly.
            if (!record.exactBlock && (record.partial || !record.overflowPages.empty())) {
                continue;
            }
            FoundRecord found;
            const bool holds =
                t == kNoTable
                    ? attribution_.Give(record, owner, region.ownerAttribution, false, found)
                    : AsRowOf(region, at, t, record, found);
            if (!holds) continue;
            const int rank = (attribution_.FitsAsARule(record, found.target) ? 16 : 0) +
                             (record.endsAtCell ? 8 : 0) + (found.target == owner ? 4 : 0) +
                             (t == kNoTable ? 2 : 0);
            if (rank <= bestRank) continue;
            bestRank = rank;
            found.record = std::move(record);
            best = std::move(found);
        }
    }
    return best;
}

bool RegionCarver::AsRowOf(const PageRegion& region, std::int64_t at, int t,
                           const CarvedRecord& record, FoundRecord& found) const {
    const TableShape& shape = attribution_.shapes()[t];
    // A rebuilt reading rests on its values: one lone value in a wide table is more often stray
    // bytes than a row.
    const std::ptrdiff_t values = ValuesNotNull(record);
    if (values <
        std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(shape.columns.size()) - 1)) {
        return false;
    }
    const bool own = t == region.owner;
    // Rebuilt as the table's row, a cell that ends where another begins may hold what its
    // columns can hold, where the page is the table's by its own b-tree or the cell is one of
    // the page's own freeblocks; elsewhere (a stale header in a freed page) only what they hold
    // as a rule.
    const bool current = region.ownerAttribution == DBSALVAGE_TABLE_BY_BTREE ||
                         (region.freeblocks != nullptr && region.freeblocks->count(at) != 0);
    const bool strict = !own || !record.endsAtCell || !current;
    const int score = shape.Score(record.serialTypes, false, strict);
    if (score < 0 || (!own && (score < kMinFitScore || !record.endsAtCell || values < 2))) {
        return false;
    }
    found.target = t;
    found.attribution = own ? region.ownerAttribution : DBSALVAGE_TABLE_BY_FIT;
    return true;
}

bool RegionCarver::SurelyACell(const CarvedRecord& inner, const TableShape& owner) const {
    // A later cell is believed only when it is surely one: it fits the page's table by the
    // classes its columns hold, has several values, holds well-formed text free of control
    // characters and ends where its block does or another cell begins. Text of the earlier
    // record can look like anything.
    if ((ValueFactsOf(inner, encoding_) & (kValueControlCharacters | kValueMalformedText)) != 0) {
        return false;
    }
    return ValuesNotNull(inner) >= 2 && owner.Score(inner.serialTypes, false, true) >= 0;
}

// Stale cells in a gap or on a freed page overlap when space was reused: a later cell, live at
// the time and freed since, was written over the tail of an earlier one. Where a cell of its own
// begins inside a record, the record's bytes from there are the later cell's: the values there
// are cut (partial) or lost, never read as the earlier row's. Only a cell of the page's table is
// believed, so a page of no known table cuts nothing.
void RegionCarver::CutWhereOverwritten(const PageRegion& region, CarvedRecord& record) const {
    if (region.owner < 0) return;
    const unsigned char* page = region.page;
    const std::int64_t hi = region.hi;
    const TableShape& owner = attribution_.shapes()[region.owner];
    const std::int64_t localEnd = std::min(record.end, hi);
    std::int64_t cut = -1;
    for (std::int64_t q = record.valuesStart; q + 4 <= localEnd && cut < 0; ++q) {
        if (cells_.LooksFreed(page, q, hi)) {
            // A freed cell read with its record header whole, then as a row of the page's table.
            for (const TableShape* shape : {static_cast<const TableShape*>(nullptr), &owner}) {
                if (cut >= 0) break;
                for (const CarvedRecord& inner : cells_.FreedCell(page, q, hi, shape)) {
                    if (inner.endsAtCell && SurelyACell(inner, owner)) cut = q;
                }
            }
        }
        if (cut < 0) {
            const std::optional<CarvedRecord> inner = cells_.IntactCell(page, q, hi);
            if (inner && SurelyACell(*inner, owner)) cut = q;
        }
    }
    if (cut < 0 || !record.overflowPages.empty()) return;
    CutValuesAt(record, cut);
}
