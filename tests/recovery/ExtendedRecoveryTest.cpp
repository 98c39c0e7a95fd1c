// The extended recovery against the truth of databases the engine builds, one per situation a
// deleted row can be in: what it must find, what it must not invent, and that the faithful scan
// finds nothing it misses; and on databases made as apps make theirs, that what it says of each
// row against the live rows is true.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/Situations.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustScore.h"
#include "tests/support/TrustSituations.h"

namespace {

struct Totals {
    std::size_t recoverable = 0;
    std::size_t found = 0;
    std::size_t reported = 0;
    std::size_t invented = 0;
};

TEST(ExtendedRecovery, FindsTheRecoverableRowsOfEverySituationAndInventsAlmostNone) {
    Totals all;
    for (const Situation& situation : Situations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const SituationTruth truth = situation.build(dir.path());
        Totals totals;
        for (const DatabaseTruth& database : truth.databases) {
            SCOPED_TRACE(database.path);
            const DatabaseImage image = LoadImage(database.path);
            const std::vector<DeletedRow> deleted = DeletedRows(database, image);
            const ReportedRun extended = CollectRows(database.path, true);
            ASSERT_TRUE(extended.ran()) << extended.message;
            const RunScore score = Score(database, deleted, extended);
            const RunScore faithful = Score(database, deleted, CollectRows(database.path, false));
            for (std::size_t i = 0; i < deleted.size(); ++i) {
                if (deleted[i].recoverable) ++totals.recoverable;
                EXPECT_FALSE(faithful.foundRows[i] && !score.foundRows[i])
                    << "the faithful scan finds " << deleted[i].table->name << " rowid "
                    << deleted[i].row->rowid << " and the extended recovery does not";
            }
            EXPECT_EQ(score.liveReported, 0u) << "live rows reported as deleted";
            totals.found += score.found;
            totals.reported += score.reported;
            totals.invented += score.invented;
        }
        EXPECT_GE(totals.found * 10, totals.recoverable * 9)
            << totals.found << " of " << totals.recoverable << " recoverable rows found";
        all.recoverable += totals.recoverable;
        all.found += totals.found;
        all.reported += totals.reported;
        all.invented += totals.invented;
    }
    EXPECT_GE(all.found * 100, all.recoverable * 97)
        << all.found << " of " << all.recoverable << " recoverable rows found";
    EXPECT_LE(all.invented * 100, all.reported * 2)
        << all.invented << " of " << all.reported << " reported rows invented";
}

// Everything a reported row says, as one text: two runs that find the same rows in the same
// order give the same texts.
std::string Everything(const ReportedRow& row) {
    std::string text = row.table + "|" + row.parser + "|" + std::to_string(row.rowid) + "|" +
                       std::to_string(row.rowidStatus) + "|" + std::to_string(row.region) + "|" +
                       std::to_string(row.header) + "|" + std::to_string(row.attribution) + "|" +
                       std::to_string(row.page) + "|" + std::to_string(row.offset) + "|" +
                       std::to_string(row.flags) + "|" + std::to_string(row.certainty) + ":" +
                       row.reasons;
    for (const ReportedValue& value : row.values) {
        text += "|" + std::to_string(value.serialType) + ":" + std::to_string(value.flags) + ":" +
                value.bytes.value_or("-");
    }
    for (const dbsalvage_place& place : row.places) {
        text += "|@" + std::to_string(place.image) + ":" + std::to_string(place.frame) + ":" +
                std::to_string(place.page) + ":" + std::to_string(place.offset) + ":" +
                std::to_string(place.region) + ":" + std::to_string(place.state);
    }
    return text;
}

TEST(ExtendedRecovery, ThreadsFindTheSameRowsInTheSameOrder) {
    std::vector<Situation> all = Situations();
    for (const Situation& situation : LogSituations()) all.push_back(situation);
    for (const Situation& situation : TrustSituations()) all.push_back(situation);
    for (const Situation& situation : all) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const SituationTruth truth = situation.build(dir.path());
        for (const DatabaseTruth& database : truth.databases) {
            SCOPED_TRACE(database.path);
            const ReportedRun one =
                CollectRows(database.path, true, 1, DBSALVAGE_CERTAINTY_POSSIBLE);
            const ReportedRun four =
                CollectRows(database.path, true, 4, DBSALVAGE_CERTAINTY_POSSIBLE);
            ASSERT_TRUE(one.ran()) << one.message;
            ASSERT_TRUE(four.ran()) << four.message;
            ASSERT_EQ(one.rows.size(), four.rows.size());
            for (std::size_t i = 0; i < one.rows.size(); ++i) {
                ASSERT_EQ(Everything(one.rows[i]), Everything(four.rows[i])) << "row " << i;
            }
        }
    }
}

// Whether the row holds every value of one of the table's PRIMARY KEY or UNIQUE constraints
// as it was read: bytes, neither rebuilt, cut nor lost.
bool HoldsAKey(const ReportedRow& row, const TableTruth& table) {
    for (const std::vector<std::size_t>& key : table.uniqueKeys) {
        bool held = true;
        for (const std::size_t column : key) {
            held = held && column < row.values.size() && row.values[column].bytes.has_value() &&
                   (row.values[column].flags & (DBSALVAGE_VALUE_REBUILT | DBSALVAGE_VALUE_LOST |
                                                DBSALVAGE_VALUE_PARTIAL)) == 0;
        }
        if (held) return true;
    }
    return false;
}

// Whether some value of the row could not be read (its bytes lost).
bool LacksValues(const ReportedRow& row) {
    return std::any_of(row.values.begin(), row.values.end(), [](const ReportedValue& value) {
        return (value.flags & DBSALVAGE_VALUE_LOST) != 0;
    });
}

// On the app databases of the trust figures: no live row reported as deleted, and no older
// version reported as deleted, where its rowid was read or it holds the values of a key of its
// table (the evidence that ties it to its live row), nor a live row of which every value was
// read; no record twice; same_as_live on at least 90% of the refreshed rows found. A repeat
// counts only between rows read with their record header: a rebuilt first value is a guess the
// truth passes over, so two different records read so can match one version.
TEST(ExtendedRecovery, OnAppDatabasesSaysOfEveryRowWhatItIsToTheLiveRows) {
    TrustCounts all;
    for (const Situation& situation : TrustSituations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const SituationTruth truth = situation.build(dir.path());
        for (const DatabaseTruth& database : truth.databases) {
            SCOPED_TRACE(database.path);
            const std::string wal = WalBeside(database.path);
            const EvidenceFiles files =
                LoadEvidence(database.path, std::filesystem::exists(wal) ? wal : "", "");
            const ReportedRun extended = CollectRows(database.path, true);
            ASSERT_TRUE(extended.ran()) << extended.message;
            const TrustScore score =
                ScoreTrust(database, files, extended, CollectRows(database.path, false));
            for (std::size_t i = 0; i < extended.rows.size(); ++i) {
                const ReportedRow& row = extended.rows[i];
                const ReportFacts& facts = score.reports[i];
                SCOPED_TRACE(Describe(row));
                if (facts.repeatOf >= 0) {
                    const ReportedRow& first =
                        extended.rows[static_cast<std::size_t>(facts.repeatOf)];
                    EXPECT_TRUE(row.header == DBSALVAGE_HEADER_REBUILT ||
                                first.header == DBSALVAGE_HEADER_REBUILT)
                        << "the same record as " << Describe(first);
                }
                if (facts.verdict == Verdict::LiveCopy) {
                    const VersionFacts& version =
                        score.versions[static_cast<std::size_t>(facts.version)];
                    EXPECT_TRUE(row.rowidStatus != DBSALVAGE_ROWID_DECODED &&
                                !HoldsAKey(row, *version.table) && LacksValues(row))
                        << "a live row reported as deleted";
                }
                if (facts.verdict == Verdict::OlderAsDeleted) {
                    const VersionFacts& version =
                        score.versions[static_cast<std::size_t>(facts.version)];
                    EXPECT_TRUE(row.rowidStatus != DBSALVAGE_ROWID_DECODED &&
                                !HoldsAKey(row, *version.table))
                        << "an older version reported as deleted";
                }
            }
            all.Add(score.counts);
        }
    }
    EXPECT_GE(all.refreshedNamed * 10, all.refreshedFound * 9)
        << all.refreshedNamed << " of " << all.refreshedFound << " refreshed rows found name one";
    EXPECT_GT(all.refreshedFound, 0u);
}

TEST(ExtendedRecovery, AThreadCountOutsideItsRangeIsRefused) {
    TempDir dir;
    const SituationTruth truth = BuildScatteredAndBulkDeletes(dir.path());
    for (const int threads : {0, -1, 65}) {
        const ReportedRun run = CollectRows(truth.databases.at(0).path, true, threads);
        EXPECT_EQ(run.optionCode, DBSALVAGE_MISUSE) << threads;
        EXPECT_FALSE(run.ran());
    }
}

}  // namespace
