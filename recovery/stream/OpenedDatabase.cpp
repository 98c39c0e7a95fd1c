#include "recovery/stream/OpenedDatabase.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "format/DatabaseHeader.h"
#include "platform/AsciiCase.h"
#include "platform/EngineFiles.h"
#include "platform/File.h"
#include "platform/WidePath.h"
#include "recovery/DatabaseInfo.h"
#include "recovery/stream/CipherSettings.h"

void OpenedDatabase::Open(OpenRequest request) {
    path = std::move(request.path);
    widePath = platform::PathBytesToWide(path);
    walOption = std::move(request.wal);
    journalOption = std::move(request.journal);
    cipherRequest = std::move(request.cipher);
    OpenEvidence();
    cipherRequest.reset();
}

void OpenedDatabase::OpenEvidence() {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) {
        Fail(DBSALVAGE_CANTOPEN, file.error());
        return;
    }
    unsigned char header[DatabaseHeader::kSize] = {};
    const std::int64_t read = file.ReadUpTo(0, header, sizeof header);
    if (read < 0) {
        Fail(DBSALVAGE_CANTOPEN, std::strerror(errno));
        return;
    }
    const auto got = static_cast<std::size_t>(read);
    const std::int64_t fileSize = std::max<std::int64_t>(0, file.Size());
    // The engine's opens of the evidence keep its access time only through the routed calls.
    bool accessTimesKept = file.accessTimeKept() && platform::RouteEngineFiles();
    readPath = path;
    readWide = widePath;
    if (!ChooseLogs(&accessTimesKept)) return;
    readWal = walPath;
    readJournal = journalPath;
    const bool plain = DatabaseHeader::HasMagic(header, got);
    // A key given for a plain database is not used: the file is read as it stands.
    if (cipherRequest && (!plain || cipherRequest->plaintextHeader.value_or(0) != 0)) {
        const bool decrypted = OpenEncrypted();
        cipherRequest.reset();
        if (!decrypted) return;
        const platform::File copy = platform::File::OpenForReading(readPath);
        if (!copy.ReadAt(0, header, sizeof header)) {
            Fail(DBSALVAGE_CANTOPEN, "the plaintext copy cannot be read");
            return;
        }
    } else if (!plain) {
        Fail(DBSALVAGE_NOTADB, LooksEncrypted(path)
                                   ? "not a plain SQLite 3 database (no SQLite header): its bytes "
                                     "look encrypted; open it with its key"
                                   : "not a SQLite 3 database (no SQLite header)");
        return;
    }
    cipherRequest.reset();

    info = ReadDatabaseInfo(readPath, header, fileSize, &status_.warnings);
    info.path = path.c_str();
    info.atime_kept = accessTimesKept ? 1 : 0;
    // The engine reads pages of the size the header gives; when the file's own pages show
    // another, what it says of the schema and the live rows is not what the pages hold.
    const std::uint32_t stored = DatabaseHeader::Read(header, sizeof header).pageSize();
    engineReadsPages = info.page_size == 0 || info.page_size == stored;
    // The files beside the evidence, not beside its plaintext copy.
    if (twin) DescribeFilesBeside(path, info);
    ReadLogs();
    CheckLiveViewLength();
    ReadSchema();
    opened = true;
    status_.Succeed();
}

// The tables of the schema (the live view's when there is one: tables created since the last
// checkpoint are in it), read past any schema row the engine cannot read, and what could not be
// read of it.
void OpenedDatabase::ReadSchema() {
    catalogue = std::make_unique<CMasterTable>(readWide);
    if (!engineReadsPages) {
        // What the engine reads at another page size than the pages' is no schema of theirs.
        schemaWhole = false;
        fileSchemaWhole = false;
        return;
    }
    LoadCatalogue(*catalogue, readPath);
    const std::string& schemaPath = view ? view->path() : readPath;
    if (view) {
        CMasterTable live(platform::PathBytesToWide(view->path()));
        LoadCatalogue(live, view->path());
        tables = DescribeTables(live, view->path());
        for (const auto& table : tables) {
            if (catalogue->GetRootPageNo(table->name) == -1) {
                table->table.flags |= DBSALVAGE_TABLE_LIVE_VIEW_ONLY;
                table->extended.flags |= DBSALVAGE_TABLE_LIVE_VIEW_ONLY;
            }
        }
    } else {
        tables = DescribeTables(*catalogue, readPath);
    }
    const std::string problem = SchemaProblem(schemaPath);
    schemaWhole = problem.empty();
    fileSchemaWhole = view ? SchemaProblem(readPath).empty() : schemaWhole;
    if (schemaWhole) return;
    if (tables.empty()) {
        Warn("the engine cannot read the schema (" + problem +
             "): no table is known, so the rows found are reported as unattributed and "
             "unchecked, compared with no live row");
        return;
    }
    Warn("the engine cannot read the schema whole (" + problem +
         "): the tables it reads past what it refuses are listed and recovered");
    for (const auto& table : tables) {
        const bool hasTree =
            table->table.root_page > 0 && (table->table.flags & DBSALVAGE_TABLE_VIRTUAL) == 0;
        if (hasTree && table->columns.empty()) {
            Warn("table " + table->name +
                 ": the engine cannot read its schema row, so its columns are unknown and no "
                 "row is given to it");
        }
    }
}

void OpenedDatabase::CheckLiveViewLength() {
    const std::int64_t filePages = info.page_size != 0 ? info.file_size / info.page_size : 0;
    livePageLimit = LivePageLimit(filePages, logImages);
    if (!view || info.page_size == 0) return;
    // The copy is a private file, which only the library's own opening reaches by its name.
    const platform::File copy = platform::File::OpenForReading(view->path());
    const std::int64_t viewPages = (copy.ok() ? copy.Size() : 0) / info.page_size;
    if (viewPages > livePageLimit) {
        Warn("the live view holds " + std::to_string(viewPages) +
             " pages, more than the database and its log or journal can give (" +
             std::to_string(livePageLimit) + "): the pages past them are not read");
    }
}

// The log and the journal named at open, or the files beside the database. A file named at open
// that cannot be read fails the open, with the path and the reason: it was asked for. Clears
// `accessTimesKept` when reading one of them would move its access time.
bool OpenedDatabase::ChooseLogs(bool* accessTimesKept) {
    auto choose = [&](const std::optional<std::string>& named, const char* suffix, const char* what,
                      std::string& chosen) {
        if (named) {
            chosen = *named;
        } else {
            const std::string beside = path + suffix;
            chosen = SizeOfFileAt(beside) ? beside : std::string();
        }
        if (chosen.empty()) return true;
        const platform::File file = platform::File::OpenForReading(chosen);
        if (file.ok()) {
            *accessTimesKept = *accessTimesKept && file.accessTimeKept();
        } else if (named) {
            Fail(DBSALVAGE_CANTOPEN, std::string(what) + " " + chosen + ": " + file.error());
            return false;
        }
        return true;
    };
    return choose(walOption, "-wal", "the write-ahead log", walPath) &&
           choose(journalOption, "-journal", "the rollback journal", journalPath);
}

// Finds the parameters that open the encrypted database with the key given and writes the
// plaintext twins of the database, its log and its journal, which every reader then opens.
bool OpenedDatabase::OpenEncrypted() {
    const CipherOpening opening = OpenCipher(*cipherRequest, path);
    switch (opening.result) {
        case CipherOpening::Result::Opened:
            break;
        case CipherOpening::Result::WrongKey:
            Fail(DBSALVAGE_WRONGKEY,
                 "wrong key or cipher parameters: " +
                     (!opening.error.empty()
                          ? opening.error
                          : std::string(opening.detected
                                            ? "page 1 decrypts with none of the versions 1 to 4"
                                            : "page 1 does not decrypt with them")));
            return false;
        case CipherOpening::Result::Page1Damaged:
            Fail(DBSALVAGE_ERROR,
                 "page 1 fails its HMAC check although the key decrypts its header: the page "
                 "was changed (ignore the HMAC to read it anyway)");
            return false;
        case CipherOpening::Result::BadRequest:
            Fail(DBSALVAGE_MISUSE, opening.error);
            return false;
        case CipherOpening::Result::Failed:
            Fail(DBSALVAGE_ERROR, opening.error);
            return false;
    }
    twin = std::make_unique<PlaintextTwin>();
    std::string error;
    if (!twin->Make(*opening.cipher, path, walPath, journalPath, cipherRequest->ignoreHmac,
                    &error)) {
        twin.reset();
        Fail(DBSALVAGE_CANTOPEN, error);
        return false;
    }
    readPath = twin->database();
    readWide = platform::PathBytesToWide(readPath);
    readWal = twin->wal();
    readJournal = twin->journal();

    cipherInfo = CipherInfoOf(opening.cipher->parameters(), opening.detected, *cipherRequest,
                              twin->failures());
    return true;
}

// The log and the journal chosen, and the live view the engine makes of the database with
// them.
void OpenedDatabase::ReadLogs() {
    if (!walPath.empty()) {
        wal = ReadWal(readWal, info.page_size, logImages);
        info.wal_path = walPath.c_str();
    }
    if (!journalPath.empty()) {
        journal = ReadJournal(readJournal, info.page_size, logImages);
        info.journal_path = journalPath.c_str();
    }
    info.wal_status = wal.status.c_str();
    info.wal_page_size = wal.pageSize;
    info.wal_checkpoint = wal.checkpoint;
    info.wal_frames = wal.frames;
    info.wal_committed = wal.committed;
    info.wal_uncommitted = wal.uncommitted;
    info.wal_stale = wal.stale;
    info.wal_invalid = wal.invalid;
    info.wal_transactions = wal.transactions;
    info.journal_status = journal.status.c_str();
    info.journal_records = journal.records;
    info.journal_stated = journal.stated;
    info.journal_initial_pages = journal.initialPages;
    info.journal_super = journal.super.c_str();
    for (const LogImage& log : logImages) {
        dbsalvage_image image{};
        image.image = log.image;
        image.state = log.state;
        image.number = log.number;
        image.page = log.page;
        image.offset = log.offset;
        image.transaction = log.transaction;
        image.commit = log.commit ? 1 : 0;
        image.db_size = log.dbSize;
        images.push_back(image);
    }
    info.live_view = "none";
    if (walPath.empty() && journalPath.empty()) return;
    view = std::make_unique<LiveView>();
    if (!view->Make(readPath, readWal, readJournal, &viewError)) {
        view.reset();
        info.live_view = viewError.c_str();
        const char* side = walPath.empty()       ? "rollback journal"
                           : journalPath.empty() ? "write-ahead log"
                                                 : "write-ahead log and rollback journal";
        Warn(std::string("the live view of the database with its ") + side + " was not made (" +
             viewError +
             "): the schema and the live rows are the database file's alone, so a row only its " +
             side + " holds live may be reported as deleted");
        return;
    }
    info.live_view = "made";
    info.journal_hot = view->journalRolledBack() ? 1 : 0;
}

const TableDescription* OpenedDatabase::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& table : tables) {
        if (platform::stricmp(table->name.c_str(), name) == 0) return table.get();
    }
    return nullptr;
}
