// The extended recovery of databases with a write-ahead log or a hot journal beside them, against
// the truth of what the engine wrote: the deleted rows that stand in a frame or a journal record
// come back naming that image and its state as an independent reading of the log's bytes gives
// it, nothing is invented, tables only the log holds are scanned, and the evidence is left as
// it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "platform/File.h"
#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/TempDir.h"

namespace {

std::string ExistingOrNone(const std::string& path) { return FileExists(path) ? path : ""; }

// The states of the log or journal images an independent reading of a situation's files must
// show, so that a situation that failed to make what it is named after shows as a failure.
std::set<int> StatesMade(const std::string& situation) {
    if (situation == "wal restarted") return {DBSALVAGE_STATE_COMMITTED, DBSALVAGE_STATE_STALE};
    if (situation == "wal uncommitted") {
        return {DBSALVAGE_STATE_COMMITTED, DBSALVAGE_STATE_UNCOMMITTED};
    }
    if (situation == "wal damaged") {
        return {DBSALVAGE_STATE_COMMITTED, DBSALVAGE_STATE_UNCOMMITTED, DBSALVAGE_STATE_INVALID};
    }
    if (situation == "hot journal") return {DBSALVAGE_STATE_JOURNALED};
    return {DBSALVAGE_STATE_COMMITTED};
}

TEST(LogRecovery, FindsTheRowsOnlyTheLogOrJournalHoldsWithTheirImageAndState) {
    std::size_t inLog = 0;
    std::size_t foundInLog = 0;
    std::size_t reported = 0;
    std::size_t invented = 0;
    for (const Situation& situation : LogSituations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const SituationTruth truth = situation.build(dir.path());
        std::set<int> states;
        std::size_t situationInLog = 0;
        std::size_t situationFound = 0;
        for (const DatabaseTruth& database : truth.databases) {
            SCOPED_TRACE(database.path);
            const EvidenceFiles files =
                LoadEvidence(database.path, ExistingOrNone(WalBeside(database.path)),
                             ExistingOrNone(JournalBeside(database.path)));
            for (const auto* images : {&files.walImages, &files.journalImages}) {
                for (const ImageTruth& image : *images) states.insert(image.state);
            }
            const std::vector<DeletedRow> deleted = DeletedRows(database, files.main);
            std::vector<std::vector<CellPlace>> logPlaces;
            for (const DeletedRow& row : deleted) {
                std::vector<CellPlace> log;
                for (const CellPlace& place : CellPlaces(files, *row.table, *row.row)) {
                    if (place.image != DBSALVAGE_IMAGE_MAIN) log.push_back(place);
                }
                logPlaces.push_back(std::move(log));
            }

            const ReportedRun run = CollectRows(database.path, true);
            ASSERT_TRUE(run.ran()) << run.message;
            const RunScore score = Score(database, deleted, run);
            EXPECT_EQ(score.liveReported, 0u) << "live rows reported as deleted";
            const std::vector<bool> found = FoundInPlace(run.encoding, deleted, logPlaces, run);
            for (std::size_t i = 0; i < deleted.size(); ++i) {
                if (logPlaces[i].empty()) continue;
                ++situationInLog;
                if (found[i]) ++situationFound;
            }
            reported += score.reported;
            invented += score.invented;
        }
        for (const int state : StatesMade(situation.name)) {
            EXPECT_EQ(states.count(state), 1u)
                << "no image " << dbsalvage_state_name(state) << " in the log or journal";
        }
        EXPECT_GT(situationInLog, 0u) << "no deleted row stands in the log or journal";
        EXPECT_GE(situationFound * 100, situationInLog * 90)
            << situationFound << " of " << situationInLog << " rows in the log found there";
        inLog += situationInLog;
        foundInLog += situationFound;
    }
    EXPECT_GE(foundInLog * 100, inLog * 97)
        << foundInLog << " of " << inLog << " rows in the log or journal found there";
    EXPECT_LE(invented * 100, reported * 2) << invented << " of " << reported << " invented";
}

TEST(LogRecovery, TablesOnlyTheLogHoldsAreListedAndScanned) {
    TempDir dir;
    const SituationTruth truth = BuildWalNewTable(dir.path());
    const std::string& path = truth.databases.at(0).path;
    dbsalvage* db = dbsalvage_open(path.c_str());
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
    const dbsalvage_table* dialled = dbsalvage_find_table(db, "dialled");
    ASSERT_NE(dialled, nullptr);
    EXPECT_NE(dialled->flags & DBSALVAGE_TABLE_LIVE_VIEW_ONLY, 0u);
    const dbsalvage_table* entries = dbsalvage_find_table(db, "entries");
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->flags & DBSALVAGE_TABLE_LIVE_VIEW_ONLY, 0u);
    // Dropped before any checkpoint: no schema the engine reads names it.
    EXPECT_EQ(dbsalvage_find_table(db, "drafts"), nullptr);
    dbsalvage_close(db);

    const ReportedRun run = CollectRows(path, true);
    ASSERT_TRUE(run.ran()) << run.message;
    std::map<std::string, std::size_t> byTable;
    for (const ReportedRow& row : run.rows) {
        if (HasPlace(row, DBSALVAGE_IMAGE_WAL, DBSALVAGE_STATE_COMMITTED)) ++byTable[row.table];
    }
    EXPECT_GT(byTable["dialled"], 0u);
    // The dropped table comes back from its schema row in the log's images.
    EXPECT_GT(byTable["drafts"], 0u);
}

// The page map is the live view's: the pages of a table created since the last checkpoint are
// that table's, though the database file alone does not have them.
TEST(LogRecovery, ThePageMapHoldsThePagesOnlyTheLogHas) {
    TempDir dir;
    const SituationTruth truth = BuildWalNewTable(dir.path());
    const std::string& path = truth.databases.at(0).path;
    dbsalvage* db = dbsalvage_open(path.c_str());
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
    const dbsalvage_table* dialled = dbsalvage_find_table(db, "dialled");
    ASSERT_NE(dialled, nullptr);
    const std::int64_t count = dbsalvage_page_map(db, nullptr, 0);
    ASSERT_GE(count, dialled->root_page);
    std::vector<dbsalvage_page> pages(static_cast<std::size_t>(count));
    ASSERT_EQ(dbsalvage_page_map(db, pages.data(), count), count);
    std::int64_t ofDialled = 0;
    for (const dbsalvage_page& page : pages) {
        if (page.root_page != dialled->root_page) continue;
        EXPECT_TRUE(page.kind == DBSALVAGE_PAGE_TABLE_LEAF ||
                    page.kind == DBSALVAGE_PAGE_TABLE_INTERIOR)
            << dbsalvage_page_kind_name(page.kind);
        ++ofDialled;
    }
    EXPECT_GE(ofDialled, 1);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    const std::int64_t inFile = status.st_size / dbsalvage_get_info(db)->page_size;
    EXPECT_GT(dialled->root_page, inFile);
    EXPECT_GT(count, inFile);
    dbsalvage_close(db);
}

// What a file is: its bytes, and the times a write or a change of its metadata would move.
struct FileState {
    std::string bytes;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileState& other) const {
        return bytes == other.bytes && modified == other.modified && changed == other.changed;
    }
};

std::map<std::string, FileState> Snapshot(const std::string& directory) {
    std::map<std::string, FileState> files;
    for (const std::string& name :
         platform::ListDirectory(directory).value_or(std::vector<std::string>{})) {
        const std::string path = directory + "/" + name;
        const std::optional<platform::FileStatus> status = platform::StatusOf(path);
        if (!status) continue;
        FileState state;
        state.bytes = ReadFileBytes(path);
        state.modified = status->modifiedSeconds * 1000000000LL + status->modifiedNanoseconds;
        state.changed = status->changedSeconds * 1000000000LL + status->changedNanoseconds;
        files[name] = std::move(state);
    }
    return files;
}

TEST(LogRecovery, TheDatabaseItsLogAndItsJournalAreLeftAsTheyWere) {
    for (const auto build : {BuildWalDeletes, BuildWalUncommitted, BuildHotJournal}) {
        TempDir dir;
        const SituationTruth truth = build(dir.path());
        SCOPED_TRACE(truth.name);
        const std::string& path = truth.databases.at(0).path;
        const bool wal = FileExists(WalBeside(path));
        ASSERT_TRUE(wal || FileExists(JournalBeside(path)));
        const std::map<std::string, FileState> before = Snapshot(dir.path());
        for (const bool extended : {false, true}) {
            const ReportedRun run = CollectRows(path, extended);
            ASSERT_TRUE(run.ran()) << run.message;
        }
        // The log named explicitly, read the same way.
        dbsalvage* db = dbsalvage_open_with(path.c_str(), wal ? WalBeside(path).c_str() : "",
                                            wal ? "" : JournalBeside(path).c_str());
        ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
        ASSERT_EQ(dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, 1), DBSALVAGE_OK);
        EXPECT_EQ(dbsalvage_run(db), DBSALVAGE_OK);
        dbsalvage_close(db);
        // No file changed, none added (no -shm, no rolled-back journal), none removed.
        EXPECT_TRUE(Snapshot(dir.path()) == before);
    }
}

}  // namespace
