// The streaming interface's handle: the evidence opened (its decryption, its log and journal,
// the live view and the schema), what a run is asked, and the error code, message and warnings
// the calls leave on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbfile/MasterTable.h"
#include "dbsalvage_stream.h"
#include "recovery/Cipher.h"
#include "recovery/LiveView.h"
#include "recovery/LogFiles.h"
#include "recovery/PlaintextTwin.h"
#include "recovery/TableCatalogue.h"

struct dbsalvage {
    std::string path;  // bytes as the file system names the file
    std::wstring widePath;
    // The file every reader opens: the database itself, or the plaintext twin of an encrypted
    // one (and likewise for the log and the journal; empty when none is read). Facts and
    // messages name the evidence.
    std::string readPath;
    std::wstring readWide;
    std::string readWal;
    std::string readJournal;
    int errcode = DBSALVAGE_OK;
    std::string errmsg;
    // What could not be done, each once, in the order it was met: a schema read only in part,
    // a header's size claims the file does not bear out, a live view not made.
    std::vector<std::string> warnings;

    bool opened = false;
    dbsalvage_info info{};
    std::unique_ptr<CMasterTable> catalogue;
    TableDescriptions tables;

    std::vector<const TableDescription*> selected;
    bool restricted = false;
    bool freelist = true;
    bool extended = false;
    bool liveCopies = false;
    int threads = 1;
    int certainty = DBSALVAGE_CERTAINTY_POSSIBLE;  // the least sure rows the extended run delivers
    TableDescriptions discovered;  // dropped tables and the like an extended run found

    // The log and journal read with the database, and the live view made of them.
    std::optional<std::string> walOption;  // as named at open; nothing: the file beside it
    std::optional<std::string> journalOption;
    std::string walPath;
    std::string journalPath;
    WalFacts wal;
    JournalFacts journal;
    std::vector<LogImage> logImages;
    std::vector<dbsalvage_image> images;
    std::unique_ptr<LiveView> view;
    std::string viewError;
    std::int64_t livePageLimit = 0;  // the live view's pages read at most (LivePageLimit)
    bool schemaWhole = true;         // the engine read the live schema whole
    bool fileSchemaWhole = true;     // and the database file's (the one the host reads)
    bool engineReadsPages = true;    // the engine reads pages of the size the recovery reads
    std::optional<std::vector<dbsalvage_page>> pages;  // the page map, once made
    dbsalvage_callbacks callbacks{};
    void* context = nullptr;
    std::atomic<bool> stop{false};

    // The key and parameters given at open, let go (and wiped) once the file is open.
    std::optional<CipherRequest> cipherRequest;
    std::unique_ptr<PlaintextTwin> twin;
    dbsalvage_cipher_info cipherInfo{};

    int Fail(int code, std::string message) {
        errcode = code;
        errmsg = std::move(message);
        return code;
    }
    int Succeed() {
        errcode = DBSALVAGE_OK;
        errmsg.clear();
        return DBSALVAGE_OK;
    }
    void Warn(std::string warning) {
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
            warnings.push_back(std::move(warning));
        }
    }

    void Open();
    bool ChooseLogs(bool* accessTimesKept);
    bool OpenEncrypted();
    void ReadLogs();
    void ReadSchema();
    // What the live view's private copy holds past what the evidence can give.
    void CheckLiveViewLength();
    bool MapPages();
    int Run();
    const TableDescription* Find(const char* name) const;
    std::uint64_t FreelistPagesFor(const TableDescription& table,
                                   std::uint64_t freelistPages) const;
    std::uint64_t FreelistPageCount() const;
};
