// The rows of WITHOUT ROWID tables, which stand in index b-trees, against what the engine wrote:
// the deleted rows whose records still stand are found, in table order and without a rowid,
// and no live row is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "tests/support/DbBuilder.h"
#include "tests/support/KeyedSituations.h"
#include "tests/support/TempDir.h"

namespace {

TEST(WithoutRowid, FindsTheDeletedRowsWhoseRecordsStandAndNoLiveOne) {
    for (const KeyedSituation& situation : KeyedSituations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const KeyedTruth truth = situation.build(dir.path());
        ASSERT_FALSE(truth.deleted.empty());
        const StreamRun run = ExtendedRun(truth.path);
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

// The rows of WITHOUT ROWID tables and the index entries are searched for in the image search's
// own reading of each image, on its threads, in blocks of images joined in image order: every
// thread count gives the rows one thread gives, in the same order, flags and places included.
TEST(WithoutRowid, EveryThreadCountGivesTheRowsOfOneThreadInTheirOrder) {
    auto rowsOf = [](const StreamRun& run) {
        std::vector<std::string> rows;
        for (const StreamRow& row : run.rows) {
            std::string text = Describe(row) + " flags " + std::to_string(row.flags) +
                               " certainty " + std::to_string(row.certainty);
            for (const dbsalvage_place& place : row.places) {
                text += " @" + std::to_string(place.page) + ":" + std::to_string(place.offset);
            }
            rows.push_back(text);
        }
        return rows;
    };
    for (const KeyedSituation& situation : KeyedSituations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const KeyedTruth truth = situation.build(dir.path());
        StreamOptions options;
        options.extended = true;
        const StreamRun one = RunStream(truth.path, options);
        ASSERT_TRUE(one.ran()) << one.message;
        ASSERT_FALSE(one.rows.empty());
        for (const int threads : {2, 4, 15}) {
            options.threads = threads;
            const StreamRun several = RunStream(truth.path, options);
            ASSERT_TRUE(several.ran()) << several.message;
            EXPECT_EQ(rowsOf(several), rowsOf(one)) << threads << " threads";
        }
    }
}

// A dropped WITHOUT ROWID table's rows come back from the freed pages of its old tree, named by
// its deleted schema row, as the rows of a dropped WITHOUT ROWID table; the live table of the
// same shape beside it, holding the same rows, is given none of them.
TEST(WithoutRowid, RowsOfADroppedTableComeBackUnderItAndNoneUnderItsLiveTwin) {
    const auto situation = std::find_if(
        KeyedSituations().begin(), KeyedSituations().end(),
        [](const KeyedSituation& s) { return s.name.find("dropped") != std::string::npos; });
    ASSERT_NE(situation, KeyedSituations().end());
    TempDir dir;
    const KeyedTruth truth = situation->build(dir.path());
    const StreamRun run = ExtendedRun(truth.path);
    ASSERT_TRUE(run.ran()) << run.message;
    std::size_t rows = 0;
    for (const StreamRow& row : run.rows) {
        if ((row.flags & DBSALVAGE_ROW_LIVE_COPY) != 0) continue;
        EXPECT_NE(row.table, "live_" + truth.table) << "live: " << Describe(row);
        if (row.table != truth.table) continue;
        ++rows;
        EXPECT_EQ(row.tableFlags & (DBSALVAGE_TABLE_DROPPED | DBSALVAGE_TABLE_WITHOUT_ROWID),
                  std::uint32_t{DBSALVAGE_TABLE_DROPPED | DBSALVAGE_TABLE_WITHOUT_ROWID})
            << Describe(row);
    }
    EXPECT_GE(rows * 100, truth.deleted.size() * 95);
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

// Rows written before an ALTER TABLE ADD COLUMN hold fewer values, and a UTF-16 database keeps
// its keys in UTF-16: both are found, with the values their records hold, and checked against
// the live rows.
TEST(WithoutRowid, FindsRowsWrittenBeforeAColumnWasAddedInEveryTextEncoding) {
    for (const char* encoding : {"UTF-8", "UTF-16le", "UTF-16be"}) {
        SCOPED_TRACE(encoding);
        TempDir dir;
        const std::string path = dir.File("kv.db");
        {
            DbBuilder db(path);
            db.Exec(std::string("PRAGMA encoding = '") + encoding + "'");
            db.Exec("CREATE TABLE kv (k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID");
            db.Exec("BEGIN");
            for (int i = 0; i < 400; ++i) {
                db.Exec("INSERT INTO kv VALUES ('key" + std::to_string(1000 + i) + "', '" +
                        std::string(static_cast<std::size_t>(20 + i % 90), 'v') + "')");
            }
            db.Exec("COMMIT");
            db.Exec("ALTER TABLE kv ADD COLUMN extra INTEGER DEFAULT 5");
            db.Exec("INSERT INTO kv VALUES ('key2000', 'new', 7)");
            db.Exec("DELETE FROM kv WHERE k BETWEEN 'key1100' AND 'key1299' OR k = 'key2000'");
        }
        StreamOptions options;
        options.extended = true;
        const StreamRun run = RunStream(path, options);
        ASSERT_TRUE(run.ran()) << run.message;
        const bool wide = std::string(encoding) != "UTF-8";
        auto text = [&](const std::string& ascii) {
            std::string bytes;
            for (const char c : ascii) {
                if (std::string(encoding) == "UTF-16be") bytes.push_back('\0');
                bytes.push_back(c);
                if (std::string(encoding) == "UTF-16le") bytes.push_back('\0');
            }
            return wide ? bytes : ascii;
        };
        std::map<std::string, std::string> written;  // the deleted rows' keys and values
        for (int i = 100; i < 300; ++i) {
            written[text("key" + std::to_string(1000 + i))] =
                text(std::string(static_cast<std::size_t>(20 + i % 90), 'v'));
        }
        std::set<std::string> found;
        for (const StreamRow& row : run.rows) {
            if (row.table != "kv") continue;
            ASSERT_FALSE(row.values.empty());
            const std::string key = row.values[0].bytes.value_or("");
            EXPECT_NE(row.flags & DBSALVAGE_ROW_CHECKED, 0u) << Describe(row);
            if (key == text("key2000")) {
                EXPECT_EQ(row.values.size(), 3u);
                continue;
            }
            const auto at = written.find(key);
            ASSERT_NE(at, written.end()) << Describe(row);
            ASSERT_EQ(row.values.size(), 2u) << Describe(row);
            if (row.values[1].bytes == at->second) found.insert(key);
        }
        // Those the bulk delete left in freeblocks of short payloads lost two serial types each.
        EXPECT_GE(found.size(), 150u);
    }
}

}  // namespace
