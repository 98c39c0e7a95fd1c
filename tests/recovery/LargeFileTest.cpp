// Databases of 2 GiB and more are scanned like any other: pages past the 2 GiB mark are
// collected, read and searched. The file is sparse, so it takes little room on disk.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "parser/PagePaser.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/RecordMatch.h"
#include "tests/support/Session.h"
#include "tests/support/TempDir.h"

namespace {

constexpr std::int64_t kPageSize = 65536;
constexpr std::int64_t kFarPage = 40001;  // starts 2.4 GiB into the file

void PutU32(std::string& bytes, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (24 - 8 * i));
    }
}

void WritePage(const std::string& path, std::int64_t pageNo, const std::string& page) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>((pageNo - 1) * kPageSize));
    file.write(page.data(), static_cast<std::streamsize>(page.size()));
    ASSERT_TRUE(file.good());
}

// Whether files in `dir` can have holes: a file with one byte written 1 GiB in must take
// little room.
bool SparseFilesWork(const TempDir& dir) {
#if defined(_WIN32)
    // NTFS makes a file sparse only when asked (FSCTL_SET_SPARSE), which the engine never does:
    // the 2 GiB database would take 2 GiB of disk.
    static_cast<void>(dir);
    return false;
#else
    const std::string probe = dir.File("probe");
    {
        std::ofstream out(probe, std::ios::binary);
        out.seekp(std::streamoff{1} << 30);
        out.put('x');
    }
    struct stat info {};
    const bool sparse = ::stat(probe.c_str(), &info) == 0 &&
                        static_cast<std::int64_t>(info.st_blocks) * 512 < (std::int64_t{1} << 24);
    std::remove(probe.c_str());
    return sparse;
#endif
}

TEST(LargeFile, PagesPast2GiBAreCollectedAndSearched) {
    TempDir dir;
    if (!SparseFilesWork(dir)) GTEST_SKIP() << "this file system has no sparse files";
    const std::string path = dir.File("big.db");
    DbBuilder db(path, static_cast<int>(kPageSize));
    db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
    for (int i = 1; i <= 50; ++i) {
        db.Exec("INSERT INTO t (body) VALUES ('row " + std::to_string(i) + " far away')");
    }
    db.Delete("t", "id % 5 = 0 AND id < 50");
    const auto root = db.Query("SELECT rootpage FROM sqlite_master WHERE name = 't'")
                          .front()
                          .values.front()
                          .integer;
    std::vector<SqlRow> live;
    for (SqlRow& row : db.Query("SELECT rowid, * FROM t ORDER BY rowid")) {
        row.rowid = row.values.front().integer;
        row.values.erase(row.values.begin());
        live.push_back(std::move(row));
    }
    // The table's root moves past 2 GiB: its leaf is copied there and the schema points at it.
    db.Exec("PRAGMA writable_schema=ON; UPDATE sqlite_master SET rootpage = " +
            std::to_string(kFarPage) + " WHERE name = 't'; PRAGMA writable_schema=OFF;");
    db.Close();

    std::string bytes = ReadFileBytes(path);
    const std::string leaf = bytes.substr(static_cast<std::size_t>((root - 1) * kPageSize),
                                          static_cast<std::size_t>(kPageSize));
    // Header: 28 database size in pages; 32 first freelist trunk. The freelist is one trunk
    // past 2 GiB listing one leaf further on, another copy of the table's leaf.
    std::string header = bytes.substr(0, static_cast<std::size_t>(kPageSize));
    PutU32(header, 28, static_cast<std::uint32_t>(kFarPage + 2));
    PutU32(header, 32, static_cast<std::uint32_t>(kFarPage + 1));
    std::string trunk(static_cast<std::size_t>(kPageSize), '\0');
    PutU32(trunk, 4, 1);
    PutU32(trunk, 8, static_cast<std::uint32_t>(kFarPage + 2));
    WritePage(path, 1, header);
    WritePage(path, kFarPage, leaf);
    WritePage(path, kFarPage + 1, trunk);
    WritePage(path, kFarPage + 2, leaf);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    ASSERT_GT(static_cast<std::int64_t>(info.st_size), std::int64_t{1} << 31);

    Session session(path);
    session.Scan({"t"});
    const DeletedRecordList& list = session.Records("t");
    EXPECT_TRUE(MissingRows(list, db.deleted(), 0).empty());
    // The freelist's copy of the page is searched whole: the cells in front of its first
    // freeblock (the newest rows, 46 to 50) read back complete, and only from there.
    const std::vector<SqlRow> newest(live.end() - 5, live.end());
    const std::vector<SqlRow> missingLive = MissingRows(list, newest, 0);
    EXPECT_TRUE(missingLive.empty()) << Describe(missingLive);
    ASSERT_EQ(session.Parsers().size(), 2u);
    EXPECT_EQ(session.Parsers()[0]->leafPages,
              std::vector<std::int32_t>{static_cast<std::int32_t>(kFarPage)});
    EXPECT_EQ(session.Parsers()[1]->leafPages,
              std::vector<std::int32_t>{static_cast<std::int32_t>(kFarPage + 2)});
}

}  // namespace
