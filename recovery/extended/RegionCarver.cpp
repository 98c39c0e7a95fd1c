#include "recovery/extended/RegionCarver.h"

#include <algorithm>
#include <array>
#include <utility>

#include "recovery/Certainty.h"
#include "recovery/extended/ValuePlausibility.h"

namespace {

// A reading of a freed cell with the record header whole, that needs no table.
constexpr int kNoTable = -2;

// Whether serial types a freed cell is read with can make it a row of `table` where the page is
// not known to be that table's (AsRowOf): values of the classes its columns hold as a rule,
// scoring kMinFitScore or more, at least two of them not NULL.
bool MayBeAnotherTablesRow(const TableShape& table, const std::vector<std::uint64_t>& types) {
    return std::count_if(types.begin(), types.end(),
                         [](std::uint64_t type) { return type != 0; }) >= 2 &&
           table.Score(types, false, true) >= kMinFitScore;
}
// The other readings of a freed cell that go with the one chosen, at most.
constexpr std::size_t kMostReadings = 3;
// What a share of a reading's values is counted in.
constexpr int kShareScale = 1000;

// A reading of a freed cell that holds, and what ranks it against the others at its offset, the
// most telling first: its values are of the classes its columns hold as a rule; few of them (by
// their share) are unlike the values of its table's live rows; it ends where its block does or
// a cell begins; it is a row of the page's own table; it needed no table to be read; it fills
// its freeblock; it read every serial type rather than rebuilt one; it ends near a cell (a stale
// freeblock header, a fragment); many of its values are like the live ones. Of readings that
// rank the same, the first.
struct Candidate {
    FoundRecord found;
    std::array<int, 9> rank;
    int unlike = 0;
    bool judged = false;  // by the live values: only where it must rank against others

    // Notes how its values stand to the live values of its table.
    void Judge(const ValuePlausibility& model) {
        if (judged) return;
        judged = true;
        const ReadingLikeness likeness = JudgeReading(model, found.target, found.record);
        // Unlike values count by their share, so that a reading of fewer values is not
        // preferred for having fewer to be unlike.
        const int values = std::max<int>(1, static_cast<int>(found.record.values.size()));
        unlike = likeness.unlike;
        rank[1] = -likeness.unlike * kShareScale / values;
        rank[8] = likeness.like;
    }
};

bool SameValues(const std::vector<CarvedValue>& a, const std::vector<CarvedValue>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const CarvedValue& x, const CarvedValue& y) {
            return x.serialType == y.serialType && x.hasBytes == y.hasBytes && x.bytes == y.bytes;
        });
}

}  // namespace

void RegionCarver::Carve(const PageRegion& region) {
    for (std::int64_t p = region.lo; p + 4 <= region.hi;) {
        std::optional<FoundRecord> chosen = ReadAt(region, p);
        if (!chosen) {
            ++p;
            continue;
        }
        CutWhereOverwritten(region, chosen->record);
        chosen->doubts |= region.doubts;
        const bool inOwnChain =
            region.freeblocks != nullptr && region.freeblocks->count(chosen->record.cellStart) != 0;
        attribution_.Settle(chosen->record, *chosen, region.verdict, inOwnChain);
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
    // The freeblock header and the serial types are read once for every table tried.
    if (region.kind == RowRegion::Interior ||
        !cells_.StartFreedCell(region.page, at, region.hi, start_)) {
        return std::nullopt;
    }
    return BestFreedReading(region, at);
}

std::optional<FoundRecord> RegionCarver::BestFreedReading(const PageRegion& region,
                                                          std::int64_t at) const {
    // Every reading of a freed cell: with the record header whole, then as a row of the table
    // the page belongs to, then of every table it may fit.
    const int owner = region.owner;
    std::vector<int>& readAs = readAs_;
    readAs.assign(1, kNoTable);
    if (owner >= 0) readAs.push_back(owner);
    for (const int t : attribution_.targets()) {
        if (t != owner) readAs.push_back(t);
    }
    std::vector<Candidate> candidates;
    // A row written before columns were added to its table holds fewer values: on a page of
    // the table it is read as such too. Elsewhere its fewer values would fit too many tables.
    std::vector<std::pair<int, const TableShape*>>& readings = readings_;
    readings.clear();
    for (const int t : readAs) {
        readings.emplace_back(t, t == kNoTable ? nullptr : &attribution_.shapes()[t]);
        if (t == kNoTable || t != owner) continue;
        for (const TableShape& narrower : attribution_.shapes().Narrower(t)) {
            readings.emplace_back(t, &narrower);
        }
    }
    for (const auto& [t, shape] : readings) {
        // The serial types of the first column's live values give its lost type more sizes to
        // be tried with; the rowid alias has none.
        const FirstTypes firstTypes =
            shape != nullptr && shape->rowidAlias != 0
                ? FirstTypes([this, t = t] { return model_.UsualTypes(t, 0); })
                : FirstTypes();
        // Another table's reading that AsRowOf would refuse by its serial types alone is not
        // read on.
        const TypesTest test = t != owner ? &MayBeAnotherTablesRow : nullptr;
        for (CarvedRecord& record : cells_.FreedCell(start_, shape, firstTypes, test)) {
            // A reading that does not fill its freeblock (it may have merged with the next one)
            // must fit its columns as they are used; one that spills to overflow pages must
            // fill it exactly.
            if (!record.exactBlock && (record.partial || !record.overflowPages.empty())) {
                continue;
            }
            // Read with fewer values than its table has, it must end where a cell does (or,
            // by looser evidence, near one: a stale freeblock header, a fragment).
            const bool narrower = shape != nullptr && shape != &attribution_.shapes()[t];
            if (narrower && !record.endsAtCell && !record.endsNearCell) continue;
            FoundRecord found;
            const bool holds =
                t == kNoTable
                    ? attribution_.Give(record, owner, region.ownerAttribution, false, found)
                    : AsRowOf(region, at, t, record, found);
            if (!holds) continue;
            Candidate candidate;
            candidate.rank = {attribution_.FitsAsARule(record, found.target) ? 1 : 0,
                              0,
                              record.endsAtCell ? 1 : 0,
                              found.target == owner ? 1 : 0,
                              t == kNoTable ? 1 : 0,
                              record.exactBlock ? 1 : 0,
                              record.rebuiltField < 0 ? 1 : 0,
                              record.endsNearCell ? 1 : 0,
                              0};
            // A size only the live values gave (no block or cell boundary bears it out) holds
            // only a reading they make plausible throughout.
            const bool sizedByModel =
                !record.exactBlock && !record.endsAtCell && !record.endsNearCell;
            found.record = std::move(record);
            candidate.found = std::move(found);
            if (sizedByModel) {
                candidate.Judge(model_);
                if (candidate.unlike > 0) continue;
            }
            candidates.push_back(std::move(candidate));
        }
    }
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() > 1) {
        for (Candidate& candidate : candidates) candidate.Judge(model_);
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (candidates[best].rank < candidates[i].rank) best = i;
    }
    // The other readings of the cell as a row of the same table, as plausible as the chosen
    // one by how few of their values are unlike the live ones and, when the chosen one ends
    // where its block does or a cell begins, ending so too; most plausible first.
    Candidate& chosen = candidates[best];
    const bool chosenEnds = chosen.found.record.endsAtCell;
    std::vector<const Candidate*> others;
    for (const Candidate& other : candidates) {
        if (&other == &chosen || other.found.target != chosen.found.target ||
            other.found.record.values.size() != chosen.found.record.values.size() ||
            other.unlike > chosen.unlike || (chosenEnds && !other.found.record.endsAtCell) ||
            SameValues(other.found.record.values, chosen.found.record.values)) {
            continue;
        }
        others.push_back(&other);
    }
    std::stable_sort(others.begin(), others.end(),
                     [](const Candidate* a, const Candidate* b) { return b->rank < a->rank; });
    CarvedRecord& record = chosen.found.record;
    for (const Candidate* other : others) {
        if (record.readings.size() == kMostReadings) break;
        const std::vector<CarvedValue>& values = other->found.record.values;
        if (std::none_of(
                record.readings.begin(), record.readings.end(),
                [&](const std::vector<CarvedValue>& r) { return SameValues(r, values); })) {
            record.readings.push_back(values);
        }
    }
    // The bytes do not tell which reading is the row when another ranks the same, or when the
    // one chosen is unlike what its table holds; nor when the value whose serial type was
    // rebuilt is unlike its column's.
    const bool rebuiltUnlike =
        record.rebuiltField >= 0 &&
        model_.Judge(chosen.found.target, static_cast<std::size_t>(record.rebuiltField),
                     record.values[static_cast<std::size_t>(record.rebuiltField)]) ==
            Likeness::Unlike;
    record.ambiguousReading =
        rebuiltUnlike ||
        (!others.empty() && (others.front()->rank == chosen.rank || chosen.unlike > 0));
    return std::move(chosen.found);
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
    const int score = shape.Score(record.serialTypes, own, strict);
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
        if (cells_.StartFreedCell(page, q, hi, start_)) {
            // A freed cell read with its record header whole, then as a row of the page's table.
            for (const TableShape* shape : {static_cast<const TableShape*>(nullptr), &owner}) {
                if (cut >= 0) break;
                for (const CarvedRecord& inner : cells_.FreedCell(start_, shape)) {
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
