// The extended recovery's rows against the live rows, on databases the engine makes as apps
// make theirs: a table that gained columns (with and without a log, and with a range of old
// rows deleted), keyed rows updated to longer values and written again under new rowids, long
// documents whose freed pages keep stale pieces of live rows, a settings page rewritten in forty
// log frames, a table emptied and filled again. No live row comes back as deleted, no record
// twice, every older version names its live row, every refreshed row the live row that holds
// its values.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "recovery/extended/SortedStore.h"
#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/Situations.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustScore.h"
#include "tests/support/TrustSituations.h"

namespace {

struct Fixture {
    const char* name;
    bool wal;
    // Whether every older version can be tied to its live row: its table has a key, or its old
    // record's every value is its live row's.
    bool olderTied;
    // Whether the truth can tell the recoverable deleted rows: not where a table filled again
    // with the same content holds cells of the same bytes under other rowids.
    bool recoverableTold;
    // Writes the database; the truth records every version.
    std::function<void(DbBuilder&, TruthRecorder&, FixedGenerator&)> write;
};

std::string Sentence(FixedGenerator& generator, std::size_t length) {
    return Words(generator, length);
}

// A notes table that gains two columns: rows before and after the ALTER TABLE, deletes among
// both, old rows pinned since (written again with every column).
void Migrated(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator) {
    db.Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT)");
    recorder.Refresh();
    {
        RowInserter notes(db, "notes", {"title", "body"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 80; ++i) {
            notes.Insert(
                {Text(Token("note", i)), Text(Sentence(generator, 20 + generator.Pick(60)))});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    DeleteSingly(db, recorder, "notes", "id", {4, 17, 33, 58});
    db.Exec("ALTER TABLE notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0");
    recorder.Refresh();
    db.Exec("ALTER TABLE notes ADD COLUMN color TEXT");
    recorder.Refresh();
    {
        RowInserter notes(db, "notes", {"title", "body", "pinned", "color"});
        db.Exec("BEGIN");
        for (std::int64_t i = 81; i <= 130; ++i) {
            notes.Insert({Text(Token("note", i)),
                          Text(Sentence(generator, 20 + generator.Pick(60))), Integer(i % 2),
                          i % 3 == 0 ? Null() : Text("blue")});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    db.Exec("BEGIN");
    for (const std::int64_t id : {7, 21, 40, 66}) {
        Execute(db, "UPDATE notes SET pinned = 1 WHERE id = ?", {Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    DeleteSingly(db, recorder, "notes", "id", {9, 26, 50, 71, 85, 99, 120});
}

// Contacts that gain two columns, some written again since, then old ones deleted, singly and a
// range of them: the range frees leaf pages, whose old records (fewer values than the table
// has) no b-tree ties to the table any more; its live records, of as few values, show it
// gained columns, and the records go to it by their fit.
void MigratedRangeDeleted(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator) {
    db.Exec(
        "CREATE TABLE contacts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, phone TEXT, "
        "email TEXT)");
    recorder.Refresh();
    {
        RowInserter contacts(db, "contacts", {"name", "phone", "email"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 120; ++i) {
            contacts.Insert(
                {Text(Token("contact", i) + " " + Sentence(generator, 4 + generator.Pick(16))),
                 Text("+1555" + std::to_string(2000000 + i * 37)),
                 i % 7 == 0 ? Null() : Text("c" + std::to_string(i) + "@mail.example")});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    db.Exec("ALTER TABLE contacts ADD COLUMN starred INTEGER NOT NULL DEFAULT 0");
    recorder.Refresh();
    db.Exec("ALTER TABLE contacts ADD COLUMN nickname TEXT");
    recorder.Refresh();
    db.Exec("BEGIN");
    for (std::int64_t id = 3; id <= 120; id += 9) {
        Execute(db, "UPDATE contacts SET starred = 1 WHERE id = ?", {Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    DeleteSingly(db, recorder, "contacts", "id", {10, 11, 35});
    DeleteRange(db, recorder, "contacts", "id", 50, 100);
}

// Messages and contacts keyed by a guid and a lookup key: edited to longer texts, and contacts
// synced again by their key (a new rowid for the same key).
void Keyed(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator) {
    db.Exec(
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
        "text TEXT, is_read INTEGER DEFAULT 0);"
        "CREATE TABLE contact (_id INTEGER PRIMARY KEY AUTOINCREMENT, lookup TEXT NOT NULL "
        "UNIQUE, name TEXT, times INTEGER NOT NULL DEFAULT 0)");
    recorder.Refresh();
    {
        RowInserter messages(db, "message", {"guid", "text"});
        RowInserter contacts(db, "contact", {"lookup", "name"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 120; ++i) {
            messages.Insert({Text(HexDigits(generator, 8) + "-" + HexDigits(generator, 12)),
                             Text(Token("message", i) + " " + Sentence(generator, 30))});
        }
        for (std::int64_t i = 1; i <= 60; ++i) {
            contacts.Insert({Text(std::to_string(i) + "r" + HexDigits(generator, 10)),
                             Text(Token("contact", i))});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    db.Exec("BEGIN");
    for (std::int64_t id = 5; id <= 120; id += 5) {
        Execute(db, "UPDATE message SET text = text || ' ' || ?, is_read = 1 WHERE ROWID = ?",
                {Text(Sentence(generator, 60)), Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    db.Exec("BEGIN");
    for (std::int64_t id = 3; id <= 60; id += 6) {
        Execute(db,
                "INSERT OR REPLACE INTO contact (lookup, name, times) SELECT lookup, name || ' "
                "(synced)', times + 1 FROM contact WHERE _id = ?",
                {Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    DeleteSingly(db, recorder, "message", "ROWID", {12, 48, 77});
}

// Long documents (their bodies on overflow pages): a range deleted, which frees pages whose
// cells the rebalance copied to others, titles rewritten, new documents over the freed pages.
void LongDocuments(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator) {
    db.Exec("CREATE TABLE docs (id INTEGER PRIMARY KEY, title TEXT, body TEXT)");
    recorder.Refresh();
    auto add = [&](std::int64_t first, std::int64_t last) {
        RowInserter docs(db, "docs", {"id", "title", "body"});
        db.Exec("BEGIN");
        for (std::int64_t i = first; i <= last; ++i) {
            docs.Insert({Integer(i), Text(Token("doc", i)),
                         Text(Sentence(generator, 3000 + generator.Pick(9000)))});
        }
        db.Exec("COMMIT");
        recorder.Refresh();
    };
    add(1, 60);
    DeleteRange(db, recorder, "docs", "id", 20, 40);
    db.Exec("BEGIN");
    for (const std::int64_t id : {5, 44, 52}) {
        Execute(db, "UPDATE docs SET title = title || ' (renamed)' WHERE id = ?", {Integer(id)});
    }
    db.Exec("COMMIT");
    recorder.Refresh();
    add(61, 70);
}

// A settings table and its page rewritten in forty committed transactions of the log, a value
// set back to one it had, two settings removed.
void Settings(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator) {
    db.Exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)");
    recorder.Refresh();
    {
        RowInserter settings(db, "settings", {"key", "value"});
        db.Exec("BEGIN");
        for (std::int64_t i = 1; i <= 30; ++i) {
            settings.Insert({Text("setting_" + std::to_string(i)), Text(HexDigits(generator, 6))});
        }
        db.Exec("COMMIT");
    }
    recorder.Refresh();
    for (std::int64_t round = 1; round <= 40; ++round) {
        Execute(
            db, "UPDATE settings SET value = ? WHERE key = ?",
            {Text(round % 10 == 0 ? "default"
                                  : HexDigits(generator, 6 + static_cast<std::size_t>(round % 4))),
             Text("setting_" + std::to_string(1 + round % 7))});
        recorder.Refresh();
    }
    DeleteSingly(db, recorder, "settings", "rowid", {12, 25});
}

// Contacts emptied and filled again with the same content, under new rowids.
void Refreshed(DbBuilder& db, TruthRecorder& recorder, FixedGenerator& generator) {
    db.Exec(
        "CREATE TABLE contacts (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, phone TEXT, "
        "note TEXT)");
    recorder.Refresh();
    std::vector<std::vector<SqlValue>> content;
    for (std::int64_t i = 1; i <= 90; ++i) {
        content.push_back({Text(Token("contact", i)), Text("+1555" + std::to_string(3000 + i)),
                           Text(Sentence(generator, 10 + generator.Pick(30)))});
    }
    for (int fill = 0; fill < 2; ++fill) {
        if (fill > 0) {
            db.Exec("DELETE FROM contacts");
            recorder.Refresh();
        }
        RowInserter contacts(db, "contacts", {"name", "phone", "note"});
        db.Exec("BEGIN");
        for (const std::vector<SqlValue>& values : content) contacts.Insert(values);
        db.Exec("COMMIT");
        recorder.Refresh();
    }
}

const Fixture kFixtures[] = {
    {"migrated", false, true, true, Migrated},
    {"migrated, log", true, true, true, Migrated},
    {"keyed updates", false, true, true, Keyed},
    {"keyed updates, log", true, true, true, Keyed},
    // Titles edited: an older version whose rowid a freeblock header overwrote stands apart.
    {"long documents", false, false, true, LongDocuments},
    {"settings in forty frames", true, true, true, Settings},
    {"refreshed", false, true, false, Refreshed},
    {"migrated, range deleted", false, true, true, MigratedRangeDeleted},
};

void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

struct FixtureRun {
    DatabaseTruth truth;
    ReportedRun rows;
    TrustScore score;
};

FixtureRun Build(const Fixture& fixture, const std::string& directory) {
    FixtureRun run;
    run.truth.path = directory + "/app.db";
    {
        DbBuilder db(run.truth.path, 4096);
        if (fixture.wal) UseWal(db);
        TruthRecorder recorder(db, run.truth);
        FixedGenerator generator(0x11FE);
        fixture.write(db, recorder, generator);
    }
    const std::string wal = WalBeside(run.truth.path);
    const EvidenceFiles files =
        LoadEvidence(run.truth.path, std::filesystem::exists(wal) ? wal : "", "");
    run.rows = CollectRows(run.truth.path, true, 1, DBSALVAGE_CERTAINTY_PROBABLE);
    run.score = ScoreTrust(run.truth, files, run.rows, CollectRows(run.truth.path, false));
    return run;
}

// The rows of `table` as the engine reads them, by rowid.
std::map<std::int64_t, SqlRow> LiveRows(const std::string& path, const std::string& table,
                                        const std::string& scratch) {
    std::filesystem::create_directories(scratch);
    const std::string copy = scratch + "/copy.db";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    if (std::filesystem::exists(WalBeside(path))) {
        std::filesystem::copy_file(WalBeside(path), WalBeside(copy),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::map<std::int64_t, SqlRow> rows;
    DbBuilder db(copy);
    for (SqlRow& row : db.Query("SELECT rowid, * FROM \"" + table + "\"")) {
        row.rowid = row.values.front().integer;
        row.values.erase(row.values.begin());
        rows[row.rowid] = row;
    }
    return rows;
}

class LiveCheck : public testing::TestWithParam<Fixture> {};

TEST_P(LiveCheck, NoLiveRowNoRecordTwiceAndEveryRowSaysWhatItIsToTheLiveRows) {
    TempDir dir;
    const FixtureRun run = Build(GetParam(), dir.path());
    ASSERT_TRUE(run.rows.ran()) << run.rows.message;
    const TrustCounts& counts = run.score.counts;
    EXPECT_EQ(counts.liveCopies, 0u) << "live rows reported as deleted";
    EXPECT_EQ(counts.repeated, 0u) << "records reported twice";
    EXPECT_EQ(counts.unattributed, 0u);
    EXPECT_EQ(counts.wrongTable, 0u);
    EXPECT_EQ(counts.untrueOlder, 0u) << "rows called older versions that are not";
    EXPECT_GT(counts.foundOwn, 0u);
    if (GetParam().recoverableTold) {
        EXPECT_GE(counts.foundOwn * 10, counts.recoverable * 9)
            << counts.foundOwn << " of " << counts.recoverable << " recoverable rows found";
    }
    if (GetParam().olderTied) {
        EXPECT_EQ(counts.olderAsDeleted, 0u) << "older versions reported as deleted";
    }
    EXPECT_EQ(counts.refreshedNamed, counts.refreshedFound);

    for (std::size_t i = 0; i < run.rows.rows.size(); ++i) {
        const ReportedRow& row = run.rows.rows[i];
        const ReportFacts& facts = run.score.reports[i];
        SCOPED_TRACE(Describe(row));
        // An older version names its live row; so does the row whose values a live row holds.
        if (facts.verdict == Verdict::OlderVersion) {
            const VersionFacts& version =
                run.score.versions[static_cast<std::size_t>(facts.version)];
            ASSERT_TRUE(row.liveRowid.has_value());
            EXPECT_EQ(*row.liveRowid, version.liveRowid);
        }
        EXPECT_EQ(row.sameAsLive.has_value(), (row.flags & DBSALVAGE_ROW_SAME_AS_LIVE) != 0);
        // The INTEGER PRIMARY KEY column shows the rowid where the rowid was read, as SQLite
        // shows it; elsewhere it stays NULL.
        const TableTruth* table = nullptr;
        for (const TableTruth& t : run.truth.tables) {
            if (t.name == row.table && !t.dropped) table = &t;
        }
        if (table == nullptr || table->rowidAlias < 0 ||
            static_cast<std::size_t>(table->rowidAlias) >= row.values.size()) {
            continue;
        }
        const ReportedValue& alias = row.values[static_cast<std::size_t>(table->rowidAlias)];
        if (row.rowidStatus == DBSALVAGE_ROWID_DECODED) {
            ASSERT_TRUE(alias.bytes.has_value());
            std::int64_t shown = static_cast<signed char>(alias.bytes->front());
            for (std::size_t b = 1; b < alias.bytes->size(); ++b) {
                shown = shown * 256 + static_cast<unsigned char>((*alias.bytes)[b]);
            }
            EXPECT_EQ(shown, row.rowid);
            EXPECT_NE(alias.flags & DBSALVAGE_VALUE_REBUILT, 0u);
        } else {
            EXPECT_FALSE(alias.bytes.has_value());
            EXPECT_EQ(alias.serialType, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AppDatabases, LiveCheck, testing::ValuesIn(kFixtures));

// What a row is to the live rows, and the rest of what tells it apart.
std::string VerdictText(const ReportedRow& row) {
    return Describe(row) + " flags " + std::to_string(row.flags) + " live " +
           (row.liveRowid ? std::to_string(*row.liveRowid) : "-") + " same " +
           (row.sameAsLive ? std::to_string(*row.sameAsLive) : "-") + " certainty " +
           std::to_string(row.certainty) + " " + row.reasons;
}

// The live-row hashes held in the private file (no memory budget, runs of a few entries merged
// two at a time) give every row the verdict they give held in memory, with one thread and with
// four.
class LiveCheckOnDisk : public testing::TestWithParam<Fixture> {};

TEST_P(LiveCheckOnDisk, EveryVerdictIsTheSameWithTheLiveRowHashesOnDisk) {
    TempDir dir;
    const FixtureRun run = Build(GetParam(), dir.path());
    ASSERT_TRUE(run.rows.ran()) << run.rows.message;
    const StoreLimits kept = StoreLimits::Default();
    for (const int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        StoreLimits::Default() = kept;
        const ReportedRun inMemory =
            CollectRows(run.truth.path, true, threads, DBSALVAGE_CERTAINTY_POSSIBLE);
        StoreLimits::Default() = StoreLimits{0, 7, 2};
        const ReportedRun onDisk =
            CollectRows(run.truth.path, true, threads, DBSALVAGE_CERTAINTY_POSSIBLE);
        StoreLimits::Default() = kept;
        ASSERT_TRUE(inMemory.ran() && onDisk.ran());
        ASSERT_EQ(onDisk.rows.size(), inMemory.rows.size());
        std::size_t judged = 0;
        for (std::size_t i = 0; i < inMemory.rows.size(); ++i) {
            EXPECT_EQ(VerdictText(onDisk.rows[i]), VerdictText(inMemory.rows[i]));
            if ((inMemory.rows[i].flags & (DBSALVAGE_ROW_LIVE_COPY | DBSALVAGE_ROW_OLDER_VERSION |
                                           DBSALVAGE_ROW_SAME_AS_LIVE)) != 0) {
                ++judged;
            }
        }
        if (GetParam().olderTied) {
            EXPECT_GT(judged, 0u) << "rows the live rows say something of";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AppDatabases, LiveCheckOnDisk, testing::ValuesIn(kFixtures));

TEST(LiveCheck, ARowReplacedUnderItsKeyIsAnOlderVersionOfTheRowThatHoldsTheKeyNow) {
    TempDir dir;
    const FixtureRun run = Build(kFixtures[2], dir.path());
    ASSERT_TRUE(run.rows.ran()) << run.rows.message;
    const std::map<std::int64_t, SqlRow> live = LiveRows(run.truth.path, "contact", dir.File("v"));
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < run.rows.rows.size(); ++i) {
        const ReportedRow& row = run.rows.rows[i];
        if (row.table != "contact" || (row.flags & DBSALVAGE_ROW_OLDER_VERSION) == 0) continue;
        SCOPED_TRACE(Describe(row));
        ASSERT_TRUE(row.liveRowid.has_value());
        const auto now = live.find(*row.liveRowid);
        ASSERT_NE(now, live.end());
        ASSERT_TRUE(row.values.at(1).bytes.has_value());
        EXPECT_EQ(*row.values.at(1).bytes, now->second.values.at(1).bytes) << "its lookup key";
        const ReportFacts& facts = run.score.reports[i];
        ASSERT_EQ(facts.verdict, Verdict::OlderVersion);
        const VersionFacts& version = run.score.versions[static_cast<std::size_t>(facts.version)];
        if (version.row->rowid != *row.liveRowid) ++replaced;
    }
    EXPECT_GT(replaced, 0u) << "rows written again under a new rowid, tied by their key";
}

TEST(LiveCheck, ARefreshedRowNamesTheLiveRowThatHoldsItsValues) {
    TempDir dir;
    const FixtureRun run = Build(kFixtures[6], dir.path());
    ASSERT_TRUE(run.rows.ran()) << run.rows.message;
    const std::map<std::int64_t, SqlRow> live = LiveRows(run.truth.path, "contacts", dir.File("v"));
    std::size_t named = 0;
    for (std::size_t i = 0; i < run.rows.rows.size(); ++i) {
        const ReportedRow& row = run.rows.rows[i];
        if (run.score.reports[i].verdict != Verdict::Refreshed) continue;
        SCOPED_TRACE(Describe(row));
        ASSERT_TRUE(row.sameAsLive.has_value()) << "each deleted contact is live again";
        const auto twin = live.find(*row.sameAsLive);
        ASSERT_NE(twin, live.end());
        EXPECT_NE(twin->first, row.rowid);
        for (std::size_t c = 1; c < row.values.size(); ++c) {
            EXPECT_EQ(row.values[c].bytes.value_or(""), twin->second.values[c].bytes) << c;
        }
        ++named;
    }
    EXPECT_EQ(named, run.score.counts.refreshedFound);
    EXPECT_GE(named, 40u);
}

TEST(LiveCheck, ASettingRewrittenInManyFramesIsOneRowNamingEveryFrame) {
    TempDir dir;
    const FixtureRun run = Build(kFixtures[5], dir.path());
    ASSERT_TRUE(run.rows.ran()) << run.rows.message;
    std::set<std::pair<std::string, std::string>> seen;
    std::size_t manyPlaces = 0;
    for (const ReportedRow& row : run.rows.rows) {
        if (row.table != "settings") continue;
        SCOPED_TRACE(Describe(row));
        ASSERT_GE(row.values.size(), 2u);
        const std::pair<std::string, std::string> record{row.values[0].bytes.value_or("?"),
                                                         row.values[1].bytes.value_or("?")};
        EXPECT_TRUE(seen.insert(record).second) << "reported again";
        std::set<std::int64_t> frames;
        for (const dbsalvage_place& place : row.places) {
            if (place.image == DBSALVAGE_IMAGE_WAL) frames.insert(place.frame);
        }
        if (frames.size() >= 10) ++manyPlaces;
    }
    EXPECT_GT(manyPlaces, 0u) << "a version the frames kept for long names each of them";
}

// A setting saved by its key in a log frame: the page's old cell of 'draft_text' is freed and
// joins the freed space beside it, whose end a later cell takes, so the frame keeps a freeblock
// of the old cell's first bytes with its key cut short. Its reading (the first value's size
// rebuilt to fill the block; the value an empty text, serial type 13) stands where the database's intact copy stands on the same page:
// one record, one row naming both places.
TEST(LiveCheck, AFreedCellALaterCellCutShortInAFrameIsOneRowWithItsCopyOnThatPage) {
    TempDir dir;
    const SituationTruth situation = BuildSettingsInLogFrames(dir.path());
    ASSERT_EQ(situation.databases.size(), 1u);
    const ReportedRun run =
        CollectRows(situation.databases[0].path, true, 1, DBSALVAGE_CERTAINTY_PROBABLE);
    ASSERT_TRUE(run.ran()) << run.message;
    const std::string key = "draft_text";
    std::size_t copies = 0;
    for (const ReportedRow& row : run.rows) {
        if (row.table != "settings" || row.values.size() != 2) continue;
        const std::string first = row.values[0].bytes.value_or("");
        if (row.values[1].serialType != 13 || first.size() < 4 ||
            key.compare(0, first.size(), first) != 0) {
            continue;
        }
        SCOPED_TRACE(Describe(row));
        ++copies;
        EXPECT_EQ(first, key) << "the whole reading stands";
        EXPECT_GE(row.places.size(), 2u) << "the frame's cut copy is one of its places";
    }
    EXPECT_EQ(copies, 1u);
}

// Rows deleted singly and new shorter rows written into their space: a freed cell whose tail
// the new cells took keeps its header, the beginning of its guid and its small integers. Where
// one live row alone begins with that guid and holds every value the cell still has, the cell
// is a stale copy of it, not a deleted row.
TEST(LiveCheck, ACellCutShortThatBeginsOneLiveRowAndHoldsItsValuesIsThatRowsCopy) {
    TempDir dir;
    const SituationTruth situation = BuildOverwrittenByShorterRows(dir.path());
    ASSERT_FALSE(situation.databases.empty());
    for (const DatabaseTruth& truth : situation.databases) {
        SCOPED_TRACE(truth.path);
        const std::string wal = WalBeside(truth.path);
        const EvidenceFiles files =
            LoadEvidence(truth.path, std::filesystem::exists(wal) ? wal : "", "");
        const ReportedRun rows = CollectRows(truth.path, true, 1, DBSALVAGE_CERTAINTY_PROBABLE);
        ASSERT_TRUE(rows.ran()) << rows.message;
        const TrustScore score = ScoreTrust(truth, files, rows, CollectRows(truth.path, false));
        EXPECT_EQ(score.counts.liveCopies, 0u) << "live rows reported as deleted";
        EXPECT_EQ(score.counts.repeated, 0u);
        EXPECT_GT(score.counts.foundOwn, 0u);
    }
}

// A range delete frees leaf pages of old records (fewer values than the table has): no b-tree
// names their table, yet they are its rows, found under it; among them the freed old records
// of rows written again since, each an older version naming its live row.
TEST(LiveCheck, OldRecordsOnALeafARangeDeleteFreedAreFoundUnderTheirTable) {
    TempDir dir;
    const FixtureRun run = Build(kFixtures[7], dir.path());
    ASSERT_TRUE(run.rows.ran()) << run.rows.message;
    std::size_t older = 0;
    for (std::size_t v = 0; v < run.score.versions.size(); ++v) {
        const VersionFacts& version = run.score.versions[v];
        if (version.kind == VersionKind::Live || !version.recoverable) continue;
        EXPECT_TRUE(run.score.foundOwn[v]) << "missed rowid " << version.row->rowid;
        if (version.kind == VersionKind::OlderVersion) ++older;
    }
    EXPECT_GT(older, 0u);
    EXPECT_EQ(run.score.counts.unattributed, 0u);
    EXPECT_EQ(run.score.counts.olderAsDeleted, 0u);
}

}  // namespace
