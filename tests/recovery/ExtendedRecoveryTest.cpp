// The extended recovery against the truth of databases the engine builds, one per situation a
// deleted row can be in: what it must find, what it must not invent, and that the faithful scan
// finds nothing it misses; and on databases made as apps make theirs, that what it says of each
// row against the live rows is true.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/DbBuilder.h"
#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/Situations.h"
#include "tests/support/StreamRows.h"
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

// What the extended recovery reports at the command's default certainty on the databases of a
// situation apps put their files in, scored against what was written.
TrustCounts TrustOf(const SituationTruth& truth, const std::string& only = "") {
    TrustCounts counts;
    for (const DatabaseTruth& database : truth.databases) {
        if (!only.empty() && std::filesystem::path(database.path).filename() != only) continue;
        SCOPED_TRACE(database.path);
        const std::string wal = WalBeside(database.path);
        const EvidenceFiles files =
            LoadEvidence(database.path, std::filesystem::exists(wal) ? wal : "", "");
        const ReportedRun extended = CollectRows(database.path, true);
        const ReportedRun faithful = CollectRows(database.path, false);
        EXPECT_TRUE(extended.ran()) << extended.message;
        EXPECT_TRUE(faithful.ran()) << faithful.message;
        counts.Add(ScoreTrust(database, files, extended, faithful).counts);
    }
    return counts;
}

// Eight per-contact tables of one shape filled in turns and emptied in bulk: the rows of their
// freed leaves go each to its own table by the page's evidence, none to another.
TEST(ExtendedRecoveryTrust, RowsOfTablesOfOneShapeGoToTheirOwnTable) {
    TempDir dir;
    const TrustCounts counts = TrustOf(BuildTablesOfOneShape(dir.path()));
    EXPECT_GE(counts.foundOwn * 10, counts.recoverable * 9)
        << counts.foundOwn << " of " << counts.recoverable << " found under their own table";
    EXPECT_EQ(counts.wrongTable, 0u);
    EXPECT_EQ(counts.liveCopies, 0u);
}

// Freed overflow pages of photos and attachments (random bytes) and freed schema pages beside
// an untyped and a two-integer table: what is shown by default matches rows that were written.
TEST(ExtendedRecoveryTrust, FreedPagesOfRandomBytesAndSchemaTextInventAlmostNothing) {
    TempDir dir;
    const TrustCounts counts = TrustOf(BuildFreedNoise(dir.path()));
    EXPECT_LE(counts.invented * 500, counts.reported)
        << counts.invented << " of " << counts.reported << " invented";
    EXPECT_EQ(counts.wrongTable, 0u);
    EXPECT_GE(counts.foundOwn * 10, counts.recoverable * 9)
        << counts.foundOwn << " of " << counts.recoverable << " found under their own table";
}

// A table dropped and made again with the same schema: the old table's rows, on the freed pages
// of its old tree, go to the dropped table and never stand as deleted rows of the new one.
// (In the small case the new table took the old root page and the old schema row's place, and
// the old rows left on that page hold rowids past the new table's: nothing in the file tells
// them from rows the new table had and deleted, so it is not asserted here.)
TEST(ExtendedRecoveryTrust, RowsOfADroppedTableAreNotDeletedRowsOfItsNamesake) {
    TempDir dir;
    const TrustCounts counts = TrustOf(BuildDroppedAndCreatedAgain(dir.path()), "recreated.db");
    EXPECT_EQ(counts.droppedAsNamesake, 0u);
    EXPECT_EQ(counts.untrueOlder, 0u);
    EXPECT_GE(counts.foundOwn * 10, counts.recoverable * 9)
        << counts.foundOwn << " of " << counts.recoverable << " found under their own table";
}

// A purge and a range delete that rebalance a table and its index: the live rows the
// rebalancing copied to pages it then freed are never reported as deleted.
TEST(ExtendedRecoveryTrust, ARebalancingDeleteReportsNoLiveRow) {
    TempDir dir;
    const TrustCounts counts = TrustOf(BuildRebalancingDelete(dir.path()));
    EXPECT_EQ(counts.liveCopies, 0u);
    EXPECT_EQ(counts.invented, 0u);
    EXPECT_GE(counts.foundOwn * 10, counts.recoverable * 9)
        << counts.foundOwn << " of " << counts.recoverable << " found under their own table";
}

// Two tables of one shape filled one after the other under the same rowids, then emptied but for
// their first rows: the freed leaves' keys are holes in both tables' live rowids and their pages
// lie side by side, so no evidence gives most of them to one table. Such a row is unattributed
// and names both; a row given a table is given its own.
TEST(ExtendedAttribution, ARowNoEvidenceGivesToOneOfTwoTablesOfOneShapeNamesBoth) {
    TempDir dir;
    const std::string path = dir.path() + "/inboxes.db";
    {
        DbBuilder db(path, 4096);
        FixedGenerator generator(0x1B0C5);
        for (const char* table : {"inbox_a", "inbox_b"}) {
            db.Exec(std::string("CREATE TABLE ") + table +
                    " (id INTEGER PRIMARY KEY, sender TEXT, body TEXT, sent INTEGER)");
        }
        for (const char* table : {"inbox_a", "inbox_b"}) {
            RowInserter inserter(db, table, {"id", "sender", "body", "sent"});
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= 200; ++i) {
                inserter.Insert({Integer(i), Text(Token(table, i)),
                                 Text(Words(generator, 60 + generator.Pick(60))),
                                 Integer(1700000000 + i * 60)});
            }
            db.Exec("COMMIT");
        }
        db.Exec("DELETE FROM inbox_a WHERE id > 20");
        db.Exec("DELETE FROM inbox_b WHERE id > 20");
    }
    StreamOptions options;
    options.extended = true;
    options.certainty = DBSALVAGE_CERTAINTY_POSSIBLE;
    const StreamRun run = RunStream(path, options);
    ASSERT_TRUE(run.ran()) << run.message;
    std::size_t unattributed = 0;
    std::size_t attributed = 0;
    for (const StreamRow& row : run.rows) {
        if (row.values.size() < 2 || !row.values[1].bytes) continue;
        const std::string& sender = *row.values[1].bytes;
        const bool ofA = sender.rfind("inbox_a#", 0) == 0;
        const bool ofB = sender.rfind("inbox_b#", 0) == 0;
        if (!ofA && !ofB) continue;
        if ((row.tableFlags & DBSALVAGE_TABLE_UNATTRIBUTED) != 0) {
            ++unattributed;
            EXPECT_EQ(row.candidates, "inbox_a,inbox_b") << sender;
        } else {
            ++attributed;
            EXPECT_EQ(row.table, ofA ? "inbox_a" : "inbox_b")
                << sender << " attribution " << row.attribution << " page " << row.page
                << " region " << row.region << " certainty " << row.certainty;
            EXPECT_EQ(row.candidates, "") << sender;
        }
    }
    EXPECT_GT(unattributed, 0u);
    EXPECT_GT(attributed, 0u);
}

// Two tables of one shape whose messages arrive in turns, thinned, then the first given new
// messages: it takes pages the thinning freed, and a page's gap may keep the second table's
// cells under rowids the first has live. A row of either table is never given to the other.
void ThreadsTakingOverPages(std::uint64_t seed) {
    TempDir dir;
    const std::string path = dir.path() + "/threads.db";
    {
        DbBuilder db(path, 4096);
        FixedGenerator generator(seed);
        const std::vector<std::string> tables = {"thread_a", "thread_b"};
        for (const std::string& table : tables) {
            db.Exec("CREATE TABLE " + table +
                    " (id INTEGER PRIMARY KEY AUTOINCREMENT, sender TEXT, body TEXT, sent "
                    "INTEGER)");
        }
        std::vector<std::int64_t> next(tables.size(), 1);
        for (int round = 0; round < 40; ++round) {
            db.Exec("BEGIN");
            for (std::size_t k = 0; k < tables.size(); ++k) {
                RowInserter inserter(db, tables[k], {"sender", "body", "sent"});
                for (std::size_t n = 1 + generator.Pick(5); n > 0; --n, ++next[k]) {
                    inserter.Insert({Text(Token(tables[k], next[k])),
                                     Text(Words(generator, 40 + generator.Pick(150))),
                                     Integer(1700000000 + next[k] * 60)});
                }
            }
            db.Exec("COMMIT");
        }
        for (const std::string& table : tables) {
            db.Exec("DELETE FROM " + table + " WHERE id % 3 = 0");
        }
        RowInserter inserter(db, "thread_a", {"sender", "body", "sent"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 30; ++i) {
            inserter.Insert({Text(Token("new", i)), Text(Words(generator, 80)), Integer(1)});
        }
        db.Exec("COMMIT");
    }
    StreamOptions options;
    options.extended = true;
    options.certainty = DBSALVAGE_CERTAINTY_POSSIBLE;
    const StreamRun run = RunStream(path, options);
    ASSERT_TRUE(run.ran()) << run.message;
    for (const StreamRow& row : run.rows) {
        if (row.values.size() < 2 || !row.values[1].bytes) continue;
        const std::string& sender = *row.values[1].bytes;
        for (const std::string table : {"thread_a", "thread_b"}) {
            if (sender.rfind(table + "#", 0) == 0 &&
                (row.tableFlags & DBSALVAGE_TABLE_UNATTRIBUTED) == 0) {
                EXPECT_EQ(row.table, table) << sender << " page " << row.page;
            }
        }
    }
}

TEST(ExtendedAttribution, CellsLeftInAPageAnotherTableTookOverStayTheirOwnTables) {
    // Where the pages fall depends on the messages' lengths: sets of them under which a page
    // whose gap keeps the second table's cells goes to the first.
    for (const std::uint64_t seed : {5u, 10u, 13u, 23u, 25u}) {
        SCOPED_TRACE(seed);
        ThreadsTakingOverPages(0x1B0C0 + seed);
    }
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
