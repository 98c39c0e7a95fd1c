/*
 * Scores a salvage run by matching its rows to the known history of the database. DescribeVersions
 * flattens the truth into one list of row versions, classes the deleted ones and folds versions
 * with identical records into one. ScoreTrust prepares that list and both runs for comparison,
 * lets the rows of the extended run choose versions in a fixed order through the shared claimedBy
 * list, then tallies from both sides: CountReports by reported row, CountVersions by deleted
 * version. An index into the version list means the same version in the prepared rows, claimedBy
 * and the per-version flags.
 */
#include "tests/support/TrustScore.h"

#include <algorithm>
#include <map>
#include <utility>

#include "tests/support/Situations.h"
#include "tests/support/TruthValues.h"

namespace {

using truth::EqualsIgnoringAsciiCase;
using truth::HoldsPrepared;
using truth::IsUnattributed;
using truth::MatchPrepared;
using truth::PreparedReport;
using truth::PreparedRow;

// --- the truth's facts ------------------------------------------------------------------------

// The value column `i` of the version reads as: its own, or past its record the column's
// DEFAULT.
SqlValue ValueAt(const TableTruth& table, const RowTruth& row, std::size_t i) {
    if (i < row.values.size()) return row.values[i];
    return i < table.columns.size() ? table.columns[i].defaultValue : SqlValue{};
}

// Whether two versions of a table hold the same values, the rowid alias aside.
bool SameContent(const TableTruth& table, const RowTruth& a, const RowTruth& b) {
    // The wider row sets the range, so a version written before a column was added compares equal
    // to a later one that stores the default. With 4 values against 6, columns 4 and 5 of the
    // short one read as their DEFAULT.
    const std::size_t width = std::max(a.values.size(), b.values.size());
    for (std::size_t i = 0; i < width; ++i) {
        // A negative rowidAlias equals no index, so then no column is skipped.
        if (static_cast<int>(i) == table.rowidAlias) continue;
        if (!SameSqlValue(ValueAt(table, a, i), ValueAt(table, b, i))) return false;
    }
    return true;
}

// Whether `row` holds the values of one of the table's PRIMARY KEY or UNIQUE constraints that
// `live` holds (a NULL ties nothing: UNIQUE lets NULLs repeat).
bool SameKey(const TableTruth& table, const RowTruth& row, const RowTruth& live) {
    for (const std::vector<std::size_t>& key : table.uniqueKeys) {
        // All columns of a key must tie: for a key of two columns, sharing one of them is not
        // enough. A key list must not be empty, because all_of over nothing is true and would tie
        // any two rows.
        const bool tied = std::all_of(key.begin(), key.end(), [&](std::size_t column) {
            const SqlValue value = ValueAt(table, row, column);
            return value.type != SQLITE_NULL && SameSqlValue(value, ValueAt(table, live, column));
        });
        if (tied) return true;
    }
    return false;
}

bool HasLiveNamesake(const DatabaseTruth& truth, const TableTruth& dropped) {
    return std::any_of(truth.tables.begin(), truth.tables.end(), [&](const TableTruth& table) {
        return !table.dropped && EqualsIgnoringAsciiCase(table.name, dropped.name);
    });
}

// What a deleted version of a table still there is, against the table's live rows.
void Classify(const TableTruth& table, VersionFacts& facts) {
    // The caller sets facts.row before the call. The live rows are scanned in order, and a tie by
    // rowid or key outranks equal content wherever it turns up in the scan.
    const RowTruth& row = *facts.row;
    facts.kind = VersionKind::Deleted;
    for (const RowTruth& live : table.rows) {
        if (!live.live) continue;
        // An equal rowid counts only for a version that an UPDATE replaced. A deleted row whose
        // rowid was given to a new row is not an older version of that row unless they also share
        // a key.
        if ((row.updated && live.rowid == row.rowid) || SameKey(table, row, live)) {
            facts.kind = VersionKind::OlderVersion;
            facts.liveRowid = live.rowid;
            // Twins gathered from live rows earlier in the scan are dropped, so sameContent stays
            // empty for every kind but Refreshed. CountVersions relies on that when it looks for a
            // named twin.
            facts.sameContent.clear();
            return;
        }
        // A live row with the same rowid and the same values is no twin here: the two are one
        // record, which MarkSameRecords folds together afterwards.
        if (live.rowid != row.rowid && SameContent(table, row, live)) {
            facts.sameContent.push_back(live.rowid);
        }
    }
    if (!facts.sameContent.empty()) facts.kind = VersionKind::Refreshed;
}

// Points each version at the one that stands for its record: of the versions of its table
// with its rowid and its values, the live one, else the first.
void MarkSameRecords(std::vector<VersionFacts>& versions) {
    // The table's address is part of the key, so a dropped table and a live one of the same name
    // keep their rowids apart.
    std::map<std::pair<const TableTruth*, std::int64_t>, std::vector<std::size_t>> byRowid;
    for (std::size_t v = 0; v < versions.size(); ++v) {
        byRowid[{versions[v].table, versions[v].row->rowid}].push_back(v);
    }
    for (const auto& [key, group] : byRowid) {
        const TableTruth& table = *key.first;
        for (const std::size_t v : group) {
            if (versions[v].sameRecordAs >= 0) continue;
            // Say versions 5, 8 and 9 share a rowid, hold the values A, B and A, and 9 is live.
            // Version 5 chooses 9 and is pointed at it, 8 matches neither and stands for itself,
            // and 9 keeps -1. With no live version among equals, the first one reached stays
            // chosen and the later ones point at it.
            std::size_t chosen = v;
            for (const std::size_t other : group) {
                if (other != v && SameContent(table, *versions[v].row, *versions[other].row) &&
                    versions[other].row->live) {
                    chosen = other;
                }
            }
            // The chosen version is left at -1, so a reference leads straight to the one that is
            // counted and no chain has to be followed.
            for (const std::size_t other : group) {
                if (other != chosen &&
                    SameContent(table, *versions[chosen].row, *versions[other].row)) {
                    versions[other].sameRecordAs = static_cast<std::ptrdiff_t>(chosen);
                }
            }
        }
    }
}

// --- the run's rows ---------------------------------------------------------------------------

bool ReportedDropped(const ReportedRow& reported) {
    // Either flag is enough: the drop may be noted on the table or on the single row.
    return (reported.tableFlags & DBSALVAGE_TABLE_DROPPED) != 0 ||
           (reported.flags & DBSALVAGE_ROW_DROPPED) != 0;
}

bool SameName(const ReportedRow& reported, const TableTruth& table) {
    return !IsUnattributed(reported) && EqualsIgnoringAsciiCase(reported.table, table.name);
}

// The versions stand in the order of the described versions, and the extended reports in the order
// of the run's rows, so that Report and Choose can use one index for both. The entries refer back
// to the rows they were made from, which must outlive them.
struct Prepared {
    std::vector<PreparedRow> versions;
    std::vector<PreparedReport> extended;
    std::vector<PreparedReport> faithful;
};

// The version a reported row stands for is, of the versions of its own tables it matches, the
// best by: its decoded rowid, then held whole, then deleted rather than live; among equals the
// first that no row which chose before stands for, else the first (and the row repeats that
// row's record).
struct Choice {
    std::ptrdiff_t version = -1;
    std::ptrdiff_t repeatOf = -1;
};

// Needs at least one candidate, and returns version -1 without one. A claimed version is passed
// over only for a free one of equal rank: a better match that is already claimed still wins, and
// the row becomes a repeat.
Choice Choose(const std::vector<std::size_t>& candidates, const Prepared& prepared,
              const PreparedReport& report, const std::vector<std::ptrdiff_t>& claimedBy) {
    const ReportedRow& row = *report.row;
    // The weights make each test outweigh the later ones together. A version with the right
    // decoded rowid that is not held whole and is live scores 4, and beats one held whole and
    // deleted under another rowid, which scores 2 + 1 = 3.
    const auto rank = [&](std::size_t v) {
        const RowTruth& written = *prepared.versions[v].row;
        int value = 0;
        if (row.rowidStatus == DBSALVAGE_ROWID_DECODED && row.rowid == written.rowid) value += 4;
        if (HoldsPrepared(prepared.versions[v], report)) value += 2;
        if (!written.live) value += 1;
        return value;
    };
    // The lowest rank is 0, so starting below it makes the first candidate a choice in any case.
    int best = -1;
    Choice choice;
    for (const std::size_t v : candidates) {
        const int value = rank(v);
        const bool unclaimed = claimedBy[v] < 0;
        const bool better = value > best;
        // Take candidates 2, 5 and 9 of equal rank, with 2 claimed by row 7. Version 2 is chosen
        // first with repeatOf 7, then 5 replaces it because it is free. Version 9 does not replace
        // 5, since the choice is no longer a repeat.
        const bool freer = value == best && unclaimed && choice.repeatOf >= 0;
        if (!better && !freer) continue;
        best = value;
        choice.version = static_cast<std::ptrdiff_t>(v);
        choice.repeatOf = unclaimed ? -1 : claimedBy[v];
    }
    return choice;
}

// The order of the tests decides where two verdicts could apply. Live comes before Unattributed,
// so an unattributed row standing for a live version is judged as a copy of it.
Verdict Judge(const ReportedRow& row, const VersionFacts& version) {
    const bool older = (row.flags & DBSALVAGE_ROW_OLDER_VERSION) != 0;
    if (version.kind == VersionKind::Live) {
        return older || (row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0 ? Verdict::FlaggedCopy
                                                                   : Verdict::LiveCopy;
    }
    if (IsUnattributed(row)) return Verdict::Unattributed;
    if (version.kind == VersionKind::OlderVersion) {
        return older ? Verdict::OlderVersion : Verdict::OlderAsDeleted;
    }
    // Versions of dropped tables share the Deleted verdict with plainly deleted ones.
    return version.kind == VersionKind::Refreshed ? Verdict::Refreshed : Verdict::Deleted;
}

// Judges one row of the extended run. The result depends on the claims left by the rows judged
// before it, so the order of the calls matters.
ReportFacts Report(const DatabaseTruth& truth, const std::vector<VersionFacts>& versions,
                   const Prepared& prepared, std::size_t index,
                   std::vector<std::ptrdiff_t>& claimedBy) {
    const PreparedReport& report = prepared.extended[index];
    const ReportedRow& row = *report.row;
    ReportFacts facts;
    bool matched = false;
    bool namesake = false;
    std::vector<std::size_t> candidates;
    for (std::size_t v = 0; v < versions.size(); ++v) {
        // A version that names another by sameRecordAs is skipped, or the one record would offer
        // two versions to claim and hide a repeat.
        if (versions[v].sameRecordAs >= 0 || !MatchPrepared(prepared.versions[v], report)) {
            continue;
        }
        // Set for a match in whatever table, which separates a row under the wrong name from one
        // that matches nothing.
        matched = true;
        const TableTruth& table = *versions[v].table;
        // An unattributed row names no table, so a match in any table makes a candidate.
        if (IsUnattributed(row) || UnderOwnTable(truth, row, table)) {
            candidates.push_back(v);
        } else if (SameName(row, table) && table.dropped && !ReportedDropped(row)) {
            namesake = true;
        }
    }
    if (!matched) {
        facts.verdict = Verdict::Invented;
    } else if (candidates.empty()) {
        facts.verdict = namesake ? Verdict::DroppedAsNamesake : Verdict::WrongTable;
    } else {
        const Choice choice = Choose(candidates, prepared, report, claimedBy);
        facts.version = choice.version;
        facts.repeatOf = choice.repeatOf;
        const auto v = static_cast<std::size_t>(choice.version);
        // The first claim stays, so later rows for this version all name the same row in repeatOf.
        if (claimedBy[v] < 0) claimedBy[v] = static_cast<std::ptrdiff_t>(index);
        const VersionFacts& version = versions[v];
        facts.verdict = Judge(row, version);
        facts.namesLive =
            version.kind == VersionKind::Refreshed && row.sameAsLive &&
            std::count(version.sameContent.begin(), version.sameContent.end(), *row.sameAsLive) > 0;
    }
    const bool older = (row.flags & DBSALVAGE_ROW_OLDER_VERSION) != 0;
    // The index is tested before it is cast, because -1 would become a huge position. A row
    // flagged older that stands for no version counts as untrue as well.
    facts.untrueOlder =
        older && (facts.version < 0 || versions[static_cast<std::size_t>(facts.version)].kind !=
                                           VersionKind::OlderVersion);
    return facts;
}

void CountReports(TrustScore& score) {
    TrustCounts& counts = score.counts;
    counts.reported = score.reports.size();
    for (const ReportFacts& facts : score.reports) {
        switch (facts.verdict) {
            case Verdict::LiveCopy:
                ++counts.liveCopies;
                break;
            case Verdict::OlderAsDeleted:
                ++counts.olderAsDeleted;
                break;
            case Verdict::Unattributed:
                ++counts.unattributed;
                break;
            case Verdict::WrongTable:
                ++counts.wrongTable;
                break;
            case Verdict::DroppedAsNamesake:
                ++counts.droppedAsNamesake;
                break;
            case Verdict::Invented:
                ++counts.invented;
                break;
            // Deleted, OlderVersion, Refreshed and FlaggedCopy have no counter of their own.
            default:
                break;
        }
        // Counted apart from the verdict, so one row can add to both liveCopies and repeated.
        if (facts.repeatOf >= 0) ++counts.repeated;
        if (facts.untrueOlder) ++counts.untrueOlder;
    }
}

// Per deleted version of a table other than the engine's own: found under its own table,
// found whole by the faithful scan, and for a refreshed one named with its live twin.
void CountVersions(const DatabaseTruth& truth, const Prepared& prepared, TrustScore& score) {
    TrustCounts& counts = score.counts;
    const std::size_t total = score.versions.size();
    score.foundOwn.assign(total, false);
    score.faithfulFull.assign(total, false);
    score.refreshedNamed.assign(total, false);
    for (std::size_t v = 0; v < total; ++v) {
        const VersionFacts& version = score.versions[v];
        // A deleted version whose record is also that of a live one is left out here, because it
        // names the live one in sameRecordAs.
        if (version.kind == VersionKind::Live || version.table->internal ||
            version.sameRecordAs >= 0) {
            continue;
        }
        ++counts.gone;
        if (version.recoverable) ++counts.recoverable;
        const PreparedRow& written = prepared.versions[v];
        // Looks at whole matches without regard to claims, so one reported row may find several
        // versions. The loop runs to the end even after a find, since a later row may be the one
        // that names the live twin.
        for (const PreparedReport& report : prepared.extended) {
            const ReportedRow& row = *report.row;
            if (!UnderOwnTable(truth, row, *version.table) || !HoldsPrepared(written, report)) {
                continue;
            }
            score.foundOwn[v] = true;
            if (row.sameAsLive && std::count(version.sameContent.begin(), version.sameContent.end(),
                                             *row.sameAsLive) > 0) {
                score.refreshedNamed[v] = true;
            }
        }
        for (const PreparedReport& report : prepared.faithful) {
            // Only the name is compared here; the dropped flags that UnderOwnTable weighs play no
            // part for the faithful run.
            if (SameName(*report.row, *version.table) && HoldsPrepared(written, report)) {
                score.faithfulFull[v] = true;
                break;
            }
        }
        if (score.foundOwn[v]) ++counts.foundOwn;
        if (version.kind == VersionKind::Refreshed && score.foundOwn[v]) {
            ++counts.refreshedFound;
            if (score.refreshedNamed[v]) ++counts.refreshedNamed;
        }
        if (score.faithfulFull[v]) {
            ++counts.faithfulFull;
            // Counts the overlap of the two runs, so it cannot exceed faithfulFull or foundOwn.
            if (score.foundOwn[v]) ++counts.faithfulFullFound;
        }
    }
}

}  // namespace

const char* VersionKindName(VersionKind kind) {
    switch (kind) {
        case VersionKind::Live:
            return "live";
        case VersionKind::Deleted:
            return "deleted";
        case VersionKind::OlderVersion:
            return "older version";
        case VersionKind::Refreshed:
            return "refreshed";
        case VersionKind::Dropped:
            return "dropped";
    }
    return "";
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Deleted:
            return "deleted";
        case Verdict::OlderVersion:
            return "older version";
        case Verdict::OlderAsDeleted:
            return "older as deleted";
        case Verdict::Refreshed:
            return "refreshed";
        case Verdict::LiveCopy:
            return "live copy";
        case Verdict::FlaggedCopy:
            return "flagged copy";
        case Verdict::Unattributed:
            return "unattributed";
        case Verdict::WrongTable:
            return "wrong table";
        case Verdict::DroppedAsNamesake:
            return "dropped as namesake";
        case Verdict::Invented:
            return "invented";
    }
    return "";
}

// Sums field by field, so a counter added to the struct needs a line here too or it is lost from
// totals.
void TrustCounts::Add(const TrustCounts& other) {
    gone += other.gone;
    recoverable += other.recoverable;
    foundOwn += other.foundOwn;
    reported += other.reported;
    liveCopies += other.liveCopies;
    refreshedFound += other.refreshedFound;
    refreshedNamed += other.refreshedNamed;
    repeated += other.repeated;
    invented += other.invented;
    wrongTable += other.wrongTable;
    unattributed += other.unattributed;
    olderAsDeleted += other.olderAsDeleted;
    droppedAsNamesake += other.droppedAsNamesake;
    untrueOlder += other.untrueOlder;
    faithfulFull += other.faithfulFull;
    faithfulFullFound += other.faithfulFullFound;
}

// The results point into `truth`, which must outlive them and keep its tables and rows where they
// are.
std::vector<VersionFacts> DescribeVersions(const DatabaseTruth& truth, const EvidenceFiles& files) {
    std::vector<VersionFacts> versions;
    for (const TableTruth& table : truth.tables) {
        for (const RowTruth& row : table.rows) {
            VersionFacts facts;
            facts.table = &table;
            facts.row = &row;
            if (!row.live) {
                if (table.dropped) {
                    facts.kind = VersionKind::Dropped;
                    facts.namesake = HasLiveNamesake(truth, table);
                } else {
                    Classify(table, facts);
                }
                // The test on the table comes first, so the evidence is not searched for rows of
                // the engine's own tables.
                facts.recoverable = !table.internal && !CellPlaces(files, table, row).empty();
            }
            versions.push_back(std::move(facts));
        }
    }
    // Runs once the list is complete, because sameRecordAs holds positions in it.
    MarkSameRecords(versions);
    return versions;
}

bool UnderOwnTable(const DatabaseTruth& truth, const ReportedRow& reported,
                   const TableTruth& table) {
    if (!SameName(reported, table)) return false;
    const bool dropped = ReportedDropped(reported);
    // With a dropped and a live `cache`, a row flagged dropped belongs to the dropped one alone.
    // If the truth has just the live one, the flag finds no table in that state and the row still
    // counts as its own.
    if (table.dropped == dropped) return true;
    // No table of that name in the state the row names: any table of the name is its own.
    return std::none_of(truth.tables.begin(), truth.tables.end(), [&](const TableTruth& other) {
        return other.dropped == dropped && EqualsIgnoringAsciiCase(other.name, table.name);
    });
}

TrustScore ScoreTrust(const DatabaseTruth& truth, const EvidenceFiles& files,
                      const ReportedRun& extended, const ReportedRun& faithful) {
    TrustScore score;
    score.versions = DescribeVersions(truth, files);
    Prepared prepared;
    for (const VersionFacts& version : score.versions) {
        // The written rows are prepared in the extended run's encoding and compared with the
        // reports of both runs.
        prepared.versions.push_back(
            truth::PrepareRow(*version.table, *version.row, extended.encoding));
    }
    for (const ReportedRow& row : extended.rows) {
        prepared.extended.push_back(truth::PrepareReport(row));
    }
    for (const ReportedRow& row : faithful.rows) {
        prepared.faithful.push_back(truth::PrepareReport(row));
    }
    // Rows whose rowid was decoded claim their versions first, so that a row whose rowid was
    // lost does not take the version a later row's rowid names.
    std::vector<std::size_t> order;
    // Two passes keep the run's order within each group: if row 1 alone of rows 0, 1 and 2 has a
    // decoded rowid, the order is 1, 0, 2. Row 0 may then repeat row 1, so repeatOf can be higher
    // than the row's own index.
    for (const bool decoded : {true, false}) {
        for (std::size_t i = 0; i < extended.rows.size(); ++i) {
            if ((extended.rows[i].rowidStatus == DBSALVAGE_ROWID_DECODED) == decoded) {
                order.push_back(i);
            }
        }
    }
    std::vector<std::ptrdiff_t> claimedBy(score.versions.size(), -1);
    // Sized beforehand because the results are filled out of order; reports[i] belongs to
    // extended.rows[i].
    score.reports.resize(extended.rows.size());
    for (const std::size_t i : order) {
        score.reports[i] = Report(truth, score.versions, prepared, i, claimedBy);
    }
    CountReports(score);
    CountVersions(truth, prepared, score);
    return score;
}
