// One recovery run of the Python module: a streaming-interface handle opened and configured as
// the command does it, run on a thread of its own, its rows copied into a RowQueue. Nothing here
// touches Python; the iterator in Module.cpp takes the rows, with the interpreter's lock held,
// while this thread scans without it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/RowData.h"
#include "dbsalvage_stream.h"
#include "python/RowQueue.h"

namespace pymodule {

struct ScanOptions {
    std::vector<std::string> tables;  // empty: the library's choice, as the command leaves it
    bool extended = true;
    bool restricted = false;
    bool freelist = true;
    bool liveCopies = false;
    int threads = 1;
    // The extended recovery's rows: those at this DBSALVAGE_CERTAINTY_* or surer.
    int certainty = DBSALVAGE_CERTAINTY_POSSIBLE;
    std::optional<std::string> wal;  // unset: the file beside the database; "": none
    std::optional<std::string> journal;
};

// Why a handle could not be opened or configured: a DBSALVAGE_* code and the handle's message.
struct Failure {
    int code = DBSALVAGE_OK;
    std::string message;
};

// The key of an encrypted database and the parameters to decrypt it with, as dbsalvage_cipher
// takes them (zero: the format version's own). The key's bytes are wiped when it is let go.
struct CipherSettings {
    std::string key;  // a passphrase, or with `raw` the 32-byte key
    bool raw = false;
    std::optional<std::string> salt;  // 16 bytes; unset: the file's first 16 bytes
    int compat = 0;                   // 1 to 4, 0: each version's defaults in turn
    int kdfIter = 0;
    int pageSize = 0;
    int hmac = DBSALVAGE_DIGEST_DEFAULT;
    int kdf = DBSALVAGE_DIGEST_DEFAULT;
    int plaintextHeader = 0;
    bool ignoreHmac = false;

    CipherSettings() = default;
    CipherSettings(const CipherSettings&) = delete;
    CipherSettings& operator=(const CipherSettings&) = delete;
    ~CipherSettings();
};

// Opens `path` with its log and journal, decrypting it with `cipher` when that is given; null
// with `failure` set when it cannot be read.
dbsalvage* OpenHandle(const std::string& path, const std::optional<std::string>& wal,
                      const std::optional<std::string>& journal, const CipherSettings* cipher,
                      Failure* failure);

class Scan {
public:
    Scan(dbsalvage* db, std::size_t maxRows, std::size_t maxBytes)
        : db_(db), queue_(maxRows, maxBytes) {}
    ~Scan();
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Names the tables and sets the options; false with `failure` set when the handle refuses
    // them (a table the schema does not have).
    bool Configure(const ScanOptions& options, Failure* failure);
    // Starts the run on its own thread; once only.
    void Start();
    bool started() const { return worker_.joinable() || joined_; }
    // Abandons the queue, asks the run to stop and waits for its thread. Idempotent.
    void Stop();
    // Waits for the thread of a run that finished.
    void Join();

    RowQueue& queue() { return queue_; }
    // A table whose scan began, and the rows the run delivered for it.
    struct Scanned {
        std::shared_ptr<const cli::TableData> table;
        std::uint64_t rows = 0;
    };
    // The tables scanned, in scan order; read only after Join.
    const std::vector<Scanned>& scanned() const { return scanned_; }
    // The database's text encoding, from its header.
    int textEncoding() const;

private:
    static int OnTableBegin(void* context, const dbsalvage_table* table);
    static int OnRow(void* context, const dbsalvage_row* row);
    static int OnTableEnd(void* context, const dbsalvage_table* table, std::uint64_t rows);
    // Answers a callback's stop when copying failed (nothing may leave a callback as an exception).
    int CopyFailed() noexcept;
    std::shared_ptr<const cli::TableData> TableOf(const dbsalvage_table* table);
    void Run();

    dbsalvage* db_;
    RowQueue queue_;
    std::thread worker_;
    bool joined_ = false;
    // A callback that could not copy what it was handed stops the run: this says why. Set and
    // read on the scanning thread.
    int copyFailure_ = DBSALVAGE_OK;
    // Copies of the tables rows were given to, made once each on the scanning thread.
    std::map<const dbsalvage_table*, std::shared_ptr<const cli::TableData>> tables_;
    std::vector<Scanned> scanned_;
};

}  // namespace pymodule
