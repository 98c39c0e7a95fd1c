// Known answers of the cryptographic primitives, for whichever backend is built (OpenSSL's
// libcrypto on Linux, CNG on Windows): published test vectors (FIPS 180 for the digests,
// RFC 2202 and 4231 for HMAC, RFC 6070 for PBKDF2, NIST SP 800-38A for AES-256-CBC) and a few
// more of the same computations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Crypto.h"

namespace {

using platform::HashKind;

// Takes two digits per byte; a single digit left at the end is ignored, and an empty string gives
// no bytes.
std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Writes lower-case digits, high half first, because the results are compared as text with the
// lower-case constants in the tables.
std::string ToHex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// Only changes the pointer's type and copies nothing, so the string must outlive the use of the
// result.
const unsigned char* Text(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// The name becomes part of the test's name in GoogleTest, so it must be unique in its table and
// made of letters, digits and underscores.
struct DigestCase {
    const char* name;
    HashKind kind;
    std::string message;
    std::size_t piece;  // the message is given in pieces of this size (0: at once)
    const char* hex;
};

// A million bytes in pieces of 999 make 1001 full pieces and a last one of a single byte. As 999
// is 15 blocks of 64 and 39 bytes more, the digest has to carry a partial block from one update to
// the next.
const DigestCase kDigestCases[] = {
    {"sha1_abc", HashKind::Sha1, "abc", 0, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha256_abc", HashKind::Sha256, "abc", 0,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha512_abc", HashKind::Sha512, "abc", 0,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
     "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha256_empty", HashKind::Sha256, "", 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    // A million 'a', in pieces that do not fall on the 64-byte blocks.
    {"sha256_million_in_pieces", HashKind::Sha256, std::string(1000000, 'a'), 999,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class DigestTest : public testing::TestWithParam<DigestCase> {};

// Computes each digest twice, in pieces through the object and in one call to HashBytes, and holds
// both to the same constant.
TEST_P(DigestTest, GivesTheKnownDigest) {
    const DigestCase& c = GetParam();
    unsigned char out[platform::kMaxDigestSize] = {};
    const std::size_t size = platform::DigestSize(c.kind);

    const std::unique_ptr<platform::Digest> digest = platform::Digest::Make(c.kind);
    ASSERT_NE(digest, nullptr);
    // Adding 1 keeps the step above zero even for an empty message. A non-empty message then goes
    // in as one piece, and an empty one skips the loop, so Finish is called without any Update.
    const std::size_t piece = c.piece == 0 ? c.message.size() + 1 : c.piece;
    for (std::size_t at = 0; at < c.message.size(); at += piece) {
        ASSERT_TRUE(digest->Update(c.message.data() + at, std::min(piece, c.message.size() - at)));
    }
    ASSERT_TRUE(digest->Finish(out));
    // The buffer fits the largest digest; only the bytes that DigestSize gives for this kind are
    // compared.
    EXPECT_EQ(ToHex(out, size), c.hex);

    unsigned char once[platform::kMaxDigestSize] = {};
    ASSERT_TRUE(platform::HashBytes(c.kind, c.message.data(), c.message.size(), once));
    EXPECT_EQ(ToHex(once, size), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Crypto, DigestTest, testing::ValuesIn(kDigestCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct HmacCase {
    const char* name;
    HashKind kind;
    const char* hex;
};

// RFC 2202 and RFC 4231, test case 2: the key "Jefe", the message
// "what do ya want for nothing?".
const HmacCase kHmacCases[] = {
    {"sha1", HashKind::Sha1, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"sha256", HashKind::Sha256,
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"sha512", HashKind::Sha512,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
     "0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
};

class HmacTest : public testing::TestWithParam<HmacCase> {};

TEST_P(HmacTest, GivesTheKnownHmacForEachMessageUnderOneKey) {
    const HmacCase& c = GetParam();
    const std::string key = "Jefe";
    const std::string message = "what do ya want for nothing?";
    const std::unique_ptr<platform::Hmac> hmac =
        platform::Hmac::Make(c.kind, Text(key), key.size());
    ASSERT_NE(hmac, nullptr);
    const std::size_t size = platform::DigestSize(c.kind);

    // Whole, then in three pieces, then whole again: each message starts afresh under the key.
    unsigned char out[platform::kMaxDigestSize] = {};
    ASSERT_TRUE(hmac->Compute({{message.data(), message.size()}}, out));
    EXPECT_EQ(ToHex(out, size), c.hex);
    // The 28 bytes are cut into 4, 10 and 14. The parts must hash as if they were joined, which
    // the page HMAC in the cipher tests relies on when it passes the page number as a part of its
    // own.
    ASSERT_TRUE(hmac->Compute(
        {{message.data(), 4}, {message.data() + 4, 10}, {message.data() + 14, message.size() - 14}},
        out));
    EXPECT_EQ(ToHex(out, size), c.hex);
    // Shows that the call in parts left nothing behind that would alter the next message.
    ASSERT_TRUE(hmac->Compute({{message.data(), message.size()}}, out));
    EXPECT_EQ(ToHex(out, size), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Crypto, HmacTest, testing::ValuesIn(kHmacCases),
                         [](const auto& param) { return std::string(param.param.name); });

struct Pbkdf2Case {
    const char* name;
    HashKind kind;
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    const char* hex;
};

// SHA-1 gives 20 bytes per PBKDF2 block, so its 32-byte results need a second block, of which 12
// bytes are used. SHA-512 gives 64 bytes, so its results are cut to the first half.
const Pbkdf2Case kPbkdf2Cases[] = {
    // RFC 6070's first, second and third cases (20 bytes), and the third at 32 bytes.
    {"sha1_one", HashKind::Sha1, "password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    {"sha1_two", HashKind::Sha1, "password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
    {"sha1_4096", HashKind::Sha1, "password", "salt", 4096,
     "4b007901b765489abead49d926f721d065a429c12e463f6c4cd79401085b03db"},
    {"sha256_4096", HashKind::Sha256, "password", "salt", 4096,
     "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    {"sha512_4096", HashKind::Sha512, "password", "salt", 4096,
     "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5"},
    // An empty passphrase, as a database encrypted with an empty key has.
    {"sha1_empty_password", HashKind::Sha1, "", "saltsaltsaltsalt", 2,
     "0f22e44295b7dd7caf94b4162612480f0955e47939c6427e1c97f12e0f800b5b"},
    {"sha512_empty_password", HashKind::Sha512, "", "saltsaltsaltsalt", 2,
     "3d02df0a001971bafb915444c9c4e2f3a638b92bbb6bbf6e15844476cffeede0"},
};

class Pbkdf2Test : public testing::TestWithParam<Pbkdf2Case> {};

TEST_P(Pbkdf2Test, DerivesTheKnownKey) {
    const Pbkdf2Case& c = GetParam();
    // The length to derive comes from the expected text: 40 digits ask for 20 bytes and 64 digits
    // for 32.
    const std::size_t size = std::string(c.hex).size() / 2;
    std::vector<unsigned char> out(size);
    // An empty password is passed as a null pointer with length 0, and the derivation has to
    // accept that form.
    ASSERT_TRUE(platform::Pbkdf2Hmac(c.kind, c.password.empty() ? nullptr : Text(c.password),
                                     c.password.size(), Text(c.salt), c.salt.size(), c.iterations,
                                     out.data(), out.size()));
    EXPECT_EQ(ToHex(out.data(), out.size()), c.hex);
}

INSTANTIATE_TEST_SUITE_P(Crypto, Pbkdf2Test, testing::ValuesIn(kPbkdf2Cases),
                         [](const auto& param) { return std::string(param.param.name); });

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256): four blocks under one key and IV.
TEST(Aes256Cbc, EncryptsAndDecryptsTheKnownBlocksFromTheSameIvEachTime) {
    const std::vector<unsigned char> key =
        FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const std::vector<unsigned char> iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const std::string plainHex =
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc119"
        "1a0a52eff69f2445df4f9b17ad2b417be66c3710";
    const std::string cipherHex =
        "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e263"
        "04231461b2eb05e2c39be9fcda6c19078c6a9d1b";
    const std::vector<unsigned char> plain = FromHex(plainHex);
    const std::vector<unsigned char> encrypted = FromHex(cipherHex);

    const std::unique_ptr<platform::Aes256Cbc> aes = platform::Aes256Cbc::Make(key.data());
    ASSERT_NE(aes, nullptr);
    // The output is exactly as long as the input, 64 bytes. A mode that added padding would need
    // another block of 16.
    std::vector<unsigned char> out(plain.size());
    // Twice each way: the IV the caller names is where every call starts.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(aes->Encrypt(iv.data(), plain.data(), plain.size(), out.data()));
        EXPECT_EQ(ToHex(out.data(), out.size()), cipherHex) << "round " << round;
        ASSERT_TRUE(aes->Decrypt(iv.data(), encrypted.data(), encrypted.size(), out.data()));
        EXPECT_EQ(ToHex(out.data(), out.size()), plainHex) << "round " << round;
    }
    // The caller's IV must come back unchanged, since CBC implementations often update a working
    // copy as they go.
    EXPECT_EQ(ToHex(iv.data(), iv.size()), "000102030405060708090a0b0c0d0e0f");

    // The second and later blocks decrypt on their own with the block before as the IV.
    ASSERT_TRUE(aes->Decrypt(encrypted.data(), encrypted.data() + 16, 48, out.data()));
    // In CBC a block depends only on its own ciphertext and the block before. Skipping 32 digits
    // skips the first 16 plain bytes; the last 16 bytes of the buffer still hold the previous
    // round and are left out.
    EXPECT_EQ(ToHex(out.data(), 48), plainHex.substr(32));
}

// 33 bytes are two blocks and one byte over, and 15 are one short of a block. Both calls must
// report failure and not pad or cut the data.
TEST(Aes256Cbc, RefusesWhatIsNotWholeBlocks) {
    const std::vector<unsigned char> key(platform::kAesKeySize, 7);
    const unsigned char iv[platform::kAesBlockSize] = {};
    const std::unique_ptr<platform::Aes256Cbc> aes = platform::Aes256Cbc::Make(key.data());
    ASSERT_NE(aes, nullptr);
    unsigned char in[33] = {};
    unsigned char out[33] = {};
    EXPECT_FALSE(aes->Decrypt(iv, in, 33, out));
    EXPECT_FALSE(aes->Encrypt(iv, in, 15, out));
}

TEST(CryptoMemory, ComparesAndWipes) {
    unsigned char a[40];
    unsigned char b[40];
    // Multiplying by 7 gives bytes that are zero only at index 0, so the wipe has something to
    // clear. The cast wraps the larger products: 39 * 7 = 273 is stored as 17.
    for (unsigned char i = 0; i < 40; ++i) a[i] = b[i] = static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(platform::SameBytesConstantTime(a, b, sizeof a));
    // Changes one bit of the last byte, which a comparison that stopped early would miss. The same
    // arrays compared over 39 bytes are equal again, so the length given is respected.
    b[39] ^= 1;
    EXPECT_FALSE(platform::SameBytesConstantTime(a, b, sizeof a));
    EXPECT_TRUE(platform::SameBytesConstantTime(a, b, 39));
    platform::WipeBytes(a, sizeof a);
    for (const unsigned char byte : a) EXPECT_EQ(byte, 0);
}

}  // namespace
