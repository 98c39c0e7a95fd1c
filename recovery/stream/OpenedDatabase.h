// A database opened for the streaming interface: the evidence checked, decrypted through its
// plaintext copy when a key is given, its log and journal chosen and read, the live view made
// of them, the schema read, and the facts dbsalvage_info gives. Only reads the evidence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbfile/MasterTable.h"
#include "dbsalvage_stream.h"
#include "recovery/Cipher.h"
#include "recovery/LiveView.h"
#include "recovery/LogFiles.h"
#include "recovery/PlaintextTwin.h"
#include "recovery/TableCatalogue.h"
#include "recovery/stream/Status.h"

// What the caller names at open.
struct OpenRequest {
    std::string path;                     // bytes as the file system names the file
    std::optional<std::string> wal;       // nothing: the file beside the database, if any
    std::optional<std::string> journal;   // likewise
    std::optional<CipherRequest> cipher;  // the key and parameters of an encrypted database
};

class OpenedDatabase {
public:
    // Failures and warnings go to `status`, which outlives the database.
    explicit OpenedDatabase(StreamStatus& status) : status_(status) {}
    OpenedDatabase(const OpenedDatabase&) = delete;
    OpenedDatabase& operator=(const OpenedDatabase&) = delete;

    // Opens what `request` names. Success leaves `opened` set and the status's code OK; a
    // failure leaves its code and message. The key is let go (and wiped) either way.
    void Open(OpenRequest request);

    // The table of the schema named `name`, ASCII case ignored; null for none.
    const TableDescription* Find(const char* name) const;
    // The file the live rows and the live schema are read from: the live view's private copy,
    // or the database's own file when there is no live view.
    const std::string& LivePath() const { return view ? view->path() : readPath; }

    bool opened = false;
    std::string path;  // bytes as the file system names the file
    std::wstring widePath;
    // The file every reader opens: the database itself, or the plaintext twin of an encrypted
    // one (and likewise for the log and the journal; empty when none is read). Facts and
    // messages name the evidence.
    std::string readPath;
    std::wstring readWide;
    std::string readWal;
    std::string readJournal;

    dbsalvage_info info{};  // points into this object's strings
    dbsalvage_cipher_info cipherInfo{};
    TableDescriptions tables;

    // The log and journal read with the database, and the live view made of them.
    std::string walPath;  // the evidence's names; empty when none is read
    std::string journalPath;
    std::vector<LogImage> logImages;
    std::vector<dbsalvage_image> images;
    std::unique_ptr<LiveView> view;
    std::int64_t livePageLimit = 0;  // the live view's pages read at most (LivePageLimit)
    bool schemaWhole = true;         // the engine read the live schema whole
    bool fileSchemaWhole = true;     // and the database file's (the one the host reads)
    bool engineReadsPages = true;    // the engine reads pages of the size the recovery reads

private:
    // The evidence's header read, the logs chosen, the key tried, then the facts, the logs, the
    // live view and the schema.
    void OpenEvidence();
    bool ChooseLogs(bool* accessTimesKept);
    bool OpenEncrypted();
    void ReadLogs();
    void ReadSchema();
    // What the live view's private copy holds past what the evidence can give.
    void CheckLiveViewLength();

    void Fail(int code, std::string message) { status_.Fail(code, std::move(message)); }
    void Warn(std::string warning) { status_.Warn(std::move(warning)); }

    StreamStatus& status_;
    std::optional<std::string> walOption;  // as named at open; nothing: the file beside it
    std::optional<std::string> journalOption;
    // The key and parameters given at open, let go (and wiped) once the file is open.
    std::optional<CipherRequest> cipherRequest;
    std::unique_ptr<PlaintextTwin> twin;
    std::unique_ptr<CMasterTable> catalogue;
    WalFacts wal;
    JournalFacts journal;
    std::string viewError;
};
