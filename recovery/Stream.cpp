// The streaming interface's handle and its C functions. A run drives the host's own scan (the
// database file object and a table driver per table, with the same options), with a RowStream
// attached to every page parser, so the rows it delivers are exactly the host's, in the host's
// order, while none of them is kept.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "IParseCallback.h"
#include "dbfile/DbFile.h"
#include "dbsalvage_stream.h"
#include "parser/ByteReader.h"
#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"
#include "parser/PageFile.h"
#include "platform/AsciiCase.h"
#include "platform/EngineFiles.h"
#include "platform/File.h"
#include "platform/WidePath.h"
#include "recovery/Cipher.h"
#include "recovery/Connection.h"
#include "recovery/DatabaseInfo.h"
#include "recovery/ExtendedScan.h"
#include "recovery/FreeSpace.h"
#include "recovery/LiveCount.h"
#include "recovery/LiveView.h"
#include "recovery/LogFiles.h"
#include "recovery/PageMap.h"
#include "recovery/PageSource.h"
#include "recovery/PlaintextTwin.h"
#include "recovery/RowStream.h"
#include "recovery/TableCatalogue.h"

#ifndef DBSALVAGE_VERSION
// Used when the build defines no version of its own.
#define DBSALVAGE_VERSION "0.0.0"
#endif

namespace {

// Answers the host scan's progress checks: -1 (stop) once the run's stop flag is set.
class StopFlagCallback final : public IParseCallback {
public:
    explicit StopFlagCallback(const std::atomic<bool>& stop) : stop_(stop) {}
    // The arguments do not matter: whatever step the scan reports, the answer depends on the flag
    // alone. Run also calls this itself before each table.
    int Notify(int, int, int, int, int, int) override { return stop_.load() ? -1 : 0; }

private:
    // A reference, so that a stop set in the middle of a scan is seen at the next check; the flag
    // must outlive this object.
    const std::atomic<bool>& stop_;
};

// The database file object of one run, released with the host's own Release.
struct DbFileRelease {
    // As the deleter of Run's unique_ptr, this also releases the object on early returns and when
    // an exception passes through.
    void operator()(CDbFileClass* db) const { db->Release(); }
};

bool Contains(const std::string& text, const char* part) {
    // The match is case-sensitive and may fall anywhere in the text: "Chat_" is found in
    // "MyChat_1" but not in "chat_1".
    return text.find(part) != std::string::npos;
}

// The name of enumeration value `value` in a table indexed by the values; "" past its end.
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], int value) {
    // The sign is tested before the cast, which would turn a negative value into a huge index.
    // With three names, 2 gives the last one, while 3 and -1 give "".
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "";
}

// Translates the page map's own roles into the codes of the C interface, so either numbering can
// change without the other. A new role needs a case here, or it is reported as an orphan by the
// return after the switch.
std::int32_t PageKind(PageRole role) {
    switch (role) {
        case PageRole::Unreached:
            return DBSALVAGE_PAGE_ORPHAN;
        case PageRole::TableLeaf:
            return DBSALVAGE_PAGE_TABLE_LEAF;
        case PageRole::TableInterior:
            return DBSALVAGE_PAGE_TABLE_INTERIOR;
        case PageRole::IndexInterior:
            return DBSALVAGE_PAGE_INDEX_INTERIOR;
        case PageRole::IndexLeaf:
            return DBSALVAGE_PAGE_INDEX_LEAF;
        case PageRole::Overflow:
            return DBSALVAGE_PAGE_OVERFLOW;
        case PageRole::FreelistTrunk:
            return DBSALVAGE_PAGE_FREELIST_TRUNK;
        case PageRole::FreelistLeaf:
            return DBSALVAGE_PAGE_FREELIST_LEAF;
        case PageRole::PointerMap:
            return DBSALVAGE_PAGE_POINTER_MAP;
        case PageRole::LockByte:
            return DBSALVAGE_PAGE_LOCK_BYTE;
    }
    return DBSALVAGE_PAGE_ORPHAN;
}

// Each digest with its DBSALVAGE_DIGEST_* code.
constexpr std::pair<CipherDigest, std::int32_t> kDigestCodes[] = {
    {CipherDigest::None, DBSALVAGE_DIGEST_NONE},
    {CipherDigest::Sha1, DBSALVAGE_DIGEST_SHA1},
    {CipherDigest::Sha256, DBSALVAGE_DIGEST_SHA256},
    {CipherDigest::Sha512, DBSALVAGE_DIGEST_SHA512},
};

// The DBSALVAGE_DIGEST_* of a digest, and back; nothing for a code that names none.
std::int32_t DigestCode(CipherDigest digest) {
    for (const auto& [known, code] : kDigestCodes) {
        if (known == digest) return code;
    }
    // A digest missing from the table is reported as the default code instead of as some other
    // digest.
    return DBSALVAGE_DIGEST_DEFAULT;
}

// The default code has no entry in the table, so RequestOf tests for it before asking here; an
// empty answer then means an unknown code.
std::optional<CipherDigest> DigestOfCode(std::int32_t code) {
    for (const auto& [digest, known] : kDigestCodes) {
        if (known == code) return digest;
    }
    return std::nullopt;
}

// The request a caller's cipher settings make; nothing, with the reason in `problem`, when they
// are out of range. The key's bytes are copied into memory that is wiped when let go.
std::optional<CipherRequest> RequestOf(const dbsalvage_cipher& cipher, std::string* problem) {
    // A null key with length 0 passes this check and makes an empty secret; it is the length
    // without bytes that could not be read.
    if (cipher.key == nullptr && cipher.key_length != 0) {
        *problem = "a key length without a key";
        return std::nullopt;
    }
    // A raw key is used as the key itself and not as a passphrase of free length, so its size must
    // match exactly.
    if (cipher.raw_key != 0 && cipher.key_length != kCipherKeySize) {
        *problem = "a raw key is 32 bytes";
        return std::nullopt;
    }
    if (cipher.compat < 0 || cipher.compat > 4) {
        *problem = "the cipher version must be 1, 2, 3, 4 or 0 (automatic)";
        return std::nullopt;
    }
    // Refused before the casts below, which would turn -1 into 4294967295.
    if (cipher.kdf_iter < 0 || cipher.page_size < 0 || cipher.plaintext_header < 0) {
        *problem = "a negative cipher setting";
        return std::nullopt;
    }
    CipherRequest request;
    request.secret.bytes = SecretBytes(cipher.key, cipher.key_length);
    request.secret.raw = cipher.raw_key != 0;
    if (cipher.salt != nullptr) {
        // The salt comes without a length: the caller must supply at least kCipherSaltSize bytes
        // whenever the pointer is not null.
        request.salt = std::vector<unsigned char>(cipher.salt, cipher.salt + kCipherSaltSize);
    }
    request.compat = cipher.compat;
    // Zero stands for "not given" in these three settings, and the request then keeps its own
    // initial value. A page size of 4096, by contrast, is passed on as the caller's choice.
    if (cipher.kdf_iter != 0) request.kdfIterations = static_cast<std::uint32_t>(cipher.kdf_iter);
    if (cipher.page_size != 0) request.pageSize = static_cast<std::uint32_t>(cipher.page_size);
    if (cipher.plaintext_header != 0) {
        request.plaintextHeader = static_cast<std::uint32_t>(cipher.plaintext_header);
    }
    if (cipher.hmac != DBSALVAGE_DIGEST_DEFAULT) {
        request.hmac = DigestOfCode(cipher.hmac);
        if (!request.hmac) {
            *problem = "an unknown HMAC digest";
            return std::nullopt;
        }
    }
    if (cipher.kdf != DBSALVAGE_DIGEST_DEFAULT) {
        request.kdf = DigestOfCode(cipher.kdf);
        // None is accepted for the HMAC, where it means that pages carry no check, but deriving a
        // key cannot do without a hash.
        if (!request.kdf || *request.kdf == CipherDigest::None) {
            *problem = "the key derivation's digest must be sha1, sha256 or sha512";
            return std::nullopt;
        }
    }
    request.ignoreHmac = cipher.ignore_hmac != 0;
    TakeRawKeyForm(request);
    return request;
}

}  // namespace

// Holds what one database needs between the C calls. Open fills it once, the setters change the
// options of a run, and Run reads both. The structures handed to callers live in here and point
// into its strings and vectors, so they last no longer than the handle, and a member whose text
// they show must not be reassigned after Open.
struct dbsalvage {
    std::string path;  // bytes as the file system names the file
    std::wstring widePath;
    // The file every reader opens: the database itself, or the plaintext twin of an encrypted
    // one (and likewise for the log and the journal; empty when none is read). Facts and
    // messages name the evidence.
    std::string readPath;
    // The same file as readPath, for the host's classes, which take wide names. The two must
    // change together, or the engine and the host would read different files.
    std::wstring readWide;
    std::string readWal;
    std::string readJournal;
    // The outcome of the last call that records one; the plain getters leave it as it was.
    int errcode = DBSALVAGE_OK;
    std::string errmsg;
    // What could not be done, each once, in the order it was met: a schema read only in part,
    // a header's size claims the file does not bear out, a live view not made.
    std::vector<std::string> warnings;

    // Set as the last step of Open. While false, the handle serves for its error, its warnings,
    // its options and its closing, but not for reading.
    bool opened = false;
    dbsalvage_info info{};
    // The schema of the database file itself, even when `tables` comes from the live view;
    // ReadSchema compares the two.
    std::unique_ptr<CMasterTable> catalogue;
    // Owns the descriptions that `selected` and the callers' table pointers refer to, so it must
    // not be rebuilt once Open is done.
    TableDescriptions tables;

    // In the order added, which is the order a faithful run scans them in. Empty means that no
    // choice was made.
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
    // Null when there is neither log nor journal or when the view could not be made; readers then
    // fall back to readPath.
    std::unique_ptr<LiveView> view;
    std::string viewError;
    std::int64_t livePageLimit = 0;  // the live view's pages read at most (LivePageLimit)
    bool schemaWhole = true;         // the engine read the live schema whole
    bool fileSchemaWhole = true;     // and the database file's (the one the host reads)
    bool engineReadsPages = true;    // the engine reads pages of the size the recovery reads
    // Kept after the first success, as both the page map call and the free space call need it.
    std::optional<std::vector<dbsalvage_page>> pages;  // the page map, once made
    dbsalvage_callbacks callbacks{};
    void* context = nullptr;
    // Atomic, since a stop may be asked for from another thread while a run is reading it.
    std::atomic<bool> stop{false};

    // The key and parameters given at open, let go (and wiped) once the file is open.
    std::optional<CipherRequest> cipherRequest;
    // Must live as long as the handle: readPath and its siblings name its files, and cipherInfo
    // points into its lists of HMAC failures.
    std::unique_ptr<PlaintextTwin> twin;
    dbsalvage_cipher_info cipherInfo{};

    // Returns the code it was given, so that a caller can record an error and return it in one
    // statement.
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
    // The search keeps a warning from being repeated when a second run on the same handle meets
    // the same condition.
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

// The order of the steps matters. The logs are chosen before decryption, because the twins are
// made from them too; the page size from ReadDatabaseInfo is needed to read the logs; and
// ReadSchema describes the live view that ReadLogs makes. A step that fails records its error and
// returns with `opened` still false.
void dbsalvage::Open() {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) {
        Fail(DBSALVAGE_CANTOPEN, file.error());
        return;
    }
    unsigned char header[kDatabaseHeaderSize] = {};
    // A file shorter than the header is no read error: the missing bytes stay zero, and `got`
    // tells the magic test how many are real.
    const std::int64_t read = file.ReadUpTo(0, header, sizeof header);
    if (read < 0) {
        Fail(DBSALVAGE_CANTOPEN, std::strerror(errno));
        return;
    }
    const auto got = static_cast<std::size_t>(read);
    // Measured on the evidence, before readPath may move to a plaintext copy.
    const std::int64_t fileSize = std::max<std::int64_t>(0, file.Size());
    // The engine's opens of the evidence keep its access time only through the routed calls.
    bool accessTimesKept = file.accessTimeKept() && platform::RouteEngineFiles();
    readPath = path;
    readWide = widePath;
    if (!ChooseLogs(&accessTimesKept)) return;
    readWal = walPath;
    readJournal = journalPath;
    const bool plain = HasSqliteMagic(header, got);
    // A key given for a plain database is not used: the file is read as it stands.
    if (cipherRequest && (!plain || cipherRequest->plaintextHeader.value_or(0) != 0)) {
        const bool decrypted = OpenEncrypted();
        // Comes before the result is tested, so the key is let go on failure as well.
        cipherRequest.reset();
        if (!decrypted) return;
        const platform::File copy = platform::File::OpenForReading(readPath);
        // The first read took the header from the encrypted file; everything below needs the
        // decrypted one.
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
    // Lets go of a key that was given for a plain database and not used.
    cipherRequest.reset();

    info = ReadDatabaseInfo(readPath, header, fileSize, &warnings);
    // The facts were read through readPath, which may be the twin, but callers are shown the
    // evidence's own name.
    info.path = path.c_str();
    info.atime_kept = accessTimesKept ? 1 : 0;
    // The engine reads pages of the size the header gives; when the file's own pages show
    // another, what it says of the schema and the live rows is not what the pages hold.
    const unsigned stored = *ByteReader(header, sizeof header).U16(16);
    // The header has two bytes for the page size, where 1 stands for 65536, which would not fit. A
    // header that says 1024 over pages found to be 4096 makes this false; an unknown size of 0
    // leaves it true.
    engineReadsPages = info.page_size == 0 || info.page_size == (stored == 1 ? 65536u : stored);
    // The files beside the evidence, not beside its plaintext copy.
    if (twin) DescribeFilesBeside(path, info);
    ReadLogs();
    // Needs both results of ReadLogs, the list of log images and the view.
    CheckLiveViewLength();
    ReadSchema();
    // Reached only when no step returned early or threw, so a half-read database is not taken for
    // an open one.
    opened = true;
    Succeed();
}

// The tables of the schema (the live view's when there is one: tables created since the last
// checkpoint are in it), read past any schema row the engine cannot read, and what could not be
// read of it.
void dbsalvage::ReadSchema() {
    catalogue = std::make_unique<CMasterTable>(readWide);
    // `tables` stays empty here, so no table can be found by name or selected.
    if (!engineReadsPages) {
        // What the engine reads at another page size than the pages' is no schema of theirs.
        schemaWhole = false;
        fileSchemaWhole = false;
        return;
    }
    // Loaded from the file even when a view exists, to tell which tables the file's own schema
    // lacks.
    LoadCatalogue(*catalogue, readPath);
    const std::string& schemaPath = view ? view->path() : readPath;
    if (view) {
        CMasterTable live(platform::PathBytesToWide(view->path()));
        LoadCatalogue(live, view->path());
        tables = DescribeTables(live, view->path());
        for (const auto& table : tables) {
            // -1 says that the file's schema has no such table: it was created in pages that are
            // still in the log, for example. The flag goes on both structures of the description,
            // because each can be read by itself.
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
    // Without a view both questions concern the same file, so the first answer serves for both.
    fileSchemaWhole = view ? SchemaProblem(readPath).empty() : schemaWhole;
    if (schemaWhole) return;
    // No table at all and some tables missing are different cases: in the first nothing can be
    // attributed, in the second the tables that were read are still used.
    if (tables.empty()) {
        Warn("the engine cannot read the schema (" + problem +
             "): no table is known, so the rows found are reported as unattributed and "
             "unchecked, compared with no live row");
        return;
    }
    Warn("the engine cannot read the schema whole (" + problem +
         "): the tables it reads past what it refuses are listed and recovered");
    for (const auto& table : tables) {
        // Views and virtual tables have no b-tree of their own, so missing columns are no loss to
        // report for them.
        const bool hasTree =
            table->table.root_page > 0 && (table->table.flags & DBSALVAGE_TABLE_VIRTUAL) == 0;
        if (hasTree && table->columns.empty()) {
            Warn("table " + table->name +
                 ": the engine cannot read its schema row, so its columns are unknown and no "
                 "row is given to it");
        }
    }
}

void dbsalvage::CheckLiveViewLength() {
    const std::int64_t filePages = info.page_size != 0 ? info.file_size / info.page_size : 0;
    // Set even without a view, because the page map, the free space count and the extended run
    // pass this limit on whichever file they read.
    livePageLimit = LivePageLimit(filePages, logImages);
    if (!view || info.page_size == 0) return;
    // The copy is a private file, which only the library's own opening reaches by its name.
    const platform::File copy = platform::File::OpenForReading(view->path());
    // A copy that cannot be opened counts as 0 pages and so raises no warning here.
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
bool dbsalvage::ChooseLogs(bool* accessTimesKept) {
    // Settles one path: the name given, else the file beside the database if it exists, else
    // empty. Database "a.db" with no log named looks for "a.db-wal". A name given as an empty
    // string stays empty, so that the file beside is not read either.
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
            // An unreadable file that was merely found beside the database does not fail the open:
            // its path stays chosen, and later steps still try it.
            Fail(DBSALVAGE_CANTOPEN, std::string(what) + " " + chosen + ": " + file.error());
            return false;
        }
        return true;
    };
    // The journal is not looked at once the log has failed, so the first error is the one
    // reported.
    return choose(walOption, "-wal", "the write-ahead log", walPath) &&
           choose(journalOption, "-journal", "the rollback journal", journalPath);
}

// Finds the parameters that open the encrypted database with the key given and writes the
// plaintext twins of the database, its log and its journal, which every reader then opens.
bool dbsalvage::OpenEncrypted() {
    const CipherOpening opening = OpenCipher(*cipherRequest, path);
    switch (opening.result) {
        case CipherOpening::Result::Opened:
            break;
        case CipherOpening::Result::WrongKey:
            // The opening's own reason comes first. Without one, the text depends on whether the
            // cipher version was searched for or was fixed by the parameters given.
            Fail(DBSALVAGE_WRONGKEY,
                 "wrong key or cipher parameters: " +
                     (!opening.error.empty()
                          ? opening.error
                          : std::string(opening.detected
                                            ? "page 1 decrypts with none of the versions 1 to 4"
                                            : "page 1 does not decrypt with them")));
            return false;
        // Kept apart from a wrong key: the key fits, so trying other keys would not help, while
        // asking to ignore the HMAC may.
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
        // Open takes a non-null twin to mean that a plaintext copy is in use, so one that was not
        // fully made must not stay.
        twin.reset();
        Fail(DBSALVAGE_CANTOPEN, error);
        return false;
    }
    // From here on readers go to the copies, while path, walPath and journalPath keep naming the
    // evidence for messages and facts.
    readPath = twin->database();
    readWide = platform::PathBytesToWide(readPath);
    readWal = twin->wal();
    readJournal = twin->journal();

    const CipherParameters& parameters = opening.cipher->parameters();
    const HmacFailures& failures = twin->failures();
    // For a plain database this function does not run, so cipherInfo stays all zero and
    // `encrypted` reads 0.
    cipherInfo.encrypted = 1;
    cipherInfo.compat = parameters.compat;
    cipherInfo.detected = opening.detected ? 1 : 0;
    cipherInfo.raw_key = cipherRequest->secret.raw ? 1 : 0;
    cipherInfo.kdf_iter = static_cast<std::int32_t>(parameters.kdfIterations);
    cipherInfo.page_size = parameters.pageSize;
    cipherInfo.hmac = DigestCode(parameters.hmac);
    cipherInfo.kdf = DigestCode(parameters.kdf);
    cipherInfo.plaintext_header = parameters.plaintextHeader;
    cipherInfo.reserved_bytes = parameters.Reserve();
    cipherInfo.ignore_hmac = cipherRequest->ignoreHmac ? 1 : 0;
    cipherInfo.hmac_failed_page_count = static_cast<std::uint32_t>(failures.pages.size());
    // These lists belong to the twin and are not copied, so they must not change or go away while
    // callers can reach cipherInfo.
    cipherInfo.hmac_failed_pages = failures.pages.data();
    cipherInfo.hmac_failed_frame_count = static_cast<std::uint32_t>(failures.frames.size());
    cipherInfo.hmac_failed_frames = failures.frames.data();
    cipherInfo.hmac_failed_record_count = static_cast<std::uint32_t>(failures.records.size());
    cipherInfo.hmac_failed_records = failures.records.data();
    return true;
}

// The log and the journal chosen, and the live view the engine makes of the database with
// them.
void dbsalvage::ReadLogs() {
    if (!walPath.empty()) {
        // The contents come from readWal, which is the twin's copy for an encrypted database, but
        // the path shown is the evidence's.
        wal = ReadWal(readWal, info.page_size, logImages);
        info.wal_path = walPath.c_str();
    }
    if (!journalPath.empty()) {
        journal = ReadJournal(readJournal, info.page_size, logImages);
        info.journal_path = journalPath.c_str();
    }
    // Taken after `wal` and `journal` have their final values: the status pointers go into their
    // strings, and a later assignment could leave them dangling. Without a log or journal the
    // initial values are shown.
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
    // Copied one for one and in order, so image i of the C interface describes logImages[i].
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
    // With neither log nor journal the database file is itself the live state, and no copy is
    // needed.
    if (walPath.empty() && journalPath.empty()) return;
    view = std::make_unique<LiveView>();
    if (!view->Make(readPath, readWal, readJournal, &viewError)) {
        view.reset();
        // viewError is a member and not a local because this pointer has to stay good as long as
        // the handle.
        info.live_view = viewError.c_str();
        // Both paths cannot be empty here, as that case returned above; the last choice therefore
        // means that both exist.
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

// What every page of the live view is: its b-trees (those of the schema table and of every
// schema row with a root page), their overflow chains and the freelist, walked as the extended
// recovery walks them.
bool dbsalvage::MapPages() {
    // The map is built once; later calls answer from the kept copy.
    if (pages) return true;
    const std::string& live = view ? view->path() : readPath;
    PageSource source;
    std::vector<unsigned char> header;
    // Page 1 is read from the live file and not taken from `info`, since a log may have moved the
    // freelist since the database file was last written.
    if (!source.Open(live, info.page_size, livePageLimit) || !source.Read(1, header)) {
        return false;
    }
    const ByteReader reader(header.data(), header.size());
    // Offset 52 of the database header holds the largest root page, which is non-zero in
    // auto-vacuum databases; offset 32 holds the first freelist trunk page.
    const bool autoVacuum = *reader.U32(52) != 0;
    const std::int64_t firstTrunk = *reader.U32(32);
    // The reserved bytes at the end of each page hold no b-tree content: 4096-byte pages with 80
    // reserved leave 4016.
    const std::uint32_t usable = info.page_size - static_cast<std::uint32_t>(info.reserved_bytes);

    // Page 1 is the root of the schema table, which does not list itself, so it is put in by hand.
    std::vector<std::int64_t> rootPages{1};
    const Connection engine = Connection::Immutable(live);
    sqlite3_stmt* statement = nullptr;
    // When the engine cannot open the file or prepare the query, the map is still built, with page
    // 1 as its one root.
    if (engine.get() != nullptr &&
        sqlite3_prepare_v2(engine.get(), "SELECT rootpage FROM sqlite_master", -1, &statement,
                           nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const std::int64_t root = sqlite3_column_int64(statement, 0);
            // Views and triggers have no root page: their column reads as 0 and is skipped.
            if (root >= 1) rootPages.push_back(root);
        }
    }
    // Reached on each of these paths; finalizing a null statement does nothing.
    sqlite3_finalize(statement);
    std::vector<BtreeRoot> roots;
    for (std::size_t i = 0; i < rootPages.size(); ++i) {
        // A root's number is its index in rootPages. With roots {1, 2, 5}, owner 2 stands for the
        // tree rooted at page 5, which is how the loop below gets from owner to root page.
        roots.push_back({rootPages[i], static_cast<int>(i), true});
    }
    PageMap map;
    map.Build(source, usable, roots, firstTrunk, autoVacuum);

    std::vector<dbsalvage_page> described(static_cast<std::size_t>(map.pageCount()));
    for (std::int64_t page = 1; page <= map.pageCount(); ++page) {
        // Page n is entry n - 1, an order that MeasureFreeSpace relies on when it turns indexes
        // back into page numbers.
        dbsalvage_page& one = described[static_cast<std::size_t>(page - 1)];
        one.kind = PageKind(map.Role(page));
        const int owner = map.Owner(page);
        // A range test, which works because the four b-tree kinds have consecutive codes. Pages of
        // other kinds, overflow pages among them, keep root_page 0.
        const bool btree =
            one.kind >= DBSALVAGE_PAGE_TABLE_INTERIOR && one.kind <= DBSALVAGE_PAGE_INDEX_LEAF;
        if (btree && owner >= 0) one.root_page = rootPages[static_cast<std::size_t>(owner)];
    }
    // Stored once complete, so an exception on the way leaves no partial map and the next call
    // starts over.
    pages = std::move(described);
    return true;
}

const TableDescription* dbsalvage::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& table : tables) {
        // SQLite compares table names without regard to ASCII case, so "Users" is found as
        // "users".
        if (platform::stricmp(table->name.c_str(), name) == 0) return table.get();
    }
    return nullptr;
}

// The freelist pages the scan of `table` will visit, out of `freelistPages` in all: none when
// the host's driver leaves its freelist phase out.
std::uint64_t dbsalvage::FreelistPagesFor(const TableDescription& table,
                                          std::uint64_t freelistPages) const {
    if (!freelist || info.freelist_first_trunk < 1) return 0;
    // For a restricted run over 12 freelist pages, table "Chat_7" gets 0 and table "users" gets
    // 12. The answer feeds the progress total only; ScanTable receives the options themselves.
    if (restricted && Contains(table.name, "Chat_")) return 0;
    return freelistPages;
}

// The pages of the freelist, as the freelist scan's own walk lists them.
std::uint64_t dbsalvage::FreelistPageCount() const {
    const std::int64_t trunk = info.freelist_first_trunk;
    // The walk takes page numbers as int, so a trunk past INT32_MAX cannot be handed to it and
    // counts as no freelist.
    if (!freelist || trunk < 1 || trunk > INT32_MAX) return 0;
    CFreePagesParser walk(readWide, nullptr, nullptr);
    walk.GetFreeListPages(nullptr, std::string(), static_cast<int>(trunk),
                          static_cast<int>(info.page_size));
    return walk.leafPages.size() + walk.branchPages.size();
}

// The extended branch hands the whole job to RunExtended and returns. The faithful one drives the
// host's scan table by table, with a RowStream passing on the rows. Both record their result on
// the handle, and a stopped run ends as interrupted even if rows were already delivered.
int dbsalvage::Run() {
    if (!opened) return Fail(DBSALVAGE_MISUSE, "the database was not opened");
    if (extended) {
        if (info.page_size == 0) {
            return Fail(DBSALVAGE_CANTOPEN,
                        "no page size is known (the header gives none SQLite writes and no page "
                        "of the file shows one), so no page can be read");
        }
        ExtendedRun run;
        run.path = readPath;
        // Live rows are looked up in the view when there is one, while run.path stays on the
        // database file.
        run.livePath = view ? view->path() : readPath;
        run.livePageLimit = livePageLimit;
        run.schemaWhole = schemaWhole;
        run.liveRowsTrusted = engineReadsPages;
        run.walPath = readWal;
        run.journalPath = readJournal;
        run.images = &logImages;
        run.widePath = readWide;
        run.info = &info;
        run.tables = &tables;
        run.selected = selected;
        run.discovered = &discovered;
        run.freelist = freelist;
        run.liveCopies = liveCopies;
        run.threads = threads;
        run.certainty = certainty;
        run.callbacks = &callbacks;
        run.context = context;
        run.stop = &stop;
        // `run` holds pointers into this handle, so the handle's members must stay put until this
        // call returns.
        const int code = RunExtended(run);
        if (code == DBSALVAGE_INTERRUPTED) return Fail(code, "the scan was stopped");
        if (code == DBSALVAGE_CANTOPEN) return Fail(code, "the database could not be read");
        return code == DBSALVAGE_OK ? Succeed() : Fail(code, "the scan failed");
    }
    std::vector<const TableDescription*> order = selected;
    // With no table chosen, those with a rowid tree are scanned. WITHOUT ROWID tables keep their
    // rows in index b-trees, and virtual tables have no pages of their own.
    if (order.empty()) {
        for (const auto& table : tables) {
            const bool hasRowidTree =
                (table->table.flags & (DBSALVAGE_TABLE_VIRTUAL | DBSALVAGE_TABLE_WITHOUT_ROWID)) ==
                0;
            if (hasRowidTree && table->table.root_page > 0) order.push_back(table.get());
        }
    }

    StopFlagCallback callback(stop);
    std::unique_ptr<CDbFileClass, DbFileRelease> dbFile(new CDbFileClass(readWide));
    dbFile->announceNotSqlite = false;
    dbFile->InitDbFile(&callback);
    // Without a page size no offset can be computed, so this returns before any table_begin
    // callback is made.
    if (dbFile->pageSize == 0) {
        return Fail(DBSALVAGE_NOTADB,
                    "the header's page size field is 0: the faithful scan, which takes the page "
                    "size from the header as the host interface does, can read no page");
    }
    // The host's scan reads the schema whole or not at all, and its pages at the header's size.
    if (!fileSchemaWhole && dbFile->masterTable->entries.empty() && !tables.empty()) {
        Warn(
            "the faithful scan reads the schema as the host interface does, whole or not at all, "
            "and the engine refuses it: it recovers no row of this database (the extended "
            "recovery reads the tables past what the engine refuses)");
    }
    if (static_cast<std::uint32_t>(dbFile->pageSize) != info.page_size) {
        Warn("the faithful scan reads pages of the size the header gives (" +
             std::to_string(dbFile->pageSize) +
             " bytes), as the host interface does, not of the size the file's pages show (" +
             std::to_string(info.page_size) + "): it reads no page as it stands");
    }

    // Takes the page size the scan really uses and not info.page_size, because the stream computes
    // the rows' file offsets from it.
    RowStream stream(callbacks, context, stop, static_cast<std::uint32_t>(dbFile->pageSize),
                     static_cast<std::uint32_t>(order.size()), info.text_encoding);
    // Walked once for the run, as the freelist belongs to the whole database and not to one table.
    const std::uint64_t freelistPages = FreelistPageCount();
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        // The check the host's scan makes before each table.
        if (callback.Notify(30, 0, 0, 0, 0, 0) == -1) break;
        const TableDescription& table = *order[i];
        // BeginTable and EndTable must enclose the scan: the first resets the table's row count
        // and page progress, the second reports that count.
        stream.BeginTable(table.table, i, FreelistPagesFor(table, freelistPages));
        dbFile->ScanTable(table.name, restricted, freelist, &stream);
        // The driver holds nothing the run still needs: its rows went to the stream.
        dbFile->tableParsers.pop_back();
        stream.EndTable();
    }
    // The flag decides and not how the loop ended, so a stop during the last table also counts as
    // interrupted.
    if (stop.load()) return Fail(DBSALVAGE_INTERRUPTED, "the scan was stopped");
    return Succeed();
}

extern "C" {

const char* dbsalvage_version(void) { return DBSALVAGE_VERSION; }

// Null for the log and the journal means that the files beside the database are looked for.
dbsalvage* dbsalvage_open(const char* path) { return dbsalvage_open_with(path, nullptr, nullptr); }

dbsalvage* dbsalvage_open_with(const char* path, const char* walPath, const char* journalPath) {
    return dbsalvage_open_with_cipher(path, walPath, journalPath, nullptr);
}

dbsalvage* dbsalvage_open_with_cipher(const char* path, const char* walPath,
                                      const char* journalPath, const dbsalvage_cipher* cipher) {
    // A null answer means that there was no memory for the handle itself, and dbsalvage_errcode
    // and dbsalvage_errmsg report a null handle in just that way. Other failures return a handle
    // that carries the error and must still be closed.
    dbsalvage* db = new (std::nothrow) dbsalvage();
    if (db == nullptr) return nullptr;
    // No exception may leave a C function, so each kind becomes an error on the handle.
    try {
        if (cipher != nullptr) {
            std::string problem;
            // The settings are checked before the file is touched, so a bad request is reported as
            // misuse whatever the file holds.
            db->cipherRequest = RequestOf(*cipher, &problem);
            if (!db->cipherRequest) {
                db->Fail(DBSALVAGE_MISUSE, problem);
                return db;
            }
        }
        // An option is set for any non-null pointer, an empty string included, which is what lets
        // ChooseLogs tell "none" from "look beside".
        if (walPath != nullptr) db->walOption = std::string(walPath);
        if (journalPath != nullptr) db->journalOption = std::string(journalPath);
        if (path == nullptr || *path == '\0') {
            db->Fail(DBSALVAGE_MISUSE, "no path given");
            return db;
        }
        db->path = path;
        db->widePath = platform::PathBytesToWide(db->path);
        db->Open();
    } catch (const std::bad_alloc&) {
        db->Fail(DBSALVAGE_NOMEM, "out of memory");
    } catch (...) {
        db->Fail(DBSALVAGE_ERROR, "the database could not be read");
    }
    return db;
}

// Accepts null. Pointers obtained from the handle, such as tables, facts and messages, end with
// it.
void dbsalvage_close(dbsalvage* db) { delete db; }

int dbsalvage_errcode(const dbsalvage* db) { return db != nullptr ? db->errcode : DBSALVAGE_NOMEM; }

const char* dbsalvage_errmsg(const dbsalvage* db) {
    if (db == nullptr) return "out of memory";
    return db->errmsg.c_str();
}

uint32_t dbsalvage_warning_count(const dbsalvage* db) {
    return db != nullptr ? static_cast<std::uint32_t>(db->warnings.size()) : 0;
}

// The pointer may go stale when a later run adds a warning, since the list can then move its
// strings.
const char* dbsalvage_warning_at(const dbsalvage* db, uint32_t index) {
    if (db == nullptr || index >= db->warnings.size()) return nullptr;
    return db->warnings[index].c_str();
}

// Null until the open succeeded, so half-filled facts are not handed out.
const dbsalvage_info* dbsalvage_get_info(const dbsalvage* db) {
    return db != nullptr && db->opened ? &db->info : nullptr;
}

const dbsalvage_cipher_info* dbsalvage_get_cipher_info(const dbsalvage* db) {
    return db != nullptr && db->opened ? &db->cipherInfo : nullptr;
}

uint32_t dbsalvage_image_count(const dbsalvage* db) {
    return db != nullptr ? static_cast<std::uint32_t>(db->images.size()) : 0;
}

const dbsalvage_image* dbsalvage_image_at(const dbsalvage* db, uint32_t index) {
    if (db == nullptr || index >= db->images.size()) return nullptr;
    return &db->images[index];
}

uint32_t dbsalvage_table_count(const dbsalvage* db) {
    return db != nullptr ? static_cast<std::uint32_t>(db->tables.size()) : 0;
}

// Covers the schema's tables; those an extended run discovers are kept in a separate list and have
// no index here.
const dbsalvage_table* dbsalvage_table_at(const dbsalvage* db, uint32_t index) {
    if (db == nullptr || index >= db->tables.size()) return nullptr;
    return &db->tables[index]->table;
}

const dbsalvage_table* dbsalvage_find_table(const dbsalvage* db, const char* name) {
    if (db == nullptr) return nullptr;
    const TableDescription* table = db->Find(name);
    return table != nullptr ? &table->table : nullptr;
}

// Walks the table's tree with the host's own parser. -1 means that the count could not be had,
// while 0 means that the table has no usable root page, as with a virtual table.
int64_t dbsalvage_table_page_count(dbsalvage* db, const dbsalvage_table* table) {
    if (db == nullptr || table == nullptr || !db->opened) return -1;
    if (table->root_page < 1 || table->root_page > INT32_MAX) return 0;
    try {
        CFreeBlockPagesParser walk(db->readWide, nullptr, nullptr);
        if (walk.GetTablePages(nullptr, table->name, static_cast<int>(table->root_page),
                               static_cast<int>(db->info.page_size)) != 0) {
            return -1;
        }
        return static_cast<std::int64_t>(walk.leafPages.size() + walk.branchPages.size());
    } catch (...) {
        return -1;
    }
}

// Returns the number of pages in the map, however many fitted. A caller can pass a count of 0 to
// learn the size and then call again with room. With 10 pages and room for 4, the first 4 are
// filled in and 10 is returned.
int64_t dbsalvage_page_map(dbsalvage* db, dbsalvage_page* pages, int64_t count) {
    if (db == nullptr) return -1;
    if (count < 0 || (count > 0 && pages == nullptr)) {
        db->Fail(DBSALVAGE_MISUSE, "no room for the pages");
        return -1;
    }
    if (!db->opened) {
        db->Fail(DBSALVAGE_MISUSE, "the database was not opened");
        return -1;
    }
    try {
        if (!db->MapPages()) {
            db->Fail(DBSALVAGE_CANTOPEN, "the database could not be read");
            return -1;
        }
    } catch (const std::bad_alloc&) {
        db->Fail(DBSALVAGE_NOMEM, "out of memory");
        return -1;
    } catch (...) {
        db->Fail(DBSALVAGE_ERROR, "the pages could not be mapped");
        return -1;
    }
    const std::vector<dbsalvage_page>& map = *db->pages;
    // With a count of 0 nothing is copied, so a null `pages` is not touched.
    const auto filled = std::min<std::int64_t>(count, static_cast<std::int64_t>(map.size()));
    std::copy_n(map.begin(), static_cast<std::size_t>(filled), pages);
    db->Succeed();
    return static_cast<std::int64_t>(map.size());
}

int dbsalvage_get_space(dbsalvage* db, dbsalvage_space* space) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    if (space == nullptr || !db->opened)
        return db->Fail(DBSALVAGE_MISUSE, "no database or no room");
    try {
        PageSource source;
        // Opens the same file under the same page limit as MapPages did; otherwise the map's kinds
        // would be applied to the pages of another file.
        if (!db->MapPages() || !source.Open(db->view ? db->view->path() : db->readPath,
                                            db->info.page_size, db->livePageLimit)) {
            return db->Fail(DBSALVAGE_CANTOPEN, "the database could not be read");
        }
        const auto usable =
            db->info.page_size - static_cast<std::uint32_t>(db->info.reserved_bytes);
        *space = MeasureFreeSpace(source, usable, *db->pages);
    } catch (...) {
        return db->Fail(DBSALVAGE_ERROR, "the free space could not be measured");
    }
    return db->Succeed();
}

int64_t dbsalvage_table_live_rows(dbsalvage* db, const dbsalvage_table* table) {
    // Tables with one of these flags have no live rows that could be counted by name, so the
    // answer is -1 and not a misleading 0.
    const std::uint32_t unknown =
        DBSALVAGE_TABLE_VIRTUAL | DBSALVAGE_TABLE_DROPPED | DBSALVAGE_TABLE_UNATTRIBUTED;
    if (db == nullptr || table == nullptr || !db->opened || (table->flags & unknown) != 0) {
        return -1;
    }
    try {
        // Counts in the view when there is one, so that rows still in the log are included. An
        // empty result becomes -1.
        return CountLiveRows(db->view ? db->view->path() : db->readPath, table->name).value_or(-1);
    } catch (...) {
        return -1;
    }
}

// Stores the option for the next run and needs no opened database. A value out of range leaves the
// option as it was and records misuse.
int dbsalvage_set_option(dbsalvage* db, int option, int64_t value) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    switch (option) {
        case DBSALVAGE_OPTION_RESTRICTED:
            db->restricted = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_FREELIST:
            db->freelist = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_EXTENDED:
            db->extended = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_LIVE_COPIES:
            db->liveCopies = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_THREADS:
            if (value < 1 || value > 64) {
                return db->Fail(DBSALVAGE_MISUSE, "threads must be from 1 to 64");
            }
            db->threads = static_cast<int>(value);
            return db->Succeed();
        case DBSALVAGE_OPTION_CERTAINTY:
            // Larger numbers are less sure: 1 lets through certain rows alone, 3 possible ones as
            // well.
            if (value < DBSALVAGE_CERTAINTY_CERTAIN || value > DBSALVAGE_CERTAINTY_POSSIBLE) {
                return db->Fail(DBSALVAGE_MISUSE, "the certainty must be from 1 to 3");
            }
            db->certainty = static_cast<int>(value);
            return db->Succeed();
        default:
            return db->Fail(DBSALVAGE_MISUSE, "unknown option");
    }
}

// Stores a pointer to the description that the handle owns, not the name, so the caller's string
// may go away afterwards.
int dbsalvage_add_table(dbsalvage* db, const char* name) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    if (!db->opened) return db->Fail(DBSALVAGE_MISUSE, "the database was not opened");
    const TableDescription* table = db->Find(name);
    if (table == nullptr) {
        return db->Fail(DBSALVAGE_NOTFOUND, std::string("no table named ") +
                                                (name != nullptr ? name : "") + " in the schema");
    }
    try {
        db->selected.push_back(table);
    } catch (const std::bad_alloc&) {
        return db->Fail(DBSALVAGE_NOMEM, "out of memory");
    }
    return db->Succeed();
}

// The structure is copied, so the caller need not keep it; what `context` points to must stay
// alive until the run ends. Null takes the callbacks away.
int dbsalvage_set_callbacks(dbsalvage* db, const dbsalvage_callbacks* callbacks, void* context) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    db->callbacks = callbacks != nullptr ? *callbacks : dbsalvage_callbacks{};
    db->context = context;
    return db->Succeed();
}

int dbsalvage_run(dbsalvage* db) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    // As in opening, exceptions stop here, those thrown while rows are being delivered included.
    try {
        return db->Run();
    } catch (const std::bad_alloc&) {
        return db->Fail(DBSALVAGE_NOMEM, "out of memory");
    } catch (...) {
        return db->Fail(DBSALVAGE_ERROR, "the scan failed");
    }
}

// Just sets the flag: the run ends at its next check and not at once, so the handle must not be
// closed before dbsalvage_run has returned.
void dbsalvage_stop(dbsalvage* db) {
    if (db != nullptr) db->stop.store(true);
}

// Each name stands at the index of its code, so the order must follow the region constants; a new
// region needs its name in the same place. The name functions below work the same way and give ""
// for a code out of range.
const char* dbsalvage_region_name(int region) {
    static constexpr const char* kNames[] = {"",         "freeblock", "gap", "interior",
                                             "freelist", "orphan",    "cell"};
    return NameOf(kNames, region);
}

const char* dbsalvage_rowid_status_name(int status) {
    static constexpr const char* kNames[] = {"none", "decoded", "estimated"};
    return NameOf(kNames, status);
}

const char* dbsalvage_header_name(int header) {
    static constexpr const char* kNames[] = {"", "intact", "rebuilt", "types-only", "none"};
    return NameOf(kNames, header);
}

// Numbering starts at 0 with the database file itself, so a zeroed code reads as "main" here and
// not as "".
const char* dbsalvage_image_name(int image) {
    static constexpr const char* kNames[] = {"main", "wal", "journal"};
    return NameOf(kNames, image);
}

const char* dbsalvage_state_name(int state) {
    static constexpr const char* kNames[] = {"",      "committed", "uncommitted",
                                             "stale", "invalid",   "journaled"};
    return NameOf(kNames, state);
}

// The four b-tree kinds stand together at 1 to 4, which is what the range tests in MapPages and
// MeasureFreeSpace rest on.
const char* dbsalvage_page_kind_name(int kind) {
    static constexpr const char* kNames[] = {
        "orphan",   "table-interior", "table-leaf",    "index-interior", "index-leaf",
        "overflow", "freelist-trunk", "freelist-leaf", "pointer-map",    "lock-byte"};
    return NameOf(kNames, kind);
}

const char* dbsalvage_attribution_name(int attribution) {
    static constexpr const char* kNames[] = {"", "btree", "fit", "root-page", "none"};
    return NameOf(kNames, attribution);
}

const char* dbsalvage_certainty_name(int certainty) {
    static constexpr const char* kNames[] = {"", "certain", "probable", "possible"};
    return NameOf(kNames, certainty);
}

// Index 0 is "", for a digest left at its default, while "none" at index 1 says outright that no
// digest is used.
const char* dbsalvage_digest_name(int digest) {
    static constexpr const char* kNames[] = {"", "none", "sha1", "sha256", "sha512"};
    return NameOf(kNames, digest);
}

}  // extern "C"
