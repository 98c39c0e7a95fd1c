// Damaged encrypted databases: a wrong key or wrong parameters give one clear error and no row; a
// page whose HMAC fails is reported and nothing is read from it, unless the HMAC is ignored; a
// truncated file, log or journal opens as far as it holds whole pages, and the frames keep the
// states the evidence's bytes give them. Nothing invents a row.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/Encrypted.h"
#include "tests/support/GroundTruth.h"
#include "tests/support/TempDir.h"

namespace {

const char kPassphrase[] = "damaged passphrase";

// The settings of kPassphrase with what `change` makes of them.
template <class Change>
dbsalvage_cipher PassphraseWith(Change change) {
    dbsalvage_cipher cipher = Passphrase(kPassphrase);
    change(cipher);
    return cipher;
}

// One encrypted database in WAL mode with rows deleted, its log and its plain twin's truth,
// made once for every test.
struct Evidence {
    Evidence() {
        database = dir.File("store.db");
        EncryptedDatabase made{"damaged", kPassphrase, 1024, {}, true};
        truth = BuildEncrypted(made, MessageStoreScript(), database, dir.File("plain.db"));
        bytes = ReadFileBytes(database);
        walBytes = ReadFileBytes(database + "-wal");
        plainBytes = ReadFileBytes(dir.File("plain.db"));
        plainWalBytes = ReadFileBytes(dir.File("plain.db-wal"));
    }
    TempDir dir;
    std::string database;
    DatabaseTruth truth;
    std::string bytes;
    std::string walBytes;
    std::string plainBytes;  // the plain twin and its log
    std::string plainWalBytes;
};

const Evidence& Made() {
    static const Evidence evidence;
    return evidence;
}

// Opens `path` (with the log beside it) with `cipher`, runs the extended recovery and answers
// the open's code; the rows go to `rows`, the pages and frames whose HMAC failed to `failed`
// and `failedFrames`.
int Recover(const std::string& path, const dbsalvage_cipher& cipher, StreamRun* rows,
            std::vector<std::int64_t>* failed = nullptr,
            std::vector<std::int64_t>* failedFrames = nullptr) {
    dbsalvage* db = dbsalvage_open_with_cipher(path.c_str(), nullptr, nullptr, &cipher);
    const int code = dbsalvage_errcode(db);
    rows->message = dbsalvage_errmsg(db);
    if (code == DBSALVAGE_OK) {
        const dbsalvage_cipher_info* info = dbsalvage_get_cipher_info(db);
        if (failed != nullptr) {
            failed->assign(info->hmac_failed_pages,
                           info->hmac_failed_pages + info->hmac_failed_page_count);
        }
        if (failedFrames != nullptr) {
            failedFrames->assign(info->hmac_failed_frames,
                                 info->hmac_failed_frames + info->hmac_failed_frame_count);
        }
    }
    dbsalvage_close(db);
    if (code == DBSALVAGE_OK) {
        StreamOptions options;
        options.extended = true;
        options.cipher = &cipher;
        *rows = RunStream(path, options);
    }
    return code;
}

// Writes the database `bytes` and the evidence's log beside it at `path`.
void Place(const std::string& path, const std::string& bytes, const std::string& wal) {
    WriteFileBytes(path, bytes);
    WriteFileBytes(path + "-wal", wal);
}

std::size_t Invented(const StreamRun& run) {
    const Evidence& evidence = Made();
    std::size_t invented = 0;
    for (const StreamRow& row : run.rows) {
        if (!Matches(run.encoding, evidence.truth, row)) ++invented;
    }
    return invented;
}

TEST(DamagedEncrypted, AWrongKeyOrWrongParametersGiveOneClearErrorAndNoRow) {
    const Evidence& evidence = Made();
    const std::vector<unsigned char> zeros(32, 0);
    const struct {
        const char* what;
        dbsalvage_cipher cipher;
        int code;
        const char* message;
    } cases[] = {
        {"a wrong passphrase", Passphrase("not the passphrase"), DBSALVAGE_WRONGKEY,
         "wrong key or cipher parameters"},
        {"an empty passphrase", Passphrase(""), DBSALVAGE_WRONGKEY, "wrong key"},
        {"version 4's parameters", PassphraseWith([](dbsalvage_cipher& c) { c.compat = 4; }),
         DBSALVAGE_WRONGKEY, "wrong key"},
        {"other iterations", PassphraseWith([](dbsalvage_cipher& c) {
             c.compat = 3;
             c.kdf_iter = 64001;
         }),
         DBSALVAGE_WRONGKEY, "wrong key"},
        {"no HMAC", PassphraseWith([](dbsalvage_cipher& c) { c.hmac = DBSALVAGE_DIGEST_NONE; }),
         DBSALVAGE_WRONGKEY, "wrong key"},
        {"a wrong raw key", RawKey(zeros.data(), 32), DBSALVAGE_WRONGKEY, "wrong key"},
        {"a raw key of 31 bytes", RawKey(zeros.data(), 31), DBSALVAGE_MISUSE, "32 bytes"},
        {"version 5", PassphraseWith([](dbsalvage_cipher& c) { c.compat = 5; }), DBSALVAGE_MISUSE,
         "version"},
        {"a page size of 1000", PassphraseWith([](dbsalvage_cipher& c) { c.page_size = 1000; }),
         DBSALVAGE_MISUSE, "page size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StreamRun run;
        EXPECT_EQ(Recover(evidence.database, c.cipher, &run), c.code);
        EXPECT_NE(run.message.find(c.message), std::string::npos) << run.message;
        EXPECT_TRUE(run.rows.empty());
    }

    // Without a key the file is said to look encrypted.
    dbsalvage* db = dbsalvage_open(evidence.database.c_str());
    EXPECT_EQ(dbsalvage_errcode(db), DBSALVAGE_NOTADB);
    EXPECT_NE(std::string(dbsalvage_errmsg(db)).find("encrypted"), std::string::npos);
    dbsalvage_close(db);
}

// The first page of the table `message` that is a leaf, found through rows the intact file
// gives: one that held deleted rows.
std::int64_t PageWithRows(const StreamRun& run) {
    for (const StreamRow& row : run.rows) {
        if (row.table == "message" && row.places.front().image == DBSALVAGE_IMAGE_MAIN &&
            row.page > 1 && row.region != DBSALVAGE_REGION_INTERIOR) {
            return row.page;
        }
    }
    return 0;
}

bool AnyPlaceOn(const StreamRun& run, std::int64_t page) {
    for (const StreamRow& row : run.rows) {
        for (const dbsalvage_place& place : row.places) {
            if (place.image == DBSALVAGE_IMAGE_MAIN && place.page == page) return true;
        }
    }
    return false;
}

TEST(DamagedEncrypted, APageWhoseHmacFailsIsReportedAndSkippedUnlessTheHmacIsIgnored) {
    const Evidence& evidence = Made();
    const dbsalvage_cipher cipher = Passphrase(kPassphrase);
    StreamRun intact;
    ASSERT_EQ(Recover(evidence.database, cipher, &intact), DBSALVAGE_OK) << intact.message;
    const std::int64_t page = PageWithRows(intact);
    ASSERT_GT(page, 1);

    TempDir dir;
    const std::string damaged = dir.File("damaged.db");
    std::string bytes = evidence.bytes;
    bytes[static_cast<std::size_t>((page - 1) * 1024 + 300)] ^= 0x01;
    Place(damaged, bytes, evidence.walBytes);

    StreamRun skipped;
    std::vector<std::int64_t> failed;
    ASSERT_EQ(Recover(damaged, cipher, &skipped, &failed), DBSALVAGE_OK) << skipped.message;
    EXPECT_EQ(failed, std::vector<std::int64_t>{page});
    EXPECT_FALSE(AnyPlaceOn(skipped, page)) << "a row read from a page whose HMAC failed";
    EXPECT_EQ(Invented(skipped), 0u);

    dbsalvage_cipher ignoring = cipher;
    ignoring.ignore_hmac = 1;
    StreamRun decrypted;
    ASSERT_EQ(Recover(damaged, ignoring, &decrypted, &failed), DBSALVAGE_OK);
    EXPECT_EQ(failed, std::vector<std::int64_t>{page});
    EXPECT_TRUE(AnyPlaceOn(decrypted, page)) << "the page's rows, decrypted all the same";

    // Page 1 holds the schema: when its HMAC fails the file is not read without being told to.
    bytes = evidence.bytes;
    bytes[600] ^= 0x01;
    Place(damaged, bytes, evidence.walBytes);
    StreamRun first;
    EXPECT_EQ(Recover(damaged, cipher, &first), DBSALVAGE_ERROR);
    EXPECT_NE(first.message.find("page 1 fails its HMAC check"), std::string::npos)
        << first.message;
    EXPECT_EQ(Recover(damaged, ignoring, &first, &failed), DBSALVAGE_OK) << first.message;
    EXPECT_EQ(failed, std::vector<std::int64_t>{1});
}

TEST(DamagedEncrypted, ATruncatedFileOpensAsFarAsItHoldsWholePages) {
    const Evidence& evidence = Made();
    const dbsalvage_cipher cipher = Passphrase(kPassphrase);
    const std::size_t size = evidence.bytes.size();
    TempDir dir;
    for (const std::size_t cut :
         {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{512}, std::size_t{1023},
          std::size_t{1024}, std::size_t{1500}, size / 2, size - 1}) {
        SCOPED_TRACE(cut);
        const std::string path = dir.File("cut" + std::to_string(cut) + ".db");
        Place(path, evidence.bytes.substr(0, cut), evidence.walBytes);
        StreamRun run;
        const int code = Recover(path, cipher, &run);
        if (cut < 1024) {
            EXPECT_EQ(code, DBSALVAGE_WRONGKEY) << run.message;
        } else {
            EXPECT_EQ(code, DBSALVAGE_OK) << run.message;
            EXPECT_EQ(Invented(run), 0u);
        }
    }
}

// `bytes` with one bit of the byte at `at` flipped.
std::string Flip(std::string bytes, std::size_t at) {
    if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

TEST(DamagedEncrypted, ADamagedLogKeepsTheStatesItsOwnBytesGiveItsFrames) {
    const Evidence& evidence = Made();
    const dbsalvage_cipher cipher = Passphrase(kPassphrase);
    ASSERT_GT(ReadWalImages(evidence.walBytes).size(), 4u);
    const std::size_t frameSize = 24 + 1024;
    const struct {
        const char* what;
        std::function<std::string(const std::string&)> damage;
        std::int64_t failedFrame;
    } cases[] = {
        {"a byte of a frame's page flipped",
         [frameSize](const std::string& wal) { return Flip(wal, 32 + 2 * frameSize + 24 + 500); },
         3},
        {"cut in its fourth frame",
         [frameSize](const std::string& wal) { return wal.substr(0, 32 + 3 * frameSize + 700); },
         0},
        {"a frame header's salt changed",
         [frameSize](const std::string& wal) { return Flip(wal, 32 + frameSize + 8); }, 0},
        {"cut in its header", [](const std::string& wal) { return wal.substr(0, 20); }, 0},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("store.db");
        const std::string wal = c.damage(evidence.walBytes);
        Place(path, evidence.bytes, wal);
        dbsalvage* db = dbsalvage_open_with_cipher(path.c_str(), nullptr, nullptr, &cipher);
        ASSERT_EQ(dbsalvage_errcode(db), DBSALVAGE_OK) << dbsalvage_errmsg(db);
        std::vector<std::pair<std::int64_t, int>> expected;
        for (const ImageTruth& frame : ReadWalImages(wal)) {
            expected.emplace_back(frame.number, frame.state);
        }
        std::vector<std::pair<std::int64_t, int>> read;
        for (std::uint32_t i = 0; i < dbsalvage_image_count(db); ++i) {
            read.emplace_back(dbsalvage_image_at(db, i)->number, dbsalvage_image_at(db, i)->state);
        }
        EXPECT_EQ(read, expected);
        const dbsalvage_cipher_info* info = dbsalvage_get_cipher_info(db);
        const std::vector<std::int64_t> failed(
            info->hmac_failed_frames, info->hmac_failed_frames + info->hmac_failed_frame_count);
        EXPECT_EQ(failed, c.failedFrame != 0 ? std::vector<std::int64_t>{c.failedFrame}
                                             : std::vector<std::int64_t>{});
        dbsalvage_close(db);

        // What the recovery makes of the damage is what it makes of the same damage to the
        // plain twin's log: no more rows that match no written one.
        StreamRun run;
        ASSERT_EQ(Recover(path, cipher, &run), DBSALVAGE_OK);
        EXPECT_TRUE(run.ran()) << run.message;
        const std::string plain = dir.File("plain.db");
        Place(plain, evidence.plainBytes, c.damage(evidence.plainWalBytes));
        StreamOptions options;
        options.extended = true;
        const StreamRun plainRun = RunStream(plain, options);
        // A frame whose HMAC fails gives nothing; the plain twin's damaged page gives what
        // can be decoded of it.
        EXPECT_LE(Invented(run), Invented(plainRun));
        EXPECT_EQ(run.rows.size() < plainRun.rows.size(), c.failedFrame != 0);
    }
}

}  // namespace
