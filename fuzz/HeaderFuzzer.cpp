// Fuzz target: the header fields of a real write-ahead log and a real rollback journal, and the
// size fields of the database header, set to values the input chooses, through the streaming
// interface: the log's or journal's facts and images, the live view the engine makes of them,
// the page map and a run over every table, faithful and extended. The database, its log and its
// hot journal are made once per process by the SQLite engine (rows deleted and written in
// frames of the log only, a transaction spilled to the journal), so every input reaches past the
// checks an arbitrary file fails first.
//
// Input (big-endian; fields past the input's end are left as the engine wrote them):
//   0  1  bit 0: the journal (else the log); bit 1: sign the log's header and frames again
//         after the fields are set, so that its checksums hold; bit 2: set the database
//         header's fields too
//   1  1  a bit per field below, in order: set it (1) or leave it (0)
// then, for the log:       page size 4, checkpoint 4, salt-1 4, salt-2 4,
//                          frame (its number, modulo the frames) 1, its page number 4, its
//                          database size 4
//      or for the journal: record count 4, nonce 4, size before the transaction 4, sector size
//                          4, page size 4
// then for the database:   page size 2, page count 4
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "format/LogFrame.h"
#include "fuzz/Input.h"
#include "fuzz/ReadFreeSpace.h"
#include "fuzz/ReadRow.h"

namespace {

constexpr int kPageSize = 1024;
constexpr std::size_t kWalHeader = WalHeader::kSize;
constexpr std::size_t kFrameHeader = WalFrameHeader::kSize;

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The files of one situation as the engine left them: the database and the log or journal
// beside it.
struct Made {
    std::string database;
    std::string side;
};

sqlite3* Create(const std::string& path, const char* journalMode) {
    for (const char* suffix : {"", "-wal", "-journal"}) std::remove((path + suffix).c_str());
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA page_size=1024; PRAGMA auto_vacuum=NONE; PRAGMA secure_delete=OFF;");
    Exec(db, journalMode);
    Exec(db,
         "CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT, c INTEGER);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
         "INSERT INTO t (b, c) SELECT 'row ' || i || printf('%.30c', 'x'), i * 7 FROM n;");
    return db;
}

Made MakeWal() {
    const std::string path = ScratchPath("headerfuzz-made", "-wal.db");
    sqlite3* db = Create(path, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    Exec(db, "PRAGMA wal_checkpoint(TRUNCATE); DELETE FROM t WHERE a % 3 = 0;");
    Exec(db, "UPDATE t SET c = c + 1 WHERE a % 5 = 0;");
    sqlite3_close(db);
    Made made{FileBytes(path), FileBytes(path + "-wal")};
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    return made;
}

Made MakeJournal() {
    const std::string path = ScratchPath("headerfuzz-made", "-journal.db");
    sqlite3* db = Create(path, "PRAGMA journal_mode=DELETE;");
    Exec(db, "DELETE FROM t WHERE a % 3 = 0;");
    Exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE t SET b = upper(b); DELETE FROM t WHERE a < 9;");
    Made made{FileBytes(path), FileBytes(path + "-journal")};
    Exec(db, "ROLLBACK");
    sqlite3_close(db);
    for (const char* suffix : {"", "-journal"}) std::remove((path + suffix).c_str());
    return made;
}

// Reads the input's fields in order; a field the input does not reach, or whose bit is clear,
// is not set.
class Fields {
public:
    Fields(const std::uint8_t* input, std::size_t size) : input_(input), size_(size) {}

    std::uint8_t Byte(std::size_t at) const { return at < size_ ? input_[at] : 0; }
    // Sets the `width`-byte big-endian field at `offset` of `bytes` to the input's next value,
    // when its bit is set; answers whether it was.
    bool Next(std::string& bytes, std::size_t offset, int width) {
        const bool wanted = (Byte(1) >> (field_++ % 8) & 1) != 0;
        const std::size_t from = at_;
        at_ += static_cast<std::size_t>(width);
        if (!wanted || at_ > size_ || offset > bytes.size() ||
            static_cast<std::size_t>(width) > bytes.size() - offset) {
            return false;
        }
        for (int i = 0; i < width; ++i) {
            bytes[offset + static_cast<std::size_t>(i)] =
                static_cast<char>(input_[from + static_cast<std::size_t>(i)]);
        }
        return true;
    }
    std::uint32_t Value(int width) {
        std::uint32_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | Byte(at_ + static_cast<std::size_t>(i));
        return value;
    }
    void Skip(std::size_t bytes) { at_ += bytes; }

private:
    const std::uint8_t* input_;
    std::size_t size_;
    std::size_t at_ = 2;
    unsigned field_ = 0;
};

void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i) & 0xFF);
    }
}

// Signs the log's header and every whole frame again, over the words its magic names.
void SignLog(std::string& log) {
    if (log.size() < kWalHeader) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(log.data());
    const bool bigEndian = WalHeader::Read(bytes, log.size()).bigEndianWords();
    std::uint32_t sum[2] = {0, 0};
    WalChecksum(bytes, WalHeader::kChecksummed, bigEndian, sum);
    Put32(log, 24, sum[0]);
    Put32(log, 28, sum[1]);
    for (std::size_t at = kWalHeader; at + kFrameHeader + kPageSize <= log.size();
         at += kFrameHeader + kPageSize) {
        WalChecksum(bytes + at, WalFrameHeader::kChecksummed, bigEndian, sum);
        WalChecksum(bytes + at + kFrameHeader, kPageSize, bigEndian, sum);
        Put32(log, at + 16, sum[0]);
        Put32(log, at + 20, sum[1]);
    }
}

void Stream(const std::string& database, bool extended) {
    dbsalvage* db = dbsalvage_open(database.c_str());
    dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, extended ? 1 : 0);
    if (dbsalvage_errcode(db) == DBSALVAGE_OK) {
        unsigned sum = 0;
        for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
            sum += static_cast<unsigned>(dbsalvage_image_at(db, i)->page);
        }
        const std::int64_t pages = dbsalvage_page_map(db, nullptr, 0);
        if (pages > 0) {
            std::vector<dbsalvage_page> map(static_cast<std::size_t>(pages));
            dbsalvage_page_map(db, map.data(), pages);
        }
        if (!extended) ReadFreeSpaceAndPages(db, sum);
        RunReadingRows(db, sum);
        for (std::uint32_t i = 0; i < dbsalvage_warning_count(db); ++i) {
            sum += static_cast<unsigned>(dbsalvage_warning_at(db, i)[0]);
        }
    }
    dbsalvage_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    static const Made wal = MakeWal();
    static const Made journal = MakeJournal();
    Fields fields(input, size);
    const bool isJournal = (fields.Byte(0) & 1) != 0;
    std::string database = isJournal ? journal.database : wal.database;
    std::string side = isJournal ? journal.side : wal.side;

    if (isJournal) {
        // Rollback journal header: magic 8, record count 4, nonce 4, size before 4, sector 4,
        // page size 4.
        for (const std::size_t offset : {8u, 12u, 16u, 20u, 24u}) fields.Next(side, offset, 4);
    } else {
        // Log header: magic 4, version 4, page size 4, checkpoint 4, salt-1 4, salt-2 4.
        for (const std::size_t offset : {8u, 12u, 16u, 20u}) fields.Next(side, offset, 4);
        const std::size_t frames =
            side.size() > kWalHeader ? (side.size() - kWalHeader) / (kFrameHeader + kPageSize) : 0;
        const std::size_t frame = frames != 0 ? fields.Value(1) % frames : 0;
        fields.Skip(1);
        const std::size_t at = kWalHeader + frame * (kFrameHeader + kPageSize);
        fields.Next(side, at, 4);      // its page number
        fields.Next(side, at + 4, 4);  // its database size (non-zero: a commit frame)
        if ((fields.Byte(0) & 2) != 0) SignLog(side);
    }
    if ((fields.Byte(0) & 4) != 0) {
        fields.Next(database, 16, 2);  // page size
        fields.Next(database, 28, 4);  // page count
    }

    static const std::string path = ScratchPath("headerfuzz", ".db");
    const std::string sidePath = path + (isJournal ? "-journal" : "-wal");
    WriteScratch(path, reinterpret_cast<const std::uint8_t*>(database.data()), database.size());
    WriteScratch(sidePath, reinterpret_cast<const std::uint8_t*>(side.data()), side.size());
    Stream(path, false);
    Stream(path, true);
    std::remove(sidePath.c_str());
    std::remove(path.c_str());
    return 0;
}
