// Fuzz target: an encrypted database with an arbitrary log or journal beside it, through the
// streaming interface with a key: the decryption of every page, the HMAC checks, the plaintext
// copies of the database, the log and the journal, and the runs over the decrypted file.
//
// Input: as the log target's (a 4-byte big-endian length N, N bytes of database, one byte, then
// the log's or journal's bytes), the database's bytes taken as plaintext, which the target
// encrypts with a fixed raw key in the format's version 3 layout (pages of the size its header
// states, 48 reserved bytes). The byte after the database: bit 0 a journal (1) or a log (0),
// bit 1 decrypt pages whose HMAC fails, bit 2 spoil the HMAC of every third page, bit 3 let the
// version be found by trying each one. The log or journal is written as it comes: its images are
// not encrypted, so they fail their HMAC (or, bit 1, decrypt to noise).
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dbsalvage_stream.h"
#include "format/DatabaseHeader.h"
#include "fuzz/Input.h"
#include "fuzz/ReadRow.h"

namespace {

constexpr std::size_t kReserve = 48;
const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kSalt[16] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                                 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// The page size the plaintext's header states, or 1024.
std::size_t PageSizeOf(const std::vector<unsigned char>& plain) {
    const std::uint32_t size = DatabaseHeader::Read(plain.data(), plain.size()).pageSize();
    return IsPageSize(size) ? size : 1024;
}

// Encrypts `plain` as version 3 lays pages out, with the HMAC key derived from the fixed key;
// the header is made to state the reserved bytes so that page 1 opens.
std::vector<unsigned char> Encrypt(std::vector<unsigned char> plain, std::size_t pageSize,
                                   bool spoil) {
    if (plain.size() >= 24) {
        plain[20] = static_cast<unsigned char>(kReserve);
        plain[21] = 64;
        plain[22] = 32;
        plain[23] = 32;
    }
    unsigned char mask[16];
    for (int i = 0; i < 16; ++i) mask[i] = static_cast<unsigned char>(kSalt[i] ^ 0x3a);
    unsigned char hmacKey[32];
    PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(kKey), 32, mask, 16, 2, EVP_sha1(), 32,
                      hmacKey);
    std::vector<unsigned char> out = plain;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    for (std::size_t at = 0; at + pageSize <= plain.size(); at += pageSize) {
        const auto pageNo = static_cast<std::uint32_t>(at / pageSize + 1);
        const std::size_t start = pageNo == 1 ? 16 : 0;
        unsigned char* page = out.data() + at;
        unsigned char* iv = page + pageSize - kReserve;
        for (std::size_t i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(pageNo + i);
        if (pageNo == 1) std::copy(kSalt, kSalt + 16, page);
        int length = 0;
        EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, kKey, iv);
        EVP_CIPHER_CTX_set_padding(context, 0);
        EVP_EncryptUpdate(context, page + start, &length, plain.data() + at + start,
                          static_cast<int>(pageSize - kReserve - start));
        EVP_EncryptFinal_ex(context, page + start + length, &length);
        std::vector<unsigned char> input(page + start, iv + 16);
        for (int shift = 0; shift < 32; shift += 8) {
            input.push_back(static_cast<unsigned char>(pageNo >> shift));
        }
        unsigned int size = 0;
        HMAC(EVP_sha1(), hmacKey, 32, input.data(), input.size(), iv + 16, &size);
        if (spoil && pageNo % 3 == 0) iv[16] ^= 1;
    }
    EVP_CIPHER_CTX_free(context);
    return out;
}

void Stream(const std::string& database, const std::string& wal, const std::string& journal,
            const dbsalvage_cipher& cipher, bool extended) {
    dbsalvage* db =
        dbsalvage_open_with_cipher(database.c_str(), wal.c_str(), journal.c_str(), &cipher);
    if (dbsalvage_errcode(db) == DBSALVAGE_OK) {
        dbsalvage_set_option(db, DBSALVAGE_OPTION_EXTENDED, extended ? 1 : 0);
        unsigned sum = 0;
        const dbsalvage_cipher_info* info = dbsalvage_get_cipher_info(db);
        for (std::uint32_t i = 0; i < info->hmac_failed_page_count; ++i) {
            sum += static_cast<unsigned>(info->hmac_failed_pages[i]);
        }
        RunReadingRows(db, sum);
    }
    dbsalvage_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    const std::optional<DatabaseAndLog> parts = SplitDatabaseAndLog(input, size);
    if (!parts) return 0;
    const std::uint8_t flags = parts->flags;
    const bool journal = (flags & 1) != 0;

    const std::vector<unsigned char> plain(parts->database, parts->database + parts->databaseSize);
    const std::size_t pageSize = PageSizeOf(plain);
    const std::vector<unsigned char> encrypted = Encrypt(plain, pageSize, (flags & 4) != 0);

    dbsalvage_cipher cipher{};
    cipher.key = kKey;
    cipher.key_length = sizeof kKey;
    cipher.raw_key = 1;
    cipher.compat = (flags & 8) != 0 ? 0 : 3;
    cipher.page_size = static_cast<std::int32_t>(pageSize);
    cipher.ignore_hmac = (flags & 2) != 0 ? 1 : 0;

    static const std::string database = ScratchPath("cipherfuzz", ".db");
    const std::string logPath = database + (journal ? "-journal" : "-wal");
    WriteScratch(database, encrypted.data(), encrypted.size());
    WriteScratch(logPath, parts->log, parts->logSize);
    Stream(database, journal ? "" : logPath, journal ? logPath : "", cipher, false);
    Stream(database, journal ? "" : logPath, journal ? logPath : "", cipher, true);
    std::remove(logPath.c_str());
    std::remove(database.c_str());
    return 0;
}
