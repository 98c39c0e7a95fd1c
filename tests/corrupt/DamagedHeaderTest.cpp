// Damaged headers and schemas: a database header whose page count or page size the file does not
// bear out, a SQLite header followed by garbage, a schema with one row the engine cannot read.
// Each must be said (a warning on the handle), bounded by what the file holds, and recover what
// can still be recovered; none may make a live row a deleted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/DamagedDatabases.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Session.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
        return text.find(part) != std::string::npos;
    });
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) all += text + "\n";
    return all;
}

// The first value of each row the run delivered for `table` ("" for every table), as text.
std::multiset<std::string> FirstValues(const StreamRun& run, const std::string& table = "") {
    std::multiset<std::string> values;
    for (const StreamRow& row : run.rows) {
        if ((table.empty() || row.table == table) && !row.values.empty() && row.values[0].bytes) {
            values.insert(*row.values[0].bytes);
        }
    }
    return values;
}

std::int64_t FilePages(const std::string& path, std::int64_t pageSize) {
    return static_cast<std::int64_t>(ReadFileBytes(path).size()) / pageSize;
}

// The extended recovery as the command runs it: the rows shown at the default certainty.
StreamOptions Extended() {
    StreamOptions options;
    options.extended = true;
    options.certainty = DBSALVAGE_CERTAINTY_PROBABLE;
    options.mapPages = true;
    return options;
}

// The three tables, sound, at `path`, and what the extended recovery gives of them.
StreamRun SoundThreeTables(const std::string& path) {
    MakeThreeTables(path, nullptr);
    return RunStream(path, Extended());
}

TEST(DamagedHeader, APageCountPastTheFileEndIsBoundedByThePagesItHolds) {
    TempDir dir;
    const std::string sound = dir.File("sound.db");
    const StreamRun soundRun = SoundThreeTables(sound);
    ASSERT_TRUE(soundRun.ran()) << soundRun.message;
    ASSERT_TRUE(soundRun.warnings.empty()) << Joined(soundRun.warnings);
    const std::int64_t pages = FilePages(sound, 4096);
    ASSERT_EQ(soundRun.pageCount, pages);

    for (const std::uint32_t claim : {0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claim);
        const std::string path = dir.File("claims.db");
        WriteFileBytes(path, ReadFileBytes(sound));
        PatchField(path, kPageCountField, 4, claim);
        const StreamRun run = RunStream(path, Extended());
        ASSERT_TRUE(run.ran()) << run.message;
        EXPECT_EQ(run.pageCount, pages);
        EXPECT_EQ(run.pageMapLength, pages);
        EXPECT_TRUE(AnyContains(run.warnings, "the header gives " + std::to_string(claim) +
                                                  " pages, but the file holds " +
                                                  std::to_string(pages)))
            << Joined(run.warnings);
        // The engine refuses such a header; the tables are read all the same, and every row the
        // sound file gives comes back under its own table.
        for (const char* table : {"calls", "contacts"}) {
            EXPECT_EQ(FirstValues(run, table), FirstValues(soundRun, table)) << table;
        }
    }
}

TEST(DamagedHeader, APageSizeTheFileDoesNotBearOutIsTakenFromTheFilesPages) {
    struct Case {
        int pageSize;
        std::uint32_t field;
        const char* said;  // how the warning names the field
    };
    const Case cases[] = {
        {512, 0, "page size field (0) is no page size SQLite writes"},
        {1024, 1000, "page size field (1000) is no page size SQLite writes"},
        {4096, 3, "page size field (3) is no page size SQLite writes"},
        {8192, 0x7FFF, "page size field (32767) is no page size SQLite writes"},
        {65536, 0, "page size field (0) is no page size SQLite writes"},
        // 1 stands for 65536, a page size of which the file does not hold one page.
        {1024, 1, "page size (65536) is larger than the file"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pageSize) + " stored as " + std::to_string(c.field));
        const std::string sound =
            dir.File("sound-" + std::to_string(c.pageSize) + "-" + std::to_string(c.field) + ".db");
        const ThreeTables made = MakeThreeTables(sound, nullptr, c.pageSize);
        const std::string path = dir.File("damaged.db");
        WriteFileBytes(path, ReadFileBytes(sound));
        PatchField(path, kPageSizeField, 2, c.field);

        const StreamRun run = RunStream(path, Extended());
        ASSERT_TRUE(run.ran()) << run.message;
        EXPECT_EQ(run.pageSize, static_cast<std::uint32_t>(c.pageSize));
        EXPECT_EQ(run.pageCount, FilePages(path, c.pageSize));
        EXPECT_TRUE(AnyContains(run.warnings, c.said)) << Joined(run.warnings);
        EXPECT_TRUE(
            AnyContains(run.warnings, "pages are read as " + std::to_string(c.pageSize) + " bytes"))
            << Joined(run.warnings);
        // The engine reads no schema, so no row is compared with the live rows: none is called
        // deleted. The live tables' pages are still known from the schema table's own cells, so
        // no live cell is read as a row, and nothing found was never written.
        EXPECT_TRUE(AnyContains(run.warnings, "the rows found are unattributed and unchecked"))
            << Joined(run.warnings);
        std::set<std::string> written(made.deleted.begin(), made.deleted.end());
        written.insert(made.live.begin(), made.live.end());
        for (const StreamRow& row : run.rows) {
            EXPECT_EQ(row.flags & DBSALVAGE_ROW_CHECKED, 0u) << Describe(row);
            ASSERT_FALSE(row.values.empty());
            const std::string first = row.values[0].bytes.value_or("");
            EXPECT_TRUE(written.count(first) != 0 || first.rfind("note ", 0) == 0) << Describe(row);
        }
    }
}

TEST(DamagedHeader, ASqliteHeaderFollowedByGarbageSaysWhatItCannotRead) {
    struct Case {
        const char* what;
        std::uint32_t pageSizeField;  // 0: the garbage's own bytes
    };
    const Case cases[] = {{"the garbage's page size", 0}, {"a page size of 4096", 4096}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("garbage.db");
        WriteHeaderAndGarbage(path, 64 * 1024);
        if (c.pageSizeField != 0) PatchField(path, kPageSizeField, 2, c.pageSizeField);

        const StreamRun extended = RunStream(path, Extended());
        ASSERT_EQ(extended.openCode, DBSALVAGE_OK) << extended.message;
        EXPECT_TRUE(AnyContains(extended.warnings, "the engine cannot read the schema ("))
            << Joined(extended.warnings);
        EXPECT_TRUE(extended.rows.empty());
        if (c.pageSizeField == 0) {
            EXPECT_TRUE(AnyContains(extended.warnings, "no page of the file shows one"))
                << Joined(extended.warnings);
            EXPECT_EQ(extended.runCode, DBSALVAGE_CANTOPEN);
            EXPECT_NE(extended.message.find("no page size is known"), std::string::npos)
                << extended.message;
        } else {
            EXPECT_EQ(extended.runCode, DBSALVAGE_OK) << extended.message;
        }
        // The faithful scan reads what the host reads: nothing, and it ends.
        const StreamRun faithful = RunStream(path);
        EXPECT_TRUE(faithful.rows.empty());
        EXPECT_FALSE(faithful.warnings.empty());
    }
}

TEST(DamagedSchema, ARowTheEngineCannotReadHidesNoOtherTable) {
    TempDir dir;
    const StreamRun soundRun = SoundThreeTables(dir.File("sound.db"));
    ASSERT_TRUE(soundRun.ran()) << soundRun.message;

    for (const SchemaDamage& damage : kSchemaDamages) {
        SCOPED_TRACE(damage.what);
        const std::string path = dir.File(std::string("damaged.db"));
        for (const char* side : {"", "-journal"}) std::remove((path + side).c_str());
        const ThreeTables made = MakeThreeTables(path, &damage);

        dbsalvage* db = dbsalvage_open(path.c_str());
        ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
        EXPECT_NE(dbsalvage_find_table(db, "calls"), nullptr);
        EXPECT_NE(dbsalvage_find_table(db, "contacts"), nullptr);
        ASSERT_GE(dbsalvage_warning_count(db), 1u);
        EXPECT_EQ(std::string(dbsalvage_warning_at(db, 0))
                      .rfind("the engine cannot read the schema whole (malformed database schema "
                             "(notes)",
                             0),
                  0u)
            << dbsalvage_warning_at(db, 0);
        EXPECT_EQ(dbsalvage_warning_at(db, dbsalvage_warning_count(db)), nullptr);
        dbsalvage_close(db);

        // The extended recovery gives the other tables' deleted rows, in their own tables and
        // read from their own b-trees, as the sound file does; no live row among them.
        const StreamRun run = RunStream(path, Extended());
        ASSERT_TRUE(run.ran()) << run.message;
        for (const char* table : {"calls", "contacts"}) {
            EXPECT_EQ(FirstValues(run, table), FirstValues(soundRun, table)) << table;
        }
        const std::multiset<std::string> found = FirstValues(run);
        for (const std::string& live : made.live) EXPECT_EQ(found.count(live), 0u) << live;
        for (const std::string& deleted : made.deleted) {
            EXPECT_EQ(found.count(deleted), 1u) << deleted;
        }

        // The faithful scan reads the schema as the host does, and says that it recovers
        // nothing where the host recovers nothing.
        const StreamRun faithful = RunStream(path);
        ASSERT_TRUE(faithful.ran()) << faithful.message;
        EXPECT_TRUE(faithful.rows.empty());
        EXPECT_TRUE(AnyContains(faithful.warnings,
                                "the faithful scan reads the schema as the "
                                "host interface does"))
            << Joined(faithful.warnings);
        Session host(path);
        EXPECT_TRUE(host.ScanOne("calls").records.empty());
    }
}

}  // namespace
