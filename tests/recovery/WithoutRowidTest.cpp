// The rows of WITHOUT ROWID tables, which stand in index b-trees, against what the engine wrote:
// the deleted rows whose records still stand are found, in table order and without a rowid,
// and no live row is reported.
#include <gtest/gtest.h>

#include "tests/support/KeyedSituations.h"
#include "tests/support/TempDir.h"

namespace {

TEST(WithoutRowid, FindsTheDeletedRowsWhoseRecordsStandAndNoLiveOne) {
    for (const KeyedSituation& situation : KeyedSituations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const KeyedTruth truth = situation.build(dir.path());
        ASSERT_FALSE(truth.deleted.empty());
        StreamOptions options;
        options.extended = true;
        const StreamRun run = RunStream(truth.path, options);
        ASSERT_TRUE(run.ran()) << run.message;
        const KeyedScore score = ScoreKeyed(truth, run);
        EXPECT_GE(score.foundSurviving * 100, score.survive * 95)
            << score.foundSurviving << " of the " << score.survive
            << " deleted rows whose records stand found";
        EXPECT_EQ(score.liveReported, 0u);
        EXPECT_EQ(score.invented, 0u);
        for (const std::string& wrong : score.wrong) ADD_FAILURE() << wrong;
        EXPECT_EQ(score.withRowid, 0u) << "a row of a WITHOUT ROWID table claims a rowid";
    }
}

// The faithful scan, the host's, still leaves WITHOUT ROWID tables out unless named, and the
// extended recovery delivers their rows under the table, keyed by its primary key.
TEST(WithoutRowid, TheExtendedRecoveryReadsThemByDefaultAndTheFaithfulScanDoesNot) {
    TempDir dir;
    const KeyedTruth truth = KeyedSituations().front().build(dir.path());
    const StreamRun faithful = RunStream(truth.path);
    ASSERT_TRUE(faithful.ran()) << faithful.message;
    for (const StreamRow& row : faithful.rows) EXPECT_NE(row.table, truth.table);

    StreamOptions options;
    options.extended = true;
    const StreamRun extended = RunStream(truth.path, options);
    ASSERT_TRUE(extended.ran()) << extended.message;
    std::size_t rows = 0;
    for (const StreamRow& row : extended.rows) {
        if (row.table != truth.table) continue;
        ++rows;
        EXPECT_NE(row.tableFlags & DBSALVAGE_TABLE_WITHOUT_ROWID, 0u);
        EXPECT_EQ(row.rowid, 0);
        EXPECT_EQ(row.values.size(), 3u);
        EXPECT_NE(row.flags & DBSALVAGE_ROW_CHECKED, 0u) << Describe(row);
    }
    EXPECT_GT(rows, truth.deleted.size() / 2);
}

}  // namespace
