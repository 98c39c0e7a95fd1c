// Deleted index entries against what the engine wrote: every index (the automatic one behind a
// UNIQUE constraint, a composite, a partial and an expression index) gives back the entries of
// deleted rows whose records still stand, with their rowids, also where the row's own cell was
// written over; no entry of a live row is reported.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/KeyedSituations.h"
#include "tests/support/TempDir.h"

namespace {

TEST(IndexEntries, FindsTheDeletedEntriesWhoseRecordsStandAndNoLiveOne) {
    for (const IndexedSituation& situation : IndexedSituations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const IndexedTruth truth = situation.build(dir.path());
        const StreamRun run = ExtendedRun(truth.path);
        ASSERT_TRUE(run.ran()) << run.message;
        const IndexScore score = ScoreIndexed(truth, run);
        ASSERT_GT(score.survive, 0u);
        EXPECT_GE(score.foundSurviving * 100, score.survive * 95)
            << score.foundSurviving << " of the " << score.survive
            << " deleted entries whose records stand found";
        EXPECT_EQ(score.liveReported, 0u);
        EXPECT_EQ(score.invented, 0u);
        for (const std::string& wrong : score.wrong) ADD_FAILURE() << wrong;
    }
}

// An index's rows are delivered under the index, which names its table, with the rowid both as
// the last value and as the row's rowid; an entry and the table's row of its rowid, both
// recovered, say so of each other. With a table named, its indexes come along.
TEST(IndexEntries, AreDeliveredUnderTheIndexWithTheRowidOfTheirRow) {
    TempDir dir;
    const IndexedTruth truth = IndexedSituations().front().build(dir.path());
    StreamOptions options;
    options.extended = true;
    const StreamRun run = RunStream(truth.path, options);
    ASSERT_TRUE(run.ran()) << run.message;
    // The deleted table rows by rowid, and whether an entry of each was found.
    std::map<std::int64_t, bool> rows;
    for (const StreamRow& row : run.rows) {
        if (row.table == truth.table && row.rowidStatus == DBSALVAGE_ROWID_DECODED) {
            rows[row.rowid] = (row.flags & DBSALVAGE_ROW_INDEXED) != 0;
        }
    }
    std::set<std::int64_t> linked;
    std::size_t entries = 0;
    for (const StreamRow& row : run.rows) {
        if ((row.tableFlags & DBSALVAGE_TABLE_INDEX) == 0) continue;
        ++entries;
        const bool ofRow = (row.flags & DBSALVAGE_ROW_ENTRY_OF_ROW) != 0;
        EXPECT_EQ(ofRow, rows.count(row.rowid) != 0) << Describe(row);
        if (ofRow) linked.insert(row.rowid);
        EXPECT_EQ(row.rowidStatus, DBSALVAGE_ROWID_DECODED) << Describe(row);
        ASSERT_FALSE(row.values.empty());
        EXPECT_NE(row.flags & DBSALVAGE_ROW_CHECKED, 0u) << Describe(row);
    }
    EXPECT_GT(entries, 0u);
    for (const auto& [rowid, indexed] : rows) EXPECT_EQ(indexed, linked.count(rowid) != 0) << rowid;

    options.tables = {"message"};
    const StreamRun named = RunStream(truth.path, options);
    ASSERT_TRUE(named.ran()) << named.message;
    std::size_t namedEntries = 0;
    for (const StreamRow& row : named.rows) {
        if ((row.tableFlags & DBSALVAGE_TABLE_INDEX) != 0) ++namedEntries;
    }
    EXPECT_EQ(namedEntries, entries);
}

// A dropped table's indexes (the automatic one of its UNIQUE column among them) come back from
// their freed pages under their own names, as dropped indexes, their entries tied to the
// table's recovered rows; nothing of the live table beside it, of the same form, is reported:
// neither its rows nor its indexes' entries.
TEST(IndexEntries, OfADroppedTableComeBackUnderTheirIndexesAndNoLiveOne) {
    TempDir dir;
    const IndexedTruth truth = IndexedSituations().back().build(dir.path());
    ASSERT_TRUE(truth.liveRows.empty());
    const StreamRun run = ExtendedRun(truth.path);
    ASSERT_TRUE(run.ran()) << run.message;
    std::map<std::string, std::size_t> entries;
    for (const IndexTruth& index : truth.indexes) entries[index.index] = 0;
    std::size_t linked = 0;
    for (const StreamRow& row : run.rows) {
        if ((row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0) continue;
        const auto index = entries.find(row.table);
        if (index != entries.end()) {
            ++index->second;
            EXPECT_EQ(row.tableFlags & (DBSALVAGE_TABLE_INDEX | DBSALVAGE_TABLE_DROPPED),
                      std::uint32_t{DBSALVAGE_TABLE_INDEX | DBSALVAGE_TABLE_DROPPED})
                << Describe(row);
            if ((row.flags & DBSALVAGE_ROW_ENTRY_OF_ROW) != 0) ++linked;
        }
        EXPECT_NE(row.table.rfind("contact", 0), 0u) << "live: " << Describe(row);
        EXPECT_NE(row.table, "sqlite_autoindex_contact_1") << "live: " << Describe(row);
    }
    for (const auto& [index, count] : entries) EXPECT_GT(count, 0u) << index;
    EXPECT_GT(linked, 0u);
}

}  // namespace
