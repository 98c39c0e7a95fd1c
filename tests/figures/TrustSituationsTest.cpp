// The databases of the trust figures build, and their truth is what the engine and the files
// say: the live rows are the rows the engine reads back, every live row's cell as the truth
// computes it stands in the database or its log, and each situation holds what it is made to
// show (records of fewer values, rows tied to live ones by a key, one page in forty frames...).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/GroundTruth.h"
#include "tests/support/LogSituations.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustScore.h"
#include "tests/support/TrustSituations.h"

// A situation in a test's name and messages: its name.
void PrintTo(const Situation& situation, std::ostream* out) { *out << situation.name; }

namespace {

// The rows of `table` as the engine reads them from a copy of the database and its log.
std::vector<SqlRow> EngineRows(const std::string& path, const std::string& scratch,
                               const std::string& table) {
    // The same scratch path serves table after table, and copy_file fails when its target exists,
    // so what the call before left there has to go first.
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    const std::string copy = scratch + "/copy.db";
    std::filesystem::copy_file(path, copy);
    if (std::filesystem::exists(WalBeside(path))) {
        // The engine finds a log by the database's name, so the log is copied under the name that
        // belongs to the copy. Without it, rows committed only in the log would be missing from
        // the result. The engine may write to files it opens, which is why it gets copies and not
        // the evidence.
        std::filesystem::copy_file(WalBeside(path), WalBeside(copy));
    }
    DbBuilder db(copy);
    // The rowid is selected ahead of the table's own columns, so a result of 7, "a", "b" becomes
    // rowid 7 with the values "a", "b" in the loop below. The order by rowid is what lets the test
    // compare these rows with the truth index by index.
    std::vector<SqlRow> rows = db.Query("SELECT rowid, * FROM \"" + table + "\" ORDER BY rowid");
    for (SqlRow& row : rows) {
        row.rowid = row.values.front().integer;
        row.values.erase(row.values.begin());
    }
    return rows;
}

EvidenceFiles FilesOf(const DatabaseTruth& database) {
    const std::string wal = WalBeside(database.path);
    return LoadEvidence(database.path, std::filesystem::exists(wal) ? wal : "", "");
}

// --- what each situation is made to show ------------------------------------------------------

struct Built {
    // Points into the SituationTruth the test holds, which must outlive every Built made from it.
    const DatabaseTruth* database;
    EvidenceFiles files;
    std::vector<VersionFacts> versions;
};

using Shows = std::function<bool(const std::vector<Built>&)>;

// Looks through the versions of all the databases, and is false when there are none. Two calls
// joined by && may be satisfied by different versions, even in different databases.
bool AnyVersion(const std::vector<Built>& built,
                const std::function<bool(const Built&, const VersionFacts&)>& test) {
    return std::any_of(built.begin(), built.end(), [&](const Built& b) {
        return std::any_of(b.versions.begin(), b.versions.end(),
                           [&](const VersionFacts& v) { return test(b, v); });
    });
}

// A live row whose record holds fewer values than its table has columns, its cell in the files,
// and a deleted row written before the table gained its columns.
bool ShortRecords(const std::vector<Built>& built) {
    return AnyVersion(built,
                      [](const Built& b, const VersionFacts& v) {
                          // The two halves detect a short record differently. A live row's values
                          // are filled up to what the engine reads back, as the test below
                          // demands, so only recordValues tells that its record is shorter. A
                          // deleted row is recognised by its count of values, for example 3 values
                          // in a table that now has 5 columns.
                          return v.row->live && v.row->recordValues != 0 &&
                                 !CellPlaces(b.files, *v.table, *v.row).empty();
                      }) &&
           AnyVersion(built, [](const Built&, const VersionFacts& v) {
               return !v.row->live && v.row->values.size() < v.table->columns.size();
           });
}

bool ShortRecordsInTheLog(const std::vector<Built>& built) {
    // ShortRecords is false for an empty list, so front() is reached only when there is a
    // database. The log must hold at least two committed transactions.
    return ShortRecords(built) && CommittedTransactions(built.front().files.walImages) > 1;
}

bool DeletedDocumentsWithOverflow(const std::vector<Built>& built) {
    return AnyVersion(built, [](const Built& b, const VersionFacts& v) {
        // The recoverable test comes first, so a cell is built only for a deleted row whose
        // overflow pieces also still stand in the files.
        return !v.row->live && v.recoverable &&
               !BuildCell(b.files.main, *v.table, *v.row).overflow.empty();
    });
}

// An older version tied to its live row by a key alone: no live row has its rowid.
bool OlderVersionsByKey(const std::vector<Built>& built) {
    return AnyVersion(built, [](const Built&, const VersionFacts& v) {
        // An UPDATE that keeps the rowid gives equal numbers and does not count. A row deleted as
        // 5 and written again with the same key as 9 does, since liveRowid is 9.
        return v.kind == VersionKind::OlderVersion && v.liveRowid != v.row->rowid;
    });
}

// Counts the committed images of each page in the first database's log, with the page number as
// the index, and asks whether some page reaches forty.
bool OnePageInFortyFrames(const std::vector<Built>& built) {
    std::vector<int> frames;
    for (const ImageTruth& image : built.front().files.walImages) {
        if (image.state != DBSALVAGE_STATE_COMMITTED) continue;
        if (frames.size() <= static_cast<std::size_t>(image.page)) {
            // Grows to just past the page seen: with 3 counters and an image of page 7, the vector
            // becomes 8 long and index 7 exists. Counts already made are kept.
            frames.resize(static_cast<std::size_t>(image.page) + 1, 0);
        }
        ++frames[static_cast<std::size_t>(image.page)];
    }
    // With no committed image the vector is empty and max_element would return end(), which must
    // not be dereferenced.
    return !frames.empty() && *std::max_element(frames.begin(), frames.end()) >= 40;
}

bool DroppedLongSchemasAndDeletedPhotos(const std::vector<Built>& built) {
    const auto& tables = built.front().database->tables;
    const bool schemas = std::count_if(tables.begin(), tables.end(), [](const TableTruth& t) {
                             return t.dropped && t.sql.size() > 1000;
                         }) >= 10;
    return schemas && AnyVersion(built, [](const Built&, const VersionFacts& v) {
               return v.table->name == "photos" && !v.row->live &&
                      v.row->values.back().bytes.size() >= 6000;
           });
}

bool EightTablesOfOneShape(const std::vector<Built>& built) {
    std::vector<const TableTruth*> chats;
    for (const TableTruth& table : built.front().database->tables) {
        // A name shorter than the prefix simply compares unequal. The comparison is
        // case-sensitive.
        if (table.name.compare(0, 5, "Chat_") == 0) chats.push_back(&table);
    }
    // The count is checked first, so front() exists whenever the columns are compared. Tables
    // match when they have the same column names and declared types in the same order. Sizes are
    // compared before std::equal, which reads as many elements from the second range as the first
    // one has.
    return chats.size() == 8 && std::all_of(chats.begin(), chats.end(), [&](const TableTruth* t) {
               return t->columns.size() == chats.front()->columns.size() &&
                      std::equal(t->columns.begin(), t->columns.end(),
                                 chats.front()->columns.begin(),
                                 [](const ColumnTruth& a, const ColumnTruth& b) {
                                     return a.name == b.name && a.declaredType == b.declaredType;
                                 });
           });
}

bool RefreshedAndChangedRows(const std::vector<Built>& built) {
    return AnyVersion(built,
                      [](const Built&, const VersionFacts& v) {
                          return v.kind == VersionKind::Refreshed;
                      }) &&
           AnyVersion(built, [](const Built&, const VersionFacts& v) {
               // The kind Deleted excludes older and refreshed versions, so this is a favorite
               // that no live row repeats, beside the refreshed one asked for above.
               return v.kind == VersionKind::Deleted && v.table->name == "favorites";
           });
}

// A deleted row whose cell begins where it stood while its end was written over.
bool PartlyOverwrittenRows(const std::vector<Built>& built) {
    return AnyVersion(built, [](const Built& b, const VersionFacts& v) {
        if (v.row->live || v.recoverable || v.table->internal) return false;
        const CellImage cell = BuildCell(b.files.main, *v.table, *v.row);
        // The search skips the first four bytes, as the recoverable test does, because a freeblock
        // header overwrites them. It looks for bytes 4 to 35 of the cell. A cell longer than 40
        // bytes always has those, and at least 5 more after them that may have been lost.
        return cell.local.size() > 40 &&
               b.files.main.bytes.find(cell.local.substr(4, 32)) != std::string::npos;
    });
}

bool SameSchemaDroppedAndMadeAgain(const std::vector<Built>& built) {
    const auto& tables = built.front().database->tables;
    return std::any_of(tables.begin(), tables.end(), [&](const TableTruth& dropped) {
        return dropped.dropped && !dropped.rows.empty() &&
               std::any_of(tables.begin(), tables.end(), [&](const TableTruth& again) {
                   return !again.dropped && again.name == dropped.name && again.sql == dropped.sql;
               });
    });
}

// A live row whose cell stands in the file twice: a copy left on a page the delete freed.
bool LiveRowsLeftOnFreedPages(const std::vector<Built>& built) {
    return AnyVersion(built, [](const Built& b, const VersionFacts& v) {
        return v.row->live && !v.table->internal &&
               CellPlaces(b.files, *v.table, *v.row).size() > 1;
    });
}

Shows ShowsOf(const std::string& name) {
    // The names must equal those of TrustSituations exactly. A situation added there needs an
    // entry here, or its test fails.
    static const struct {
        const char* situation;
        bool (*shows)(const std::vector<Built>&);
    } kShows[] = {
        {"migrated", ShortRecords},
        {"migrated wal", ShortRecordsInTheLog},
        {"long documents", DeletedDocumentsWithOverflow},
        {"keyed updates", OlderVersionsByKey},
        {"settings frames", OnePageInFortyFrames},
        {"freed noise", DroppedLongSchemasAndDeletedPhotos},
        {"one shape", EightTablesOfOneShape},
        {"refreshed", RefreshedAndChangedRows},
        {"overwritten", PartlyOverwrittenRows},
        {"dropped and again", SameSchemaDroppedAndMadeAgain},
        {"rebalanced", LiveRowsLeftOnFreedPages},
    };
    for (const auto& entry : kShows) {
        if (name == entry.situation) return entry.shows;
    }
    // Becomes an empty function, which the test's ASSERT_TRUE reports as a situation without a
    // check.
    return nullptr;
}

// --- the test ---------------------------------------------------------------------------------

class TrustSituation : public ::testing::TestWithParam<Situation> {};

TEST_P(TrustSituation, BuildsWithATruthTheEngineAndTheFileBearOut) {
    TempDir dir;
    const SituationTruth truth = GetParam().build(dir.path());
    std::vector<Built> built;
    for (const DatabaseTruth& database : truth.databases) {
        SCOPED_TRACE(database.path);
        Built b{&database, FilesOf(database), {}};
        b.versions = DescribeVersions(database, b.files);
        std::size_t gone = 0;
        std::size_t recoverable = 0;
        for (const TableTruth& table : database.tables) {
            // The engine can no longer read a dropped table, so there is nothing to compare. Its
            // rows still count among the gone versions below.
            if (table.dropped) continue;
            std::vector<const RowTruth*> live;
            for (const RowTruth& row : table.rows) {
                if (!row.live) continue;
                live.push_back(&row);
                EXPECT_FALSE(CellPlaces(b.files, table, row).empty())
                    << table.name << " rowid " << row.rowid << ": its cell is not in the files";
            }
            // Placed after the loop above, so the live rows of the engine's own tables are still
            // checked for their cells but not compared with a query.
            if (table.internal) continue;
            const std::vector<SqlRow> engine =
                EngineRows(database.path, dir.path() + "/view", table.name);
            std::sort(live.begin(), live.end(),
                      [](const RowTruth* a, const RowTruth* c) { return a->rowid < c->rowid; });
            // Must be an ASSERT: the loop below indexes live by the engine's row count and would
            // run past the end if the truth had fewer rows.
            ASSERT_EQ(engine.size(), live.size()) << table.name;
            for (std::size_t i = 0; i < engine.size(); ++i) {
                EXPECT_EQ(engine[i].rowid, live[i]->rowid) << table.name;
                EXPECT_TRUE(engine[i].values.size() == live[i]->values.size() &&
                            std::equal(engine[i].values.begin(), engine[i].values.end(),
                                       live[i]->values.begin(), SameSqlValue))
                    << table.name << " rowid " << engine[i].rowid;
            }
        }
        for (const VersionFacts& version : b.versions) {
            if (version.row->live || version.table->internal) continue;
            ++gone;
            if (version.recoverable) ++recoverable;
        }
        // Checked for each database on its own, so one without a deleted row, or without a
        // recoverable one, cannot hide behind another of the same situation.
        EXPECT_GT(gone, 0u);
        EXPECT_GT(recoverable, 0u);
        built.push_back(std::move(b));
    }
    // Runs once all databases are described, since what a situation shows may be spread over
    // several of them.
    const Shows shows = ShowsOf(GetParam().name);
    ASSERT_TRUE(shows) << "no check of what " << GetParam().name << " shows";
    EXPECT_TRUE(shows(built)) << GetParam().name << " does not show what it is made to";
}

std::string NameOf(const ::testing::TestParamInfo<Situation>& info) {
    std::string name = info.param.name;
    // Test names in GoogleTest may not contain spaces, so "long documents" becomes
    // "long_documents". Names must remain distinct after this.
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(AppDatabases, TrustSituation, ::testing::ValuesIn(TrustSituations()),
                         NameOf);

}  // namespace
