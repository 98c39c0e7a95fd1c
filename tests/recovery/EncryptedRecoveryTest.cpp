// Databases the sqlcipher command encrypts (its defaults, another page size, another iteration
// count; a log left by a crash; a hot journal), recovered with their key: the deleted rows found
// are those found in a plain twin the engine makes from the same transactions with the same
// reserved bytes, in the same places, nothing is invented, the frames and records keep the
// states the evidence's bytes give them, and the decrypted copy is private and goes at close.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/Encrypted.h"
#include "tests/support/GroundTruth.h"
#include "tests/support/TempDir.h"

namespace {

struct Made {
    EncryptedDatabase database;
    std::int32_t kdfIter = 0;  // what the key must be told beyond the version's defaults
    std::int32_t pageSize = 0;
};

const Made kMade[] = {
    {{"the tool's defaults", "first passphrase", 1024, {}}, 0, 0},
    {{"pages of 4096", "second passphrase", 4096, {"PRAGMA cipher_page_size=4096"}}, 0, 4096},
    {{"12000 iterations", "third passphrase", 1024, {"PRAGMA kdf_iter=12000"}}, 12000, 0},
};

std::vector<std::string> Described(const ReportedRun& run) {
    std::vector<std::string> rows;
    for (const ReportedRow& row : run.rows) rows.push_back(Describe(row));
    return rows;
}

TEST(EncryptedRecovery, FindsTheDeletedRowsOfItsPlainTwinAndExactlyThoseOfItsPlaintext) {
    for (const Made& made : kMade) {
        SCOPED_TRACE(made.database.name);
        TempDir dir;
        const std::string encrypted = dir.File("encrypted.db");
        const std::string plain = dir.File("plain.db");
        const DatabaseTruth truth =
            BuildEncrypted(made.database, MessageStoreScript(), encrypted, plain);
        const std::vector<DeletedRow> deleted = DeletedRows(truth, LoadImage(plain));
        // The same file decrypted by the test's own code, as a plain database.
        const std::string decrypted = dir.File("decrypted.db");
        WriteFileBytes(decrypted, DecryptedByTest(ReadFileBytes(encrypted),
                                                  made.database.passphrase, made.database.pageSize,
                                                  made.kdfIter != 0 ? made.kdfIter : 64000));

        dbsalvage_cipher cipher = Passphrase(made.database.passphrase);
        cipher.kdf_iter = made.kdfIter;
        cipher.page_size = made.pageSize;
        for (const bool extended : {false, true}) {
            SCOPED_TRACE(extended ? "extended" : "faithful");
            StreamOptions options;
            options.extended = extended;
            const ReportedRun plainRun = RunStream(plain, options);
            const ReportedRun decryptedRun = RunStream(decrypted, options);
            options.cipher = &cipher;
            const ReportedRun run = RunStream(encrypted, options);
            ASSERT_TRUE(plainRun.ran()) << plainRun.message;
            ASSERT_TRUE(run.ran()) << run.message;

            // With the key, the rows of the plaintext, each in its place.
            EXPECT_EQ(Described(run), Described(decryptedRun));
            const RunScore score = Score(truth, deleted, run);
            EXPECT_GT(score.found, deleted.size() / 5) << "of " << deleted.size();
            if (extended) {
                // The deleted rows the plain twin gives. (The two engines' versions leave a few
                // other bytes in free space, such as a freeblock header's 4, which the host's
                // scan, less strict, may read a row more or less from.)
                EXPECT_EQ(score.foundRows, Score(truth, deleted, plainRun).foundRows);
            }
        }
    }
}

// The kind of every page, as dbsalvage_page_map tells it.
std::vector<std::int32_t> PageKinds(const std::string& path, const dbsalvage_cipher* cipher) {
    dbsalvage* db = dbsalvage_open_with_cipher(path.c_str(), nullptr, nullptr, cipher);
    std::vector<dbsalvage_page> pages(
        static_cast<std::size_t>(std::max<std::int64_t>(dbsalvage_page_map(db, nullptr, 0), 0)));
    dbsalvage_page_map(db, pages.data(), static_cast<std::int64_t>(pages.size()));
    dbsalvage_close(db);
    std::vector<std::int32_t> kinds;
    for (const dbsalvage_page& page : pages) kinds.push_back(page.kind);
    return kinds;
}

// The page map of an encrypted database is that of its plaintext: its b-trees, freelist and
// orphans, not the ciphertext's.
TEST(EncryptedRecovery, MapsThePagesOfThePlaintext) {
    TempDir dir;
    const Made& made = kMade[0];
    const std::string encrypted = dir.File("encrypted.db");
    BuildEncrypted(made.database, MessageStoreScript(), encrypted, dir.File("plain.db"));
    const std::string decrypted = dir.File("decrypted.db");
    WriteFileBytes(decrypted, DecryptedByTest(ReadFileBytes(encrypted), made.database.passphrase,
                                              made.database.pageSize, 64000));
    const dbsalvage_cipher cipher = Passphrase(made.database.passphrase);
    const std::vector<std::int32_t> kinds = PageKinds(encrypted, &cipher);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds, PageKinds(decrypted, nullptr));
    EXPECT_EQ(kinds[0], DBSALVAGE_PAGE_TABLE_LEAF);
}

TEST(EncryptedRecovery, ReadsTheLogACrashLeftWithTheStatesOfItsOwnBytes) {
    TempDir dir;
    EncryptedDatabase database{"wal", "log passphrase", 1024, {}, true};
    const std::string encrypted = dir.File("encrypted.db");
    const std::string plain = dir.File("plain.db");
    const DatabaseTruth truth = BuildEncrypted(database, MessageStoreScript(), encrypted, plain);
    const std::string wal = ReadFileBytes(encrypted + "-wal");
    ASSERT_FALSE(wal.empty()) << "the tool left no log";

    const dbsalvage_cipher cipher = Passphrase(database.passphrase);
    dbsalvage* db = dbsalvage_open_with_cipher(encrypted.c_str(), nullptr, nullptr, &cipher);
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
    const dbsalvage_info* info = dbsalvage_get_info(db);
    EXPECT_STREQ(info->path, encrypted.c_str());
    EXPECT_EQ(std::string(info->wal_path), encrypted + "-wal");
    EXPECT_STREQ(info->wal_status, "valid");
    EXPECT_STREQ(info->live_view, "made");
    EXPECT_EQ(dbsalvage_get_cipher_info(db)->hmac_failed_frame_count, 0u);
    const std::vector<ImageTruth> frames = ReadWalImages(wal);
    ASSERT_GT(frames.size(), 3u);
    ASSERT_EQ(dbsalvage_image_count(db), frames.size());
    for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
        const dbsalvage_image& image = *dbsalvage_image_at(db, i);
        EXPECT_EQ(image.state, frames[i].state) << "frame " << image.number;
        EXPECT_EQ(image.page, frames[i].page);
        EXPECT_EQ(image.offset, static_cast<std::int64_t>(frames[i].offset));
        EXPECT_EQ(image.transaction, frames[i].transaction);
    }
    EXPECT_EQ(CommittedTransactions(frames), static_cast<int>(info->wal_transactions));
    dbsalvage_close(db);

    StreamOptions options;
    options.extended = true;
    const ReportedRun plainRun = RunStream(plain, options);
    options.cipher = &cipher;
    const ReportedRun run = RunStream(encrypted, options);
    ASSERT_TRUE(run.ran()) << run.message;
    const std::vector<DeletedRow> deleted = DeletedRows(truth, LoadImage(plain));
    const RunScore score = Score(truth, deleted, run);
    const RunScore plainScore = Score(truth, deleted, plainRun);
    EXPECT_EQ(score.invented, 0u);
    EXPECT_EQ(score.liveReported, 0u);
    EXPECT_EQ(score.foundRows, plainScore.foundRows);
    std::size_t fromLog = 0;
    for (const ReportedRow& row : run.rows) {
        if (HasPlace(row, DBSALVAGE_IMAGE_WAL, DBSALVAGE_STATE_COMMITTED)) ++fromLog;
    }
    EXPECT_GT(fromLog, 0u) << "no row came from the log's frames";
}

TEST(EncryptedRecovery, RollsTheHotJournalOfACrashBack) {
    TempDir dir;
    const std::string encrypted = dir.File("encrypted.db");
    std::string script = "PRAGMA key='journal passphrase';\nPRAGMA secure_delete=OFF;\n";
    script += "CREATE TABLE note(id INTEGER PRIMARY KEY, body TEXT);\n";
    for (int i = 1; i <= 300; ++i) {
        script += "INSERT INTO note(body) VALUES('note " + std::to_string(i) +
                  " held in the "
                  "encrypted store before the crash');\n";
    }
    script += "DELETE FROM note WHERE id % 10 = 1;\n";
    // The killed transaction deletes rows and spills its pages to the file, so its journal is
    // hot: rolled back, those rows are live again.
    script += "PRAGMA cache_size=2;\nBEGIN;\nDELETE FROM note WHERE id % 10 = 5;\n";
    script += "UPDATE note SET body = 'overwritten' WHERE id % 10 = 7;\n.shell kill -9 $PPID\n";
    RunSqlcipher(encrypted, script);
    const std::string journal = ReadFileBytes(encrypted + "-journal");
    ASSERT_FALSE(journal.empty()) << "the tool left no journal";

    const std::string passphrase = "journal passphrase";
    const dbsalvage_cipher cipher = Passphrase(passphrase);
    dbsalvage* db = dbsalvage_open_with_cipher(encrypted.c_str(), nullptr, nullptr, &cipher);
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
    EXPECT_EQ(dbsalvage_get_info(db)->journal_hot, 1);
    const std::vector<ImageTruth> records = ReadJournalImages(journal);
    std::size_t journaled = 0;
    for (const ImageTruth& record : records) {
        if (record.state == DBSALVAGE_STATE_JOURNALED) ++journaled;
    }
    ASSERT_GT(journaled, 0u);
    EXPECT_EQ(dbsalvage_image_count(db), journaled);
    dbsalvage_close(db);

    StreamOptions options;
    options.extended = true;
    options.cipher = &cipher;
    const ReportedRun run = RunStream(encrypted, options);
    ASSERT_TRUE(run.ran()) << run.message;
    std::set<int> deleted;
    for (const ReportedRow& row : run.rows) {
        for (const ReportedValue& value : row.values) {
            const std::string text = value.bytes.value_or("");
            if (text.rfind("note ", 0) == 0) deleted.insert(std::atoi(text.c_str() + 5));
        }
    }
    EXPECT_FALSE(deleted.empty());
    for (const int id : deleted) {
        EXPECT_NE(id % 10, 5) << "row " << id << " is live once the journal is rolled back";
    }
}

// While the handle is open the decrypted copies stand in TMPDIR under no name, open to this
// process alone; they go with the handle, and the evidence is only read.
TEST(EncryptedRecovery, KeepsTheDecryptedCopyInFilesNoNameLeadsToAndNeverWritesTheEvidence) {
    TempDir dir;
    TempDir scratch;
    EncryptedDatabase database{"wal", "private passphrase", 1024, {}, true};
    const std::string encrypted = dir.File("encrypted.db");
    BuildEncrypted(database, MessageStoreScript(), encrypted, dir.File("plain.db"));
    const std::vector<std::string> before = EntriesOf(dir.path());
    const std::string bytes = ReadFileBytes(encrypted);
    const std::string wal = ReadFileBytes(encrypted + "-wal");

    dbsalvage* db = nullptr;
    {
        const TemporaryDirectoryScope temporary(scratch.path());
        const dbsalvage_cipher cipher = Passphrase(database.passphrase);
        db = dbsalvage_open_with_cipher(encrypted.c_str(), nullptr, nullptr, &cipher);
    }
    ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
    EXPECT_STREQ(dbsalvage_get_info(db)->live_view, "made");
    dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, 1);
    EXPECT_EQ(dbsalvage_run(db), DBSALVAGE_OK);

    EXPECT_TRUE(EntriesOf(scratch.path()).empty());
    std::size_t plaintext = 0;
    for (const UnnamedFile& copy : UnnamedFilesIn(::getpid(), scratch.path())) {
        EXPECT_EQ(copy.mode, 0600u) << copy.path;
        if (ReadFileBytes(copy.path).rfind("SQLite format 3", 0) == 0) ++plaintext;
    }
    EXPECT_GE(plaintext, 2u) << "the decrypted database and its live view";
    dbsalvage_close(db);
    EXPECT_TRUE(UnnamedFilesIn(::getpid(), scratch.path()).empty())
        << "the decrypted copies outlive the handle";
    EXPECT_TRUE(EntriesOf(scratch.path()).empty());
    EXPECT_EQ(EntriesOf(dir.path()), before);
    EXPECT_EQ(ReadFileBytes(encrypted), bytes);
    EXPECT_EQ(ReadFileBytes(encrypted + "-wal"), wal);
}

}  // namespace
