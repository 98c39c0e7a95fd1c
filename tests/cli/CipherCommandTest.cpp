// The command on an encrypted database, run as a user runs it: every way of giving the key gives
// the same rows, a wrong or missing key gives one clear line and exit status 1, wrong key options
// are wrong usage, and neither the passphrase nor the key, in any spelling, appears in anything
// the command writes: standard output, standard error, output files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recovery/Cipher.h"
#include "tests/support/Command.h"
#include "tests/support/Encrypted.h"
#include "tests/support/TempDir.h"

namespace {

// Long and unusual enough that finding it in some output means a leak and not chance. The wrong
// passphrase used further down differs in the last digit, so a message that repeated it would not
// count as this one.
const std::string kPassphrase = "Sesame-open-4711";

// Writes the high half of each byte first: 0x4f gives "4f", or "4F" with `upper`.
std::string Hex(const unsigned char* bytes, std::size_t size, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The encrypted database the tests share, its plain twin, a key file, and the key material worked
// out independently of the command, so that its output can be searched for it.
struct Store {
    Store() {
        database = dir.File("chat.db");
        // The page size of 1024 is what the damage test below counts by when it picks bytes inside
        // pages 3 and 4.
        EncryptedDatabase made{"command", kPassphrase, 1024, {}, true};
        BuildEncrypted(made, MessageStoreScript(), database, dir.File("plain.db"));
        const std::string bytes = ReadFileBytes(database);
        // SQLCipher keeps the salt in the clear as the first 16 bytes of the file. The pointer
        // leads into `bytes`, which must live until the salt has been turned to hex.
        const auto* salt = reinterpret_cast<const unsigned char*>(bytes.data());
        CipherSecret secret;
        secret.bytes = SecretBytes(kPassphrase.data(), kPassphrase.size());
        // The version must be the one the file was made with, or the derived key would not be the
        // file's and the --raw-key runs would fail.
        const std::optional<CipherKeys> keys = DeriveKeys(DefaultsOf(3), secret, salt);
        key = Hex(keys->encryption.data(), 32, false);
        saltHex = Hex(salt, 16, false);
        // The search for secrets minds case, so each key is listed in both spellings. The salt is
        // left out, as it can be read from the file without any key.
        secrets = {kPassphrase, key, Hex(keys->encryption.data(), 32, true),
                   Hex(keys->hmac.data(), 32, false), Hex(keys->hmac.data(), 32, true)};
        // The file ends in a newline, as an editor would leave it; the --key-file runs succeed
        // only if the command does not take it as part of the passphrase.
        WriteFileBytes(dir.File("key.txt"), kPassphrase + "\n");
    }
    TempDir dir;
    std::string database;
    std::string key;  // the derived key, hex
    std::string saltHex;
    std::vector<std::string> secrets;  // what no output may hold
};

// Built at the first call and kept until the program ends, so the key derivation is paid for once.
// The tests share it: one that changes a file or its times works on a copy in a directory of its
// own.
const Store& Made() {
    static const Store store;
    return store;
}

// Everything under `directory`, file by file.
std::string AllFiles(const std::string& directory) {
    // The files are joined in whatever order the directory gives them, which is enough for a
    // search.
    std::string bytes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) bytes += ReadFileBytes(entry.path().string());
    }
    return bytes;
}

void ExpectNoSecret(const std::string& where, const std::string& text) {
    for (const std::string& secret : Made().secrets) {
        // An EXPECT, so the remaining secrets are still looked for after a find. The message names
        // the place and leaves the secret itself out.
        EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds a secret";
    }
}

TEST(CipherCommand, EveryWayOfGivingTheKeyGivesTheSameRowsAndNoOutputHoldsTheKey) {
    const Store& store = Made();
    const std::vector<std::string> base = {"recover", store.database, "--format", "jsonl", "-q"};
    // Works on a copy of `base`, so the options of one run do not carry over to the next.
    auto with = [&base](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const CommandResult byPassphrase = RunCommand(with({"--key", kPassphrase}));
    ASSERT_EQ(byPassphrase.status, 0) << byPassphrase.err;
    // This run is the yardstick for the others. Without a deleted row in it, runs that all found
    // nothing would count as equal.
    ASSERT_NE(byPassphrase.out.find("\"status\":\"deleted\""), std::string::npos);
    ExpectNoSecret("--key", byPassphrase.out + byPassphrase.err);

    // The raw key is given as 64 hex digits and then as 96, the salt's 32 appended. The last two
    // ways state version 3 and its settings outright, where the first run leaves the command to
    // find them.
    const std::vector<std::vector<std::string>> ways = {
        {"--key=" + kPassphrase},
        {"--key-file", store.dir.File("key.txt")},
        {"--raw-key", store.key},
        {"--raw-key", store.key + store.saltHex},
        {"--key", kPassphrase, "--cipher-compat", "3"},
        {"--key-file", store.dir.File("key.txt"), "--kdf-iter", "64000", "--hmac", "sha1"},
    };
    for (const auto& way : ways) {
        // The third word tells apart ways that begin with the same option, such as --key-file
        // alone and --key-file with --kdf-iter.
        SCOPED_TRACE(way.front() + (way.size() > 2 ? " " + way[2] : ""));
        const CommandResult result = RunCommand(with(way));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, byPassphrase.out);
        ExpectNoSecret("stdout and stderr", result.out + result.err);
    }

    ::setenv("DBSALVAGE_KEY", kPassphrase.c_str(), 1);
    // `base` names no key, so only the variable can supply it. It is unset straight after the run,
    // before any check, because later tests expect a run without a key to fail.
    const CommandResult byVariable = RunCommand(base);
    ::unsetenv("DBSALVAGE_KEY");
    EXPECT_EQ(byVariable.status, 0) << byVariable.err;
    EXPECT_EQ(byVariable.out, byPassphrase.out);
    ExpectNoSecret("DBSALVAGE_KEY", byVariable.out + byVariable.err);
}

TEST(CipherCommand, NoOutputFormatOrDescriptionHoldsTheKey) {
    const Store& store = Made();
    // A directory apart from the store's: that one holds key.txt, where the search of the output
    // files would find the passphrase.
    TempDir out;
    const std::vector<std::vector<std::string>> runs = {
        {"recover", store.database, "--key", kPassphrase, "--format", "table"},
        {"recover", store.database, "--key", kPassphrase, "--format", "csv", "--output",
         out.File("csv")},
        {"recover", store.database, "--key", kPassphrase, "--output", out.File("rows.db")},
        {"recover", store.database, "--raw-key", store.key, "--output", out.File("rows.jsonl")},
        {"info", store.database, "--key", kPassphrase, "--frames"},
        {"info", store.database, "--raw-key", store.key, "--json", "--frames"},
        {"tables", store.database, "--key", kPassphrase, "--json"},
        {"tables", store.database, "--key", kPassphrase},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const CommandResult result = RunCommand(args);
        EXPECT_EQ(result.status, 0) << result.err;
        // recover may leave standard output empty, since some of these runs write their rows to a
        // file; info and tables must print something.
        EXPECT_FALSE(result.out.empty() && args.front() != "recover");
        ExpectNoSecret("stdout and stderr", result.out + result.err);
    }
    // Searched once after the loop, so that it covers the files of all the runs, the database
    // rows.db included, as raw bytes.
    ExpectNoSecret("output files", AllFiles(out.path()));
    const CommandResult info = RunCommand({"info", store.database, "--key", kPassphrase});
    // No version was given, so the command has to find version 3 by itself and say that it did.
    EXPECT_NE(info.out.find("encryption       version 3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("(found by trying each version)"), std::string::npos);
    const CommandResult tables = RunCommand({"tables", store.database, "--key", kPassphrase});
    // The note goes to standard error, which keeps it out of the listing on standard output.
    EXPECT_NE(tables.err.find("decrypted with the defaults of version 3"), std::string::npos)
        << tables.err;
}

// The html report shows its command line and options, and how each database was decrypted: that
// a key was used, never the key, however it was given.
TEST(CipherCommand, TheReportSaysAKeyWasUsedAndNeverShowsIt) {
    const Store& store = Made();
    TempDir out;
    // The output path must stay the last argument of each run: the loop reads the report from
    // args.back().
    const std::vector<std::vector<std::string>> runs = {
        {"report", store.database, "--key", kPassphrase, "--output", out.File("key.html")},
        {"report", store.database, "--key=" + kPassphrase, "--output", out.File("equals.html")},
        {"recover", store.database, "--raw-key", store.key + store.saltHex, "--format", "html",
         "--output", out.File("raw.html")},
        {"report", store.database, "--raw-key=" + store.key, "--output", out.File("raw2.html")},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        const CommandResult result = RunCommand(args);
        // Stops the test here, as after a failed run there may be no report to read.
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string html = ReadFileBytes(args.back());
        ExpectNoSecret("the report", html + result.out + result.err);
        EXPECT_NE(html.find("(not shown)"), std::string::npos);
        EXPECT_NE(html.find("given (not shown)"), std::string::npos);
        // A raw key needs no derivation, so versions 2 and 3 open the file alike.
        EXPECT_NE(html.find("encrypted (SQLCipher format version "), std::string::npos);
        EXPECT_NE(html.find("deleted"), std::string::npos);
    }
    // The passphrase report names the derivation, with version 3's hash and iteration count; the
    // raw key report has none to name.
    EXPECT_NE(ReadFileBytes(out.File("key.html")).find("a passphrase (PBKDF2-HMAC-sha1, 64000"),
              std::string::npos);
    EXPECT_NE(ReadFileBytes(out.File("raw.html")).find("decrypted with a raw key"),
              std::string::npos);
}

TEST(CipherCommand, AWrongOrMissingKeyIsOneLineAndWrongKeyOptionsAreWrongUsage) {
    const Store& store = Made();
    TempDir dir;
    // The plain database is copied alone, so no log beside the original is read along with it.
    const std::string plain = dir.File("plain.db");
    WriteFileBytes(plain, ReadFileBytes(store.dir.File("plain.db")));
    // Status 1 is a database that does not open with what was given, 2 a command line that is
    // wrong in itself. The right passphrase fails under --cipher-compat 4 because the version is
    // then fixed. substr(1) leaves 63 digits, and "zz" with 62 more keeps the length but is not
    // hex. The last case succeeds: a key for a plain database is reported and not used.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"recover", store.database, "--key", "Sesame-open-4712"}, 1, "wrong key or cipher"},
        {{"info", store.database, "--key", "Sesame-open-4712"}, 1, "wrong key or cipher"},
        {{"recover", store.database, "--raw-key", std::string(64, '0')}, 1, "wrong key"},
        {{"recover", store.database}, 1, "look encrypted"},
        {{"tables", store.database}, 1, "look encrypted"},
        {{"recover", store.database, "--key", kPassphrase, "--cipher-compat", "4"}, 1, "wrong key"},
        {{"recover", store.database, "--raw-key", store.key.substr(1)}, 2, "64 hex digits"},
        {{"recover", store.database, "--raw-key", "zz" + store.key.substr(2)}, 2, "64 hex"},
        {{"recover", store.database, "--key", kPassphrase, "--raw-key", store.key},
         2,
         "give one of"},
        {{"recover", store.database, "--kdf-iter", "4000"}, 2, "need a key"},
        {{"recover", store.database, "--key", ""}, 2, "the key is empty"},
        {{"recover", store.database, "--key-file", dir.File("missing")}, 2, "missing"},
        {{"recover", plain, "--key", kPassphrase, "-q"}, 0, "not encrypted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        const CommandResult result = RunCommand(c.args);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        ExpectNoSecret("stdout and stderr", result.out + result.err);
        if (c.status != 0) {
            // A failing run must not have written rows before it gave up; the text sought is the
            // field name that jsonl rows carry.
            EXPECT_EQ(result.out.find("\"status\""), std::string::npos) << "rows despite it";
        }
    }
}

TEST(CipherCommand, ReportsPagesWhoseHmacFailsOnStandardError) {
    const Store& store = Made();
    TempDir dir;
    const std::string damaged = dir.File("damaged.db");
    std::string bytes = ReadFileBytes(store.database);
    // Page p starts at (p - 1) * 1024, so these two bytes are byte 400 of pages 3 and 4. Flipping
    // one bit is enough to break a page's HMAC. Page 1 stays as it was, so the key is still
    // accepted.
    bytes[2 * 1024 + 400] ^= 0x10;
    bytes[3 * 1024 + 400] ^= 0x10;
    WriteFileBytes(damaged, bytes);
    CommandResult result = RunCommand({"recover", damaged, "--key", kPassphrase, "-q"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The warning has to appear although -q was given, and the run still succeeds with the pages
    // that are left.
    EXPECT_NE(result.err.find("2 pages fail their HMAC check, skipped: 3-4"), std::string::npos)
        << result.err;
    // With --ignore-hmac the failing pages are still listed; here as single numbers, where the
    // warning above gives a range.
    result = RunCommand({"info", damaged, "--key", kPassphrase, "--ignore-hmac", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\"ignore_hmac\":true,\"hmac_failed_pages\":[3,4]"),
              std::string::npos)
        << result.out;
}

// Decrypting reads the encrypted database and its log as all evidence is read: none of their
// times moves, the access time included.
TEST(CipherCommand, DecryptingMovesNoTimeOfTheEvidence) {
    const Store& store = Made();
    TempDir dir;
    const std::string database = dir.File("chat.db");
    WriteFileBytes(database, ReadFileBytes(store.database));
    // The log is copied under the matching name, so the command finds it beside the database and
    // its times are put to the test as well.
    WriteFileBytes(database + "-wal", ReadFileBytes(store.database + "-wal"));
    // The times are set after both files are written, as writing would move them again.
    const FileTimes databaseTimes = SetTimesLongAgo(database);
    const FileTimes walTimes = SetTimesLongAgo(database + "-wal");
    const std::string keyFile = store.dir.File("key.txt");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"recover", database, "--key-file", keyFile, "--format", "jsonl", "-q"},
             {"info", database, "--key-file", keyFile},
             {"report", database, "--key-file", keyFile, "--output", dir.File("case.html"),
              "-q"}}) {
        SCOPED_TRACE(args.front());
        const CommandResult run = RunCommand(args);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    // Compared once, after all three commands: a time moved by any of them shows here.
    EXPECT_EQ(TimesOf(database), databaseTimes) << Describe(TimesOf(database));
    EXPECT_EQ(TimesOf(database + "-wal"), walTimes) << Describe(TimesOf(database + "-wal"));
}

}  // namespace

// grep and show with the key read the decrypted pages: the hits are those of the plain twin the
// engine made from the same transactions (same pages, offsets and rows), no output holds the
// key, and without the key the file cannot be searched.
TEST(CipherCommand, GrepAndShowWithTheKeyReadWhatThePlainTwinHolds) {
    const Store& store = Made();
    const std::string plain = store.dir.File("plain.db");
    const auto hits = [](const std::string& output) {
        std::vector<std::string> lines;
        for (const std::string& line : Lines(output)) {
            // Where and what, the row included; not the file names nor the show line.
            const std::size_t from = line.find(",\"image\"");
            // Keeps the text from ,"image" up to ,"show": a line
            // {"file":"a","image":"main","page":2,"show":"b"} becomes ,"image":"main","page":2.
            // The file names differ between the two databases and would make every hit unequal.
            lines.push_back(line.substr(from, line.find(",\"show\"") - from));
        }
        return lines;
    };
    const CommandResult twin = RunCommand({"grep", "--format", "jsonl", "+1555", plain});
    ASSERT_EQ(twin.status, 0) << twin.err;
    const CommandResult encrypted =
        RunCommand({"grep", "--format", "jsonl", "+1555", store.database, "--key", kPassphrase});
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    const std::vector<std::string> found = hits(encrypted.out);
    const std::vector<std::string> expected = hits(twin.out);
    EXPECT_EQ(found.size(), expected.size());
    // Bounded by the shorter list, so when the counts differ the first unequal hit is still
    // reported without reading past either end.
    for (std::size_t i = 0; i < found.size() && i < expected.size(); ++i) {
        ASSERT_EQ(found[i], expected[i]) << "hit " << i;
    }
    ExpectNoSecret("grep", encrypted.out + encrypted.err);

    const CommandResult shown =
        RunCommand({"show", store.database, "--page", "2", "--key", kPassphrase});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const CommandResult twinShown = RunCommand({"show", plain, "--page", "2"});
    // The parts are the twin's; the dump differs only in the bytes each page reserves (the
    // IV and HMAC, zeros in the twin).
    const auto parts = [](const std::string& out) {
        // Drops the first line and everything from the dump's row 0000 on, which leaves the list
        // of parts between them.
        const std::size_t from = out.find('\n');
        return out.substr(from, out.find("\n\n  0000 ") - from);
    };
    EXPECT_EQ(parts(shown.out), parts(twinShown.out));
    ExpectNoSecret("show", shown.out + shown.err);

    const CommandResult keyless = RunCommand({"grep", "+1555", store.database});
    // grep ends with 2 here, where recover and tables end with 1 on the same file without a key.
    EXPECT_EQ(keyless.status, 2);
    EXPECT_TRUE(Contains(keyless.err, "look encrypted")) << keyless.err;
}
