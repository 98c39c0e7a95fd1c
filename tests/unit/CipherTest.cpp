// The format's key derivations and page layouts, checked against an independent computation:
// the keys of every version from Python's hashlib for a fixed passphrase and salt, and whole
// databases the engine writes with each version's page size and reserved bytes, encrypted here
// with those keys (AES-256-CBC and the HMAC through calls of the test's own to the primitives
// whose known answers CryptoTest checks), which the library must decrypt back to the rows of the
// plain database.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "platform/Crypto.h"
#include "recovery/Cipher.h"
#include "tests/support/DbBuilder.h"
#include "tests/support/Encrypted.h"
#include "tests/support/StreamRows.h"
#include "tests/support/TempDir.h"

namespace {

// The passphrase is pasted into a Python b"..." literal, so its apostrophe is harmless there,
// while a double quote or backslash would change the script. The recorded Windows keys belong to
// this exact text and to kSalt, so changing either means recording them again.
const std::string kPassphrase = "the examiner's passphrase";
const unsigned char kSalt[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Reads two digits at a time, so "3a0" gives the single byte 0x3a and the odd last digit is
// dropped. Empty text gives an empty vector, and std::stoi throws on a pair that does not start
// with a hex digit.
std::vector<unsigned char> FromHex(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// One row of expected keys. A compat of 0 is no version: it marks version 3's defaults with
// another key derivation, as ParametersOf builds them. Both keys are 64 digits once derived and
// stay empty where the script printed nothing for the row.
struct VersionKeys {
    int compat;
    const char* digest;  // hashlib's name of the key derivation's digest
    int iterations;
    std::string key;  // hex
    std::string hmacKey;
};

// The keys of each version, derived by Python's hashlib in one run of the interpreter:
// PBKDF2-HMAC over the passphrase and the salt, then over the key and the salt XOR 0x3a with 2
// iterations.
std::vector<VersionKeys> PythonKeys() {
    // The order matters: the recorded keys and the script's output lines are matched to these rows
    // by position, and the plaintext header test takes index 3 as version 4.
    std::vector<VersionKeys> versions = {{1, "sha1", 4000, "", ""},
                                         {2, "sha1", 4000, "", ""},
                                         {3, "sha1", 64000, "", ""},
                                         {4, "sha512", 256000, "", ""},
                                         {0, "sha256", 1000, "", ""}};
#if defined(_WIN32)
    // No Python beside the Windows build: the keys the same program printed under Linux.
    const char* const recorded[][2] = {
        {"701b4a812f2078ef3927643cc807ab72f0f0567d62f7efa8bcd03ad841e7d780",
         "80950b982c27dfecf80bf707a25fe429385d3b61683d60bcaee3107431c593b3"},
        {"701b4a812f2078ef3927643cc807ab72f0f0567d62f7efa8bcd03ad841e7d780",
         "80950b982c27dfecf80bf707a25fe429385d3b61683d60bcaee3107431c593b3"},
        {"a05fc7893b92a028ad342dd1019ad8e25245eb91b4b7c0ee66f35f6bb3e1d39e",
         "44654a38d52f6c5486ad1381b94834de1edcdc78fb8ca48d9e1b38717003a602"},
        {"23a9f32fda8fafcac08f34270dc4d2be447b4997e996de23280f4eafd16a0855",
         "6e104a4606e4edfe60c901e447b7ba1c0d548e0775302b9f6e8c899c204620fc"},
        {"a23b28a8523d2a95f11177a8243f0549dbd5d229b81f79fd6fefd065f2e20969",
         "e9cc63cc8102c31072950eb54fe2fc477cc94b8df84056b8ced93b25abdecabd"}};
    for (std::size_t i = 0; i < versions.size(); ++i) {
        versions[i].key = recorded[i][0];
        versions[i].hmacKey = recorded[i][1];
    }
    return versions;
#else
    TempDir dir;
    std::string program = "import hashlib\nsalt = bytes.fromhex('" + Hex(kSalt, 16) + "')\n";
    // The mask is the salt of the second derivation: the salt byte 0x11 becomes 0x2b and 0xff
    // becomes 0xc5.
    program += "mask = bytes(b ^ 0x3a for b in salt)\n";
    for (const VersionKeys& v : versions) {
        // Asks for 32 bytes, the size of an AES-256 key, whatever the digest's own length. The
        // script's k holds the raw bytes, because the second derivation runs over them and not
        // over their hex text.
        program += "k = hashlib.pbkdf2_hmac('" + std::string(v.digest) + "', b\"" + kPassphrase +
                   "\", salt, " + std::to_string(v.iterations) + ", 32)\n";
        program += "print(k.hex(), hashlib.pbkdf2_hmac('" + std::string(v.digest) +
                   "', k, mask, 2, 32).hex())\n";
    }
    WriteFileBytes(dir.File("derive.py"), program);
    // The command passes through a shell, so the script's path is quoted to survive spaces in the
    // temporary directory's name.
    std::FILE* python = ::popen(("python3 '" + dir.File("derive.py") + "'").c_str(), "r");
    if (python == nullptr) return {};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, python) != nullptr) output += buffer;
    // pclose waits for the script to end and returns its status. Without python3 the popen call
    // itself still succeeds, because the shell starts; the failure shows here as a non-zero
    // status, and the empty result then fails the size checks in the tests.
    if (::pclose(python) != 0) return {};
    std::istringstream lines(output);
    // Each output line holds two words, the key and the HMAC key, so plain extraction walks the
    // rows in the order the script was built.
    for (VersionKeys& v : versions) lines >> v.key >> v.hmacKey;
    return versions;
#endif
}

// Computed once: the derivations of version 4 take a noticeable time.
const std::vector<VersionKeys>& Keys() {
    // An empty result is kept as well: after a failed derivation the later tests of the same
    // process see the empty list and do not run Python again.
    static const std::vector<VersionKeys> keys = PythonKeys();
    return keys;
}

// For the row with compat 0 only the key derivation's digest and iterations are replaced, to agree
// with its "sha256" and 1000; page size and page HMAC stay those of version 3.
CipherParameters ParametersOf(const VersionKeys& v) {
    CipherParameters parameters = DefaultsOf(v.compat == 0 ? 3 : v.compat);
    if (v.compat == 0) {
        parameters.kdf = CipherDigest::Sha256;
        parameters.kdfIterations = 1000;
    }
    return parameters;
}

TEST(CipherKeys, AreThoseTheFormatsDerivationsGiveForEveryVersion) {
    // Without this check a failed derivation would leave an empty list, and the loop would pass
    // without testing anything.
    ASSERT_EQ(Keys().size(), 5u);
    for (const VersionKeys& v : Keys()) {
        SCOPED_TRACE("version " + std::to_string(v.compat) + " " + v.digest);
        ASSERT_EQ(v.key.size(), 64u) << "python gave no key";
        CipherSecret secret;
        secret.bytes = SecretBytes(kPassphrase.data(), kPassphrase.size());
        const std::optional<CipherKeys> keys = DeriveKeys(ParametersOf(v), secret, kSalt);
        ASSERT_TRUE(keys.has_value());
        EXPECT_EQ(Hex(keys->encryption.data(), keys->encryption.size()), v.key);
        EXPECT_EQ(Hex(keys->hmac.data(), keys->hmac.size()), v.hmacKey);

        // A raw key is the key itself; its HMAC key is derived from it the same way.
        CipherSecret raw;
        const std::vector<unsigned char> key = FromHex(v.key);
        raw.bytes = SecretBytes(key.data(), key.size());
        raw.raw = true;
        const std::optional<CipherKeys> rawKeys = DeriveKeys(ParametersOf(v), raw, kSalt);
        ASSERT_TRUE(rawKeys.has_value());
        // The passphrase reaches the HMAC key only through the encryption key, so starting from
        // that key as a raw secret has to end at the same HMAC key as above.
        EXPECT_EQ(Hex(rawKeys->hmac.data(), rawKeys->hmac.size()), v.hmacKey);
    }
}

// The reserve is 16 bytes of IV plus the HMAC, rounded up to 16. Version 1 has the IV alone; a
// 20-byte SHA-1 HMAC makes 36, rounded to 48; SHA-256 makes 48 exactly, and SHA-512 makes 16 + 64
// = 80.
TEST(CipherParameters, ReserveTheIvAndTheHmacRoundedToABlock) {
    EXPECT_EQ(DefaultsOf(1).Reserve(), 16u);
    EXPECT_EQ(DefaultsOf(2).Reserve(), 48u);
    EXPECT_EQ(DefaultsOf(3).Reserve(), 48u);
    EXPECT_EQ(DefaultsOf(4).Reserve(), 80u);
    CipherParameters sha256 = DefaultsOf(3);
    sha256.hmac = CipherDigest::Sha256;
    EXPECT_EQ(sha256.Reserve(), 48u);
    // SQLite's page sizes are powers of two from 512 to 65536: 0 and 256 are too small, 1000 is no
    // power of two and 131072 is too large.
    for (const std::uint32_t pageSize : {0u, 256u, 1000u, 131072u}) {
        CipherParameters bad = DefaultsOf(3);
        bad.pageSize = pageSize;
        EXPECT_TRUE(bad.Problem().has_value()) << pageSize;
    }
    CipherParameters header = DefaultsOf(4);
    header.plaintextHeader = 24;
    EXPECT_TRUE(header.Problem().has_value()) << "not whole blocks";
    header.plaintextHeader = 32;
    EXPECT_FALSE(header.Problem().has_value());
}

TEST(CipherRequest, TakesAnXQuotedHexPassphraseAsTheRawKeyAndItsSalt) {
    const std::string key(64, 'a');
    const std::string salt = Hex(kSalt, 16);
    // Between the quotes, 64 digits are a raw key and 96 are a key with its 16-byte salt. With 62
    // digits, a "g" among the 64, or no x'...' around them, the text remains an ordinary
    // passphrase.
    const struct {
        std::string passphrase;
        bool raw;
        bool salted;
    } cases[] = {{"x'" + key + "'", true, false},
                 {"x'" + key + salt + "'", true, true},
                 {"x'" + key.substr(2) + "'", false, false},
                 {"x'" + key.substr(1) + "g'", false, false},
                 {key, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passphrase);
        CipherRequest request;
        request.secret.bytes = SecretBytes(c.passphrase.data(), c.passphrase.size());
        TakeRawKeyForm(request);
        EXPECT_EQ(request.secret.raw, c.raw);
        EXPECT_EQ(request.salt.has_value(), c.salted);
        if (c.raw) {
            // In the raw case the secret's bytes have been replaced by the 32 decoded ones, so
            // turning them back into hex gives the digits that stood between the quotes.
            EXPECT_EQ(Hex(request.secret.bytes.data(), request.secret.bytes.size()), key);
        }
        if (c.salted) {
            EXPECT_EQ(Hex(request.salt->data(), 16), salt);
        }
    }
}

// Encrypts the plain database's bytes as the format lays pages out, with the test's own calls:
// AES-256-CBC under a fresh IV per page, and the HMAC over ciphertext, IV and page number.
std::string Encrypt(const std::string& plain, const CipherParameters& parameters,
                    const VersionKeys& keys, std::uint32_t plaintextHeader = 0) {
    const std::vector<unsigned char> key = FromHex(keys.key);
    const std::vector<unsigned char> hmacKey = FromHex(keys.hmacKey);
    const std::size_t pageSize = parameters.pageSize;
    const std::size_t reserve = parameters.Reserve();
    std::string out(plain.size(), '\0');
    const std::unique_ptr<platform::Aes256Cbc> aes = platform::Aes256Cbc::Make(key.data());
    // CipherDigest::None falls through to Sha512 here, which has no effect on the output: the HMAC
    // object is then built but not used, as the check in the page loop skips it.
    const platform::HashKind digest =
        parameters.hmac == CipherDigest::Sha1     ? platform::HashKind::Sha1
        : parameters.hmac == CipherDigest::Sha256 ? platform::HashKind::Sha256
                                                  : platform::HashKind::Sha512;
    const std::unique_ptr<platform::Hmac> hmac =
        platform::Hmac::Make(digest, hmacKey.data(), hmacKey.size());
    for (std::size_t at = 0; at + pageSize <= plain.size(); at += pageSize) {
        // Pages count from 1, so offset 0 is page 1. The number goes into the HMAC, which ties a
        // page to its place in the file.
        const auto pageNo = static_cast<std::uint32_t>(at / pageSize + 1);
        auto* page = reinterpret_cast<unsigned char*>(&out[at]);
        const auto* in = reinterpret_cast<const unsigned char*>(&plain[at]);
        std::size_t start = 0;
        if (pageNo == 1) {
            // Page 1 starts with bytes that are not encrypted. Normally the salt takes the place
            // of the 16-byte SQLite header string; with a plaintext header those bytes are copied
            // as they are and the salt is stored nowhere in the file.
            start = plaintextHeader != 0 ? plaintextHeader : 16;
            if (plaintextHeader != 0) {
                std::copy(in, in + plaintextHeader, page);
            } else {
                std::copy(kSalt, kSalt + 16, page);
            }
        }
        // The page's tail holds the IV in its first 16 bytes, then the HMAC, then filler up to the
        // reserve. For SHA-1 the HMAC ends at byte 36 of 48, so 12 filler bytes remain.
        unsigned char* iv = page + pageSize - reserve;
        // The pattern is fixed, so a failing run can be repeated: the IV of page 1 starts 31, 38,
        // 45 and that of page 2 starts 62, 69, 76. This has to come before the encryption, which
        // reads the IV from here.
        for (std::size_t i = 0; i < reserve; ++i) {
            iv[i] = static_cast<unsigned char>(pageNo * 31 + i * 7);  // IV and filler
        }
        // The length must be whole 16-byte blocks, as there is no padding. With a 4096-byte page
        // and 80 reserved bytes, page 1 encrypts 4096 - 80 - 16 = 4000 bytes, or 250 blocks.
        aes->Encrypt(iv, in + start, pageSize - reserve - start, page + start);
        if (parameters.hmac != CipherDigest::None) {
            // The page number is hashed as four little-endian bytes on any host: page 258 gives 02
            // 01 00 00.
            const unsigned char number[4] = {
                static_cast<unsigned char>(pageNo), static_cast<unsigned char>(pageNo >> 8),
                static_cast<unsigned char>(pageNo >> 16), static_cast<unsigned char>(pageNo >> 24)};
            // Runs after the encryption because it covers the ciphertext. The range begins behind
            // page 1's salt or plaintext header and ends with the IV, hence the + 16.
            hmac->Compute({{page + start, pageSize - reserve + 16 - start}, {number, 4}}, iv + 16);
        }
    }
    return out;
}

// A plain database the engine writes with the version's page size and reserved bytes, with rows
// deleted.
std::string PlainDatabase(const std::string& path, const CipherParameters& parameters) {
    {
        // The builder lives in its own block so that it is gone before the file is read back
        // below.
        DbBuilder db(path, static_cast<int>(parameters.pageSize));
        int reserve = static_cast<int>(parameters.Reserve());
        // The reserve has to be set before the first table is created, while no page has been laid
        // out yet. SQLite writes the previous value back through the pointer, so the variable
        // cannot be const.
        sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        db.Exec("CREATE TABLE chat(id INTEGER PRIMARY KEY, sender TEXT, text TEXT, at INTEGER);");
        std::string insert = "BEGIN;";
        for (int i = 1; i <= 150; ++i) {
            insert += "INSERT INTO chat(sender, text, at) VALUES('sender " + std::to_string(i % 7) +
                      "', 'chat line " + std::to_string(i) +
                      std::string(static_cast<std::size_t>(i % 40 + 10), '.') + "', " +
                      std::to_string(1700000000 + i) + ");";
        }
        db.Exec(insert + "COMMIT;");
        // The first statement removes 30 rows (2, 7, ... 147). The second covers 21 ids, four of
        // them already gone, so 103 of the 150 rows stay live.
        db.Exec("DELETE FROM chat WHERE id % 5 = 2; DELETE FROM chat WHERE id BETWEEN 60 AND 80;");
    }
    return ReadFileBytes(path);
}

// Turns rows into text so that two runs compare in order with one EXPECT_EQ and a mismatch prints
// readably.
std::vector<std::string> Described(const StreamRun& run) {
    std::vector<std::string> rows;
    for (const StreamRow& row : run.rows) rows.push_back(Describe(row));
    return rows;
}

// The library reads both the plain file and its encrypted copy, so the rows can differ only
// through the decryption. Each version runs twice, once named and once left for the library to
// find.
TEST(CipherPages, EncryptedHereWithEachVersionsKeysDecryptToThePlainDatabasesRows) {
    ASSERT_EQ(Keys().size(), 5u);
    for (const VersionKeys& v : Keys()) {
        // This row has no version number to ask for: a compat of 0 in dbsalvage_cipher means
        // trying each version.
        if (v.compat == 0) continue;
        SCOPED_TRACE("version " + std::to_string(v.compat));
        TempDir dir;
        const CipherParameters parameters = ParametersOf(v);
        const std::string plain = PlainDatabase(dir.File("plain.db"), parameters);
        WriteFileBytes(dir.File("encrypted.db"), Encrypt(plain, parameters, v));

        StreamOptions options;
        options.extended = true;
        const StreamRun expected = RunStream(dir.File("plain.db"), options);
        ASSERT_TRUE(expected.ran());
        // Two empty results would compare equal and prove nothing.
        ASSERT_FALSE(expected.rows.empty());
        for (const int compat : {v.compat, 0}) {
            SCOPED_TRACE(compat == 0 ? "found by trying each version" : "named");
            dbsalvage_cipher cipher = Passphrase(kPassphrase);
            cipher.compat = compat;
            options.cipher = &cipher;
            const StreamRun run = RunStream(dir.File("encrypted.db"), options);
            ASSERT_TRUE(run.ran()) << run.message;
            EXPECT_EQ(Described(run), Described(expected));

            dbsalvage* db =
                dbsalvage_open_with_cipher(dir.File("encrypted.db").c_str(), "", "", &cipher);
            const dbsalvage_cipher_info* info = dbsalvage_get_cipher_info(db);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->encrypted, 1);
            // Versions 1 and 2 share the same keys, so detection has to tell them apart by the
            // page layout: 16 reserved bytes against 48.
            EXPECT_EQ(info->compat, v.compat);
            EXPECT_EQ(info->detected, compat == 0 ? 1 : 0);
            EXPECT_EQ(info->reserved_bytes, parameters.Reserve());
            // A zero here also confirms the hashed range and the byte order of the page number,
            // for the versions whose pages carry an HMAC.
            EXPECT_EQ(info->hmac_failed_page_count, 0u);
            dbsalvage_close(db);
        }
    }
}

TEST(CipherPages, WithAPlaintextHeaderAndAGivenSaltDecryptToThePlainDatabasesRows) {
    ASSERT_EQ(Keys().size(), 5u);
    const VersionKeys& v4 = Keys()[3];
    TempDir dir;
    const CipherParameters parameters = ParametersOf(v4);
    const std::string plain = PlainDatabase(dir.File("plain.db"), parameters);
    WriteFileBytes(dir.File("encrypted.db"), Encrypt(plain, parameters, v4, 32));

    const StreamRun expected = RunStream(dir.File("plain.db"));
    std::vector<unsigned char> raw = FromHex(v4.key);
    dbsalvage_cipher cipher = RawKey(raw.data(), 32);
    cipher.compat = 4;
    cipher.plaintext_header = 32;
    StreamOptions options;
    options.cipher = &cipher;
    // The raw key does not remove the need for a salt, since the HMAC key is derived from the key
    // and the masked salt.
    EXPECT_EQ(RunStream(dir.File("encrypted.db"), options).openCode, DBSALVAGE_MISUSE)
        << "a plaintext header keeps no salt: it must be given";
    // The options hold a pointer to this cipher, so the salt set here reaches the next run without
    // setting the options again.
    cipher.salt = kSalt;
    const StreamRun run = RunStream(dir.File("encrypted.db"), options);
    ASSERT_TRUE(run.ran()) << run.message;
    EXPECT_EQ(Described(run), Described(expected));
}

}  // namespace
