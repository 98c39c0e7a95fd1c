// Freed cells that later, shorter rows were written over, as a message store's are: messages
// deleted, then the app's short status rows inserted into the space they freed, in rounds. The
// engine writes a new cell at the end of a freeblock and shrinks the block, and merges the blocks
// of neighbouring deleted cells, so that a cell whose first serial type the freeblock header took
// (one-byte payload length, rowid and header length) has a block that no longer says how long
// it is, and another freed cell after it whose stale header names a size past the block. The
// faithful scan reads such a cell with the size of the first value learned from a live cell;
// the extended recovery reads it every way the bytes and the table's live values allow and keeps
// the one the live values make most plausible, with the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/Situations.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustScore.h"
#include "tests/support/TrustSituations.h"

namespace {

// Messages of a store whose first column is a date (not the rowid): `stores` databases of 1024-
// and 4096-byte pages, each filled, then three rounds of messages deleted one by one and short
// status rows inserted after them.
SituationTruth BuildOverwrittenMessages(const std::string& directory, int stores) {
    SituationTruth situation{"overwritten", {}};
    for (int n = 0; n < stores; ++n) {
        DatabaseTruth& truth =
            AddDatabase(situation, directory + "/store" + std::to_string(n) + ".db");
        DbBuilder db(truth.path, n % 2 == 0 ? 1024 : 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x0E1A0000u + static_cast<std::uint64_t>(n));
        db.Exec("CREATE TABLE messages (sent INTEGER, kind INTEGER, body TEXT, service TEXT)");
        recorder.Refresh();
        const std::vector<std::string> columns{"sent", "kind", "body", "service"};
        const auto count = static_cast<std::int64_t>(40 + generator.Below(60));
        {
            RowInserter insert(db, "messages", columns);
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= count; ++i) {
                const std::string body =
                    Token("m", i) + " " + Words(generator, 8 + generator.Pick(80));
                insert.Insert(
                    {Integer(700000000 + i * 61 + static_cast<std::int64_t>(generator.Below(9))),
                     Integer(static_cast<std::int64_t>(generator.Below(4))), Text(body),
                     Text(generator.Below(2) == 0 ? "SMS" : "iMessage")});
            }
            db.Exec("COMMIT");
        }
        recorder.Refresh();
        std::int64_t status = 0;
        for (int round = 0; round < 5; ++round) {
            // A few messages and status rows here and there, and a run of a conversation's,
            // one by one.
            std::vector<std::int64_t> keys =
                Scattered(generator, 1, count + status, 3 + generator.Below(5));
            const auto run =
                static_cast<std::int64_t>(1 + generator.Below(static_cast<std::uint64_t>(count)));
            for (std::int64_t k = run; k < run + 2 + static_cast<std::int64_t>(generator.Below(6));
                 ++k)
                keys.push_back(k);
            DeleteSingly(db, recorder, "messages", "rowid", keys);
            RowInserter insert(db, "messages", columns);
            db.Exec("BEGIN");
            for (std::uint64_t j = 0, rows = 10 + generator.Below(30); j < rows; ++j) {
                insert.Insert({Integer(710000000 + ++status), Integer(9), Text(Token("s", status)),
                               Text("SMS")});
            }
            db.Exec("COMMIT");
            recorder.Refresh();
        }
    }
    return situation;
}

// Whether the reported row, or one of the other readings it gives of its bytes, holds the
// written row whole.
bool HeldInSomeReading(int encoding, const TableTruth& table, const RowTruth& written,
                       const ReportedRow& reported) {
    if (Holds(encoding, table, written, reported)) return true;
    ReportedRow reading = reported;
    for (const std::vector<StreamValue>& values : reported.readings) {
        reading.values = values;
        if (Holds(encoding, table, written, reading)) return true;
    }
    return false;
}

TEST(OverwrittenRecords, EveryRowTheFaithfulScanFindsWholeIsFoundAtTheDefaultCertainty) {
    TempDir dir;
    const SituationTruth truth = BuildOverwrittenMessages(dir.path(), 16);
    std::size_t faithfulFound = 0;
    std::size_t rebuiltFirst = 0;
    for (const DatabaseTruth& database : truth.databases) {
        SCOPED_TRACE(database.path);
        const DatabaseImage image = LoadImage(database.path);
        const std::vector<DeletedRow> deleted = DeletedRows(database, image);
        const ReportedRun faithful = CollectRows(database.path, false);
        const ReportedRun extended = CollectRows(database.path, true);
        ASSERT_TRUE(faithful.ran()) << faithful.message;
        ASSERT_TRUE(extended.ran()) << extended.message;
        const RunScore faithfulScore = Score(database, deleted, faithful);
        for (std::size_t i = 0; i < deleted.size(); ++i) {
            if (!faithfulScore.foundRows[i]) continue;
            ++faithfulFound;
            const ReportedRow* found = nullptr;
            for (const ReportedRow& row : extended.rows) {
                if (HeldInSomeReading(image.encoding, *deleted[i].table, *deleted[i].row, row)) {
                    found = &row;
                    break;
                }
            }
            ASSERT_NE(found, nullptr)
                << "the faithful scan finds the row of " << deleted[i].row->values.at(2).bytes
                << " whole and the extended recovery does not";
            if (!found->values.empty() && (found->values[0].flags & DBSALVAGE_VALUE_REBUILT) != 0) {
                ++rebuiltFirst;
            }
        }
        // A row read with a rebuilt first serial type at the default certainty is one that was
        // written; none is a live row.
        const RunScore score = Score(database, deleted, extended);
        EXPECT_EQ(score.liveReported, 0u) << "live rows reported as deleted";
        for (std::size_t r = 0; r < extended.rows.size(); ++r) {
            const ReportedRow& row = extended.rows[r];
            const bool rebuilt =
                !row.values.empty() && (row.values[0].flags & DBSALVAGE_VALUE_REBUILT) != 0;
            EXPECT_FALSE(rebuilt && score.inventedRows[r]) << Describe(row);
        }
    }
    // The mechanism is there: rows the faithful scan reads with its learned first value, found
    // here with the first serial type rebuilt.
    EXPECT_GE(faithfulFound, 40u);
    EXPECT_GE(rebuiltFirst, 20u);
}

// A table whose first column has no declared type, as apps keep dates in (`CREATE TABLE events
// (at, kind INTEGER, note TEXT)`), filled with integers, and rows deleted one by one: a freed
// cell's first serial type is lost, and the column's affinity lets it be anything. Its live
// values say it is an integer of their width.
TEST(OverwrittenRecords, ALostSerialTypeIsTheOneTheColumnsLiveValuesHave) {
    TempDir dir;
    SituationTruth situation{"untyped", {}};
    DatabaseTruth& truth = AddDatabase(situation, dir.File("events.db"));
    {
        DbBuilder db(truth.path, 4096);
        TruthRecorder recorder(db, truth);
        FixedGenerator generator(0x0E1A0100u);
        db.Exec("CREATE TABLE events (at, kind INTEGER, note TEXT)");
        recorder.Refresh();
        {
            RowInserter insert(db, "events", {"at", "kind", "note"});
            db.Exec("BEGIN");
            for (std::int64_t i = 1; i <= 100; ++i) {
                insert.Insert(
                    {Integer(1600000000 + i * 17), Integer(i % 4),
                     Text(Token("e", i) + " " + Words(generator, 4 + generator.Pick(30)))});
            }
            db.Exec("COMMIT");
        }
        recorder.Refresh();
        DeleteSingly(db, recorder, "events", "rowid", Scattered(generator, 1, 100, 3));
    }
    const DatabaseTruth& database = situation.databases.at(0);
    const DatabaseImage image = LoadImage(database.path);
    const std::vector<DeletedRow> deleted = DeletedRows(database, image);
    const ReportedRun extended = CollectRows(database.path, true);
    ASSERT_TRUE(extended.ran()) << extended.message;
    const RunScore score = Score(database, deleted, extended);
    std::size_t recoverable = 0;
    for (const DeletedRow& row : deleted) recoverable += row.recoverable ? 1 : 0;
    ASSERT_GE(recoverable, 20u);
    EXPECT_GE(score.found * 10, recoverable * 9) << score.found << " of " << recoverable;
    for (const ReportedRow& row : extended.rows) {
        if (row.table != "events" || row.values.empty()) continue;
        if ((row.values[0].flags & DBSALVAGE_VALUE_REBUILT) == 0) continue;
        EXPECT_EQ(row.values[0].serialType, 4) << Describe(row);
    }
}

// A table of one text column (recent searches): a freed cell of a two-byte rowid reads whole
// with its serial type from byte 4, and as well with the text one byte longer, its serial type's
// byte taken for the text's first. Both fill the freeblock; the live values make the first more
// plausible, and the second goes with it.
TEST(OverwrittenRecords, TheOtherReadingsOfACellGoWithTheOneChosen) {
    TempDir dir;
    const std::string path = dir.File("recent.db");
    std::vector<std::string> terms;
    {
        DbBuilder db(path, 4096);
        db.Exec("CREATE TABLE recent (term TEXT)");
        FixedGenerator generator(0x0E1A0200u);
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 300; ++i) {
            Execute(db, "INSERT INTO recent VALUES (?)",
                    {Text(Token("q", i) + " " + Words(generator, 3 + generator.Pick(12)))});
        }
        db.Exec("COMMIT");
        db.Delete("recent", "rowid > 150 AND rowid % 5 = 0");
        for (const SqlRow& row : db.deleted()) terms.push_back(row.values.at(0).bytes);
    }
    const ReportedRun extended = CollectRows(path, true, 1, DBSALVAGE_CERTAINTY_POSSIBLE);
    ASSERT_TRUE(extended.ran()) << extended.message;
    std::size_t withReadings = 0;
    for (const ReportedRow& row : extended.rows) {
        if (row.readings.empty()) continue;
        ++withReadings;
        const bool deletedTerm =
            row.values.size() == 1 && row.values[0].bytes &&
            std::find(terms.begin(), terms.end(), *row.values[0].bytes) != terms.end();
        EXPECT_TRUE(deletedTerm) << Describe(row);
        for (const std::vector<StreamValue>& reading : row.readings) {
            ASSERT_EQ(reading.size(), row.values.size());
            EXPECT_NE(reading[0].bytes, row.values[0].bytes);
        }
        // The one chosen is clearly the more plausible: the row stays at the default certainty.
        EXPECT_EQ(row.certainty, DBSALVAGE_CERTAINTY_PROBABLE) << row.reasons;
    }
    EXPECT_GE(withReadings, 10u);
}

// On the app databases of the trust figures, every deleted row the faithful scan finds whole is
// found under its own table by the extended recovery at the default certainty. A table that
// gained columns since its older records were written, and a table dropped and made again with
// the same schema, are left out here: rows of fewer values than their table's columns, and rows
// of a dropped namesake, are told apart by what the live rows and the old root pages say, which
// their own tests measure.
TEST(OverwrittenRecords, OnAppDatabasesEveryRowTheFaithfulScanFindsWholeIsFound) {
    const std::set<std::string> leftOut{"migrated", "migrated wal", "dropped and again"};
    TrustCounts all;
    for (const Situation& situation : TrustSituations()) {
        if (leftOut.count(situation.name) != 0) continue;
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const SituationTruth truth = situation.build(dir.path());
        for (const DatabaseTruth& database : truth.databases) {
            SCOPED_TRACE(database.path);
            const std::string wal = WalBeside(database.path);
            const std::string journal = JournalBeside(database.path);
            const EvidenceFiles files =
                LoadEvidence(database.path, std::filesystem::exists(wal) ? wal : "",
                             std::filesystem::exists(journal) ? journal : "");
            const ReportedRun extended = CollectRows(database.path, true);
            const ReportedRun faithful = CollectRows(database.path, false);
            ASSERT_TRUE(extended.ran()) << extended.message;
            ASSERT_TRUE(faithful.ran()) << faithful.message;
            const TrustScore score = ScoreTrust(database, files, extended, faithful);
            EXPECT_EQ(score.counts.faithfulFullFound, score.counts.faithfulFull)
                << "rows the faithful scan finds whole that the extended recovery misses";
            all.Add(score.counts);
        }
    }
    EXPECT_GT(all.faithfulFull, 0u);
}

}  // namespace
