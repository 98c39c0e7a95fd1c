// The headers of the format layer read from files the SQLite engine wrote: the database header,
// a freelist trunk, the write-ahead log's header and frames and the rollback journal's header and
// records; and, by hand, what the engine cannot be made to write (cut and damaged headers).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "format/DatabaseHeader.h"
#include "format/FreelistTrunk.h"
#include "format/JournalRecord.h"
#include "format/LogFrame.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/PageBytes.h"
#include "tests/support/TempDir.h"

namespace {

const unsigned char* BytesOf(const std::string& file) {
    return reinterpret_cast<const unsigned char*>(file.data());
}

std::int64_t Pragma(DbBuilder& db, const std::string& name) {
    return db.Query("PRAGMA " + name).at(0).values.at(0).integer;
}

// A table of rows of 200 bytes, most of them deleted: their pages go to the freelist.
void FillAndThin(DbBuilder& db) {
    db.Exec("CREATE TABLE t (a TEXT)");
    db.Exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO t SELECT printf('%0200d', i) FROM n");
    db.Exec("DELETE FROM t WHERE rowid > 20");
}

TEST(DatabaseHeader, ReadsEveryFieldTheEngineWrote) {
    for (const int pageSize : {1024, 65536}) {
        SCOPED_TRACE("page size " + std::to_string(pageSize));
        TempDir dir;
        const std::string path = dir.File("header.db");
        DbBuilder db(path, pageSize);
        db.Exec("PRAGMA encoding = 'UTF-16le'; PRAGMA user_version = 7;");
        db.Exec("PRAGMA application_id = -559038737");  // 0xDEADBEEF
        FillAndThin(db);
        const std::int64_t pages = Pragma(db, "page_count");
        const std::int64_t freelist = Pragma(db, "freelist_count");
        db.Close();

        const std::string file = ReadFileBytes(path);
        const DatabaseHeader header = DatabaseHeader::Read(BytesOf(file), file.size());
        EXPECT_TRUE(header.ok);
        EXPECT_TRUE(header.magic);
        EXPECT_EQ(header.pageSizeField, pageSize == 65536 ? 1 : pageSize);
        EXPECT_EQ(header.pageSize(), static_cast<std::uint32_t>(pageSize));
        EXPECT_EQ(header.writeVersion, 1);  // a rollback journal
        EXPECT_EQ(header.readVersion, 1);
        EXPECT_EQ(header.reservedBytes, 0);
        EXPECT_EQ(header.maxPayloadFraction, 64);
        EXPECT_EQ(header.minPayloadFraction, 32);
        EXPECT_EQ(header.leafPayloadFraction, 32);
        EXPECT_TRUE(header.pageCountValid());
        EXPECT_EQ(header.pageCount, pages);
        EXPECT_EQ(header.firstTrunk != 0, freelist > 0);
        EXPECT_EQ(header.freelistPages, freelist);
        EXPECT_EQ(header.schemaFormat, 4u);
        EXPECT_FALSE(header.autoVacuum());
        EXPECT_EQ(header.textEncoding, 2u);
        EXPECT_EQ(header.userVersion, 7u);
        EXPECT_EQ(header.applicationId, 0xDEADBEEFu);
        EXPECT_EQ(header.sqliteVersion, static_cast<std::uint32_t>(sqlite3_libversion_number()));

        // Cut at 50 bytes: the fields up to offset 48 are there, those past it read 0.
        const DatabaseHeader cut = DatabaseHeader::Read(BytesOf(file), 50);
        EXPECT_FALSE(cut.ok);
        EXPECT_EQ(cut.pageSize(), header.pageSize());
        EXPECT_EQ(cut.schemaFormat, header.schemaFormat);
        EXPECT_EQ(cut.textEncoding, 0u);
        EXPECT_EQ(cut.sqliteVersion, 0u);
    }
    const Bytes other = TextBytes("SQLite format 2");
    EXPECT_FALSE(DatabaseHeader::Read(other.data(), other.size()).magic);
}

TEST(FreelistTrunk, ListsTheLeavesTheEngineFreed) {
    TempDir dir;
    const std::string path = dir.File("freelist.db");
    DbBuilder db(path, 1024);
    FillAndThin(db);
    const std::int64_t freelist = Pragma(db, "freelist_count");
    const std::int64_t pages = Pragma(db, "page_count");
    db.Close();

    const std::string file = ReadFileBytes(path);
    const DatabaseHeader header = DatabaseHeader::Read(BytesOf(file), file.size());
    const std::size_t at = (header.firstTrunk - 1) * std::size_t{1024};
    const FreelistTrunk trunk(BytesOf(file) + at, 1024);
    // Fewer than 254 freed pages: one trunk lists them all.
    ASSERT_LT(freelist, 255);
    EXPECT_EQ(trunk.next(), 0u);
    EXPECT_EQ(trunk.leafCount(), freelist - 1);
    std::set<std::uint32_t> leaves;
    for (std::size_t i = 0; i < trunk.leafCount(); ++i) leaves.insert(trunk.Leaf(i));
    EXPECT_EQ(leaves.size(), trunk.leafCount());
    EXPECT_GE(*leaves.begin(), 2u);
    EXPECT_LE(*leaves.rbegin(), static_cast<std::uint32_t>(pages));
    EXPECT_EQ(leaves.count(header.firstTrunk), 0u);
}

TEST(FreelistTrunk, ListsNoMoreLeavesThanItsBytesHold) {
    // A trunk of 24 bytes claiming 1000 leaves holds 4.
    const Bytes bytes = HexBytes(
        "00 00 00 09  00 00 03 E8  00 00 00 02 00 00 00 03 00 00 00 04 "
        "00 00 00 05");
    const FreelistTrunk trunk(bytes.data(), bytes.size());
    EXPECT_EQ(trunk.next(), 9u);
    EXPECT_EQ(trunk.leafCountField(), 1000u);
    EXPECT_EQ(trunk.leafRoom(), 4u);
    EXPECT_EQ(trunk.leafCount(), 4u);
    EXPECT_EQ(trunk.Leaf(3), 5u);
    EXPECT_EQ(trunk.Leaf(4), 0u);
    // The first 8 bytes alone give the next trunk and the count, and no leaf.
    const FreelistTrunk head(bytes.data(), 8);
    EXPECT_EQ(head.leafCountField(), 1000u);
    EXPECT_EQ(head.leafCount(), 0u);
}

// A database in WAL mode whose log is read while the engine still holds it, every frame
// uncheckpointed.
TEST(LogFrame, ReadsTheHeaderAndEveryFrameTheEngineWrote) {
    TempDir dir;
    const std::string path = dir.File("wal.db");
    DbBuilder db(path, 1024);
    db.Exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
    FillAndThin(db);
    const std::int64_t pages = Pragma(db, "page_count");
    const std::string log = ReadFileBytes(path + "-wal");
    db.Close();

    ASSERT_GT(log.size(), WalHeader::kSize);
    const WalHeader header = WalHeader::Read(BytesOf(log), log.size());
    EXPECT_TRUE(header.ok);
    EXPECT_TRUE(header.hasMagic());
    EXPECT_EQ(header.version, WalHeader::kVersion);
    EXPECT_EQ(header.pageSize, 1024u);
    std::uint32_t sum[2] = {0, 0};
    WalChecksum(BytesOf(log), WalHeader::kChecksummed, header.bigEndianWords(), sum);
    EXPECT_EQ(sum[0], header.checksum1);
    EXPECT_EQ(sum[1], header.checksum2);

    const std::size_t frameSize = WalFrameHeader::kSize + 1024;
    const std::size_t frames = (log.size() - WalHeader::kSize) / frameSize;
    ASSERT_GT(frames, 1u);
    WalFrameHeader last;
    for (std::size_t n = 1; n <= frames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const auto at =
            static_cast<std::size_t>(WalFrameOffset(static_cast<std::int64_t>(n), 1024));
        ASSERT_EQ(at, WalHeader::kSize + (n - 1) * frameSize);
        last = WalFrameHeader::Read(BytesOf(log) + at, frameSize);
        EXPECT_TRUE(last.SaltsOf(header));
        EXPECT_GE(last.pageNo, 1u);
        WalChecksum(BytesOf(log) + at, WalFrameHeader::kChecksummed, header.bigEndianWords(), sum);
        WalChecksum(BytesOf(log) + at + WalFrameHeader::kSize, 1024, header.bigEndianWords(), sum);
        EXPECT_EQ(sum[0], last.checksum1);
        EXPECT_EQ(sum[1], last.checksum2);
    }
    EXPECT_TRUE(last.commit());
    EXPECT_EQ(last.dbSize, pages);
}

// A rollback journal read while its transaction is open. With synchronous off the engine writes
// its header whole at once (magic, and a record count of "all").
TEST(JournalRecord, ReadsTheHeaderAndRecordsTheEngineWrote) {
    TempDir dir;
    const std::string path = dir.File("journal.db");
    DbBuilder db(path, 1024);
    FillAndThin(db);
    const std::int64_t pages = Pragma(db, "page_count");
    const std::string before = ReadFileBytes(path);
    db.Exec("PRAGMA synchronous = OFF; BEGIN; UPDATE t SET a = 'changed'");
    const std::string journal = ReadFileBytes(path + "-journal");
    db.Exec("ROLLBACK");
    db.Close();

    const JournalHeader header = JournalHeader::Read(BytesOf(journal), journal.size());
    EXPECT_TRUE(header.ok);
    EXPECT_TRUE(header.magic);
    EXPECT_FALSE(header.zeroMagic);
    EXPECT_EQ(header.recordCount, JournalHeader::kAllRecords);
    EXPECT_EQ(header.initialPages, pages);
    EXPECT_EQ(header.pageSize, 1024u);
    ASSERT_TRUE(IsPageSize(header.sectorSize));

    // The first record, on the sector boundary after the header: a page as it stood before.
    const std::size_t at = header.sectorSize;
    ASSERT_GE(journal.size(), at + JournalRecord::SizeFor(1024));
    const JournalRecord record =
        JournalRecord::Read(BytesOf(journal) + at, journal.size() - at, header.pageSize);
    EXPECT_TRUE(record.ok);
    ASSERT_GE(record.pageNo, 1u);
    const unsigned char* image = BytesOf(journal) + at + JournalRecord::kImageAt;
    EXPECT_EQ(record.checksum, header.nonce + JournalPageSum(image, 1024));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), 1024),
              before.substr((record.pageNo - 1) * std::size_t{1024}, 1024));
}

TEST(JournalRecord, ReadsCutAndUnsyncedHeadersAsTheyStand) {
    const Bytes synced = HexBytes(
        "D9 D5 05 F9 20 A1 63 D7  00 00 00 02  00 00 00 2A  00 00 00 05  00 00 02 00  00 00 04 00");
    const JournalHeader header = JournalHeader::Read(synced.data(), synced.size());
    EXPECT_TRUE(header.ok && header.magic);
    EXPECT_EQ(header.recordCount, 2u);
    EXPECT_EQ(header.nonce, 42u);
    EXPECT_EQ(header.sectorSize, 512u);

    // A header not yet synced: magic and count zero.
    Bytes unsynced = synced;
    for (std::size_t i = 0; i < 12; ++i) unsynced[i] = 0;
    const JournalHeader waiting = JournalHeader::Read(unsynced.data(), unsynced.size());
    EXPECT_FALSE(waiting.magic);
    EXPECT_TRUE(waiting.zeroMagic);
    EXPECT_EQ(waiting.pageSize, 1024u);

    // Cut after the nonce: the fields past it read 0.
    const JournalHeader cut = JournalHeader::Read(synced.data(), 18);
    EXPECT_FALSE(cut.ok);
    EXPECT_TRUE(cut.magic);
    EXPECT_EQ(cut.nonce, 42u);
    EXPECT_EQ(cut.initialPages, 0u);

    // A record cut before its checksum, and the super-journal name's trailer.
    const Bytes record = HexBytes("00 00 00 03  01 02 03 04 05 06 07 08  00 00 01 00");
    EXPECT_TRUE(JournalRecord::Read(record.data(), record.size(), 8).ok);
    EXPECT_EQ(JournalRecord::Read(record.data(), record.size(), 8).checksum, 256u);
    EXPECT_FALSE(JournalRecord::Read(record.data(), record.size() - 1, 8).ok);
    const Bytes trailer = HexBytes("00 00 00 05  00 00 01 F4  D9 D5 05 F9 20 A1 63 D7");
    const SuperJournalTrailer super = SuperJournalTrailer::Read(trailer.data(), trailer.size());
    EXPECT_TRUE(super.magic);
    EXPECT_EQ(super.nameLength, 5u);
    EXPECT_FALSE(SuperJournalTrailer::Read(trailer.data(), trailer.size() - 1).magic);
}

}  // namespace
