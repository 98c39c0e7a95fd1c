// The records the extended recovery keeps wait in a spill file among the private temporary
// files; where none can be made (TMPDIR names no directory) they stay in memory, and every row
// must come out the same: the same values, places, flags, certainty and order, at one thread
// and at several.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/GroundTruth.h"
#include "tests/support/Situations.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

void Values(std::ostream& out, const std::vector<StreamValue>& values) {
    for (const StreamValue& value : values) {
        out << ' ' << value.serialType << '/' << value.flags << '/'
            << (value.bytes ? *value.bytes : std::string("-"));
    }
}

// Everything a row says, on one line.
std::string Line(const StreamRow& row) {
    std::ostringstream out;
    out << row.table << ' ' << row.tableFlags << ' ' << row.parser << ' ' << row.rowid << ' '
        << row.rowidStatus << ' ' << row.region << ' ' << row.header << ' ' << row.attribution
        << ' ' << row.page << ' ' << row.offset << ' ' << row.flags << ' ' << row.certainty << ' '
        << row.reasons << ' ' << row.candidates << ' ' << row.sameAsLive.value_or(-1) << ' '
        << row.liveRowid.value_or(-1) << " values";
    Values(out, row.values);
    for (const std::vector<StreamValue>& reading : row.readings) {
        out << " reading";
        Values(out, reading);
    }
    for (const dbsalvage_place& place : row.places) {
        out << " place " << place.region << ' ' << place.image << ' ' << place.page << ' '
            << place.offset << ' ' << place.frame << ' ' << place.state << ' ' << place.transaction;
    }
    return out.str();
}

std::vector<std::string> Described(const StreamRun& run) {
    std::vector<std::string> rows;
    for (const StreamRow& row : run.rows) rows.push_back(Line(row));
    return rows;
}

bool HasLog(const std::string& path) {
    return std::filesystem::exists(path + "-wal") || std::filesystem::exists(path + "-journal");
}

TEST(KeptRecords, TheSameRowsWhenNoSpillFileCanBeMade) {
    std::size_t compared = 0;
    for (const Situation& situation : Situations()) {
        SCOPED_TRACE(situation.name);
        TempDir dir;
        const SituationTruth truth = situation.build(dir.path());
        for (const DatabaseTruth& database : truth.databases) {
            // A database with a log needs a private file for its live view, which the run
            // without temporary files cannot make.
            if (HasLog(database.path)) continue;
            SCOPED_TRACE(database.path);
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(threads);
                StreamOptions options;
                options.extended = true;
                options.threads = threads;
                const StreamRun spilled = RunStream(database.path, options);
                ASSERT_TRUE(spilled.ran()) << spilled.message;
                StreamRun held;
                {
                    const TemporaryDirectoryScope missing(dir.File("no such directory"));
                    held = RunStream(database.path, options);
                }
                ASSERT_TRUE(held.ran()) << held.message;
                EXPECT_EQ(Described(held), Described(spilled));
                compared += spilled.rows.size();
            }
        }
    }
    EXPECT_GT(compared, 1000u) << "rows compared";
}

}  // namespace
