// Encrypted databases made at test time by Debian's sqlcipher command (SQLCipher 3), each with a
// plain twin the real SQLite engine makes from the same transactions, with the same page size and
// the same reserved bytes per page, whose truth (every row version written) the situations'
// recorder keeps. Recovery with the key should find in the encrypted file what it finds in the
// plain one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbsalvage_stream.h"
#include "tests/support/GroundTruth.h"

constexpr char kSqlcipher[] = "/usr/bin/sqlcipher";
// The reserved bytes of every page with SQLCipher 3's defaults: the IV (16) and the HMAC-SHA1
// (20), rounded up to 48.
constexpr int kSqlcipherReserve = 48;

// Runs the sqlcipher command on `path` with `script` on its standard input, stopping at the
// first error; throws with what it said when it fails. A script may end by having the command
// killed (".shell kill -9 $PPID"), which leaves its log or hot journal as a crash does.
void RunSqlcipher(const std::string& path, const std::string& script);

// The streaming interface's cipher settings for a passphrase, or for a raw key of `length` bytes,
// the version found by trying each one's defaults. They point at the bytes, which must outlive
// them.
inline dbsalvage_cipher Passphrase(std::string_view passphrase) {
    dbsalvage_cipher cipher{};
    cipher.key = reinterpret_cast<const unsigned char*>(passphrase.data());
    cipher.key_length = static_cast<std::uint32_t>(passphrase.size());
    return cipher;
}
inline dbsalvage_cipher RawKey(const unsigned char* key, std::uint32_t length) {
    dbsalvage_cipher cipher{};
    cipher.key = key;
    cipher.key_length = length;
    cipher.raw_key = 1;
    return cipher;
}

struct EncryptedDatabase {
    std::string name;
    std::string passphrase;
    int pageSize = 1024;             // of the encrypted pages, and of the plain twin
    std::vector<std::string> setup;  // the tool's cipher PRAGMAs after the key
    bool wal = false;                // journal_mode=WAL, the tool killed before it closes
};

// Runs `transactions` (each one BEGIN ... COMMIT) into a new encrypted database at `encrypted`
// with the sqlcipher command, and into a plain database at `plain` with the engine, recording
// the plain one's truth. In WAL mode the log is checkpointed after the first transaction and the
// command is killed after the last one, so the later transactions stand in its log.
DatabaseTruth BuildEncrypted(const EncryptedDatabase& database,
                             const std::vector<std::string>& transactions,
                             const std::string& encrypted, const std::string& plain);

// The plain bytes of the encrypted database `bytes` (SQLCipher 3's layout: PBKDF2-HMAC-SHA1 over
// `passphrase` and the file's salt, AES-256-CBC, HMAC-SHA1), decrypted by the test's own calls
// of the primitives, page 1 given its "SQLite format 3" back, the reserved bytes kept; throws
// when a page's HMAC fails.
std::string DecryptedByTest(const std::string& bytes, const std::string& passphrase, int pageSize,
                            int kdfIterations);

// Transactions of a message store: inserts of rows of every length, rows deleted singly and in
// bulk, updates, a second table filled and dropped. Every text holds a token of its own.
std::vector<std::string> MessageStoreScript();
