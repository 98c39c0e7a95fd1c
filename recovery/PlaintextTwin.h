// The plaintext twin of an encrypted database: the same file with every page decrypted, which the
// rest of the recovery, the engine included, reads as a plain database. Page 1 begins with
// "SQLite format 3\0" again; the reserved bytes stay reserved, so every page keeps its layout
// and every offset in the twin is the same offset in the evidence.
//
// The log and the journal get twins too. Which frames of the log are valid, committed or stale
// is decided on the evidence's own bytes (the checksums cover the encrypted images), and the
// twin keeps those states: the checksum chain is computed again over the plaintext, so that a
// frame holds in the twin exactly when it holds in the evidence, and the frame that broke the
// chain breaks it in the twin too. A journal is copied and its records whose checksums hold are
// decrypted, each with its checksum made again over the plaintext.
//
// A page, frame or record whose HMAC fails is counted and, unless asked otherwise, left as zeros
// in the twin, so that nothing is read from it. A page of zeros (never written) stays zeros.
//
// The twins are private files (platform/PrivateFiles.h): files in TMPDIR that no name on disk
// leads to, gone with the object or with the process however it ends, reached inside the process
// by names in a private folder, which every reader of the library and the engine resolve. They
// are never written beside the evidence, which is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/PrivateFiles.h"

class PageCipher;

struct HmacFailures {
    std::vector<std::int64_t> pages;    // database pages
    std::vector<std::int64_t> frames;   // log frames, numbered from 1
    std::vector<std::int64_t> records;  // journal records, numbered from 1
};

class PlaintextTwin {
public:
    PlaintextTwin() = default;
    PlaintextTwin(const PlaintextTwin&) = delete;
    PlaintextTwin& operator=(const PlaintextTwin&) = delete;

    // Writes the twins of `database`, of the log at `wal` and of the journal at `journal` (either
    // empty for none) with `cipher`. `decryptFailed`: decrypt the images whose HMAC fails too.
    // False, with the reason in `error`, when a file cannot be read or written.
    bool Make(const PageCipher& cipher, const std::string& database, const std::string& wal,
              const std::string& journal, bool decryptFailed, std::string* error);

    const std::string& database() const { return database_; }
    const std::string& wal() const { return wal_; }  // empty when no log was given
    const std::string& journal() const { return journal_; }
    const HmacFailures& failures() const { return failures_; }

private:
    bool MakeDatabase(const PageCipher& cipher, const std::string& from, bool decryptFailed,
                      std::string* error);
    bool MakeWal(const PageCipher& cipher, const std::string& from, bool decryptFailed,
                 std::string* error);
    bool MakeJournal(const PageCipher& cipher, const std::string& from, bool decryptFailed,
                     std::string* error);

    platform::PrivateFolder directory_;
    std::string database_;
    std::string wal_;
    std::string journal_;
    HmacFailures failures_;
};
