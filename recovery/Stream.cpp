// The streaming interface's handle and its C functions. A run drives the host's own scan (the
// database file object and a table driver per table, with the same options), with a RowStream
// attached to every page parser, so the rows it delivers are exactly the host's, in the host's
// order, while none of them is kept.
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "IParseCallback.h"
#include "dbfile/DbFile.h"
#include "dbsalvage_stream.h"
#include "parser/FreeBlockPagesParser.h"
#include "parser/FreePagesParser.h"
#include "parser/PageFile.h"
#include "platform/AsciiCase.h"
#include "platform/WidePath.h"
#include "recovery/DatabaseInfo.h"
#include "recovery/ExtendedScan.h"
#include "recovery/RowStream.h"
#include "recovery/TableCatalogue.h"

#ifndef DBSALVAGE_VERSION
#define DBSALVAGE_VERSION "0.0.0"
#endif

namespace {

// Answers the host scan's progress checks: -1 (stop) once the run's stop flag is set.
class StopFlagCallback final : public IParseCallback {
public:
    explicit StopFlagCallback(const std::atomic<bool>& stop) : stop_(stop) {}
    int Notify(int, int, int, int, int, int) override { return stop_.load() ? -1 : 0; }

private:
    const std::atomic<bool>& stop_;
};

// The database file object of one run, released with the host's own Release.
struct DbFileRelease {
    void operator()(CDbFileClass* db) const { db->Release(); }
};

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The name of enumeration value `value` in a table indexed by the values; "" past its end.
template <std::size_t N>
const char* NameOf(const char* const (&names)[N], int value) {
    return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "";
}

}  // namespace

struct dbsalvage {
    std::string path;  // bytes as the file system names the file
    std::wstring widePath;
    int errcode = DBSALVAGE_OK;
    std::string errmsg;

    bool opened = false;
    dbsalvage_info info{};
    std::unique_ptr<CMasterTable> catalogue;
    TableDescriptions tables;

    std::vector<const TableDescription*> selected;
    bool restricted = false;
    bool freelist = true;
    bool extended = false;
    bool liveCopies = false;
    TableDescriptions discovered;  // dropped tables and the like an extended run found
    dbsalvage_callbacks callbacks{};
    void* context = nullptr;
    std::atomic<bool> stop{false};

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

    void Open();
    int Run();
    const TableDescription* Find(const char* name) const;
    std::uint64_t FreelistPagesFor(const TableDescription& table,
                                   std::uint64_t freelistPages) const;
    std::uint64_t FreelistPageCount() const;
};

void dbsalvage::Open() {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        Fail(DBSALVAGE_CANTOPEN, std::strerror(errno));
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        Fail(DBSALVAGE_CANTOPEN, "is a directory");
        return;
    }
    std::FILE* file = platform::wfopen(widePath, "rb");
    if (file == nullptr) {
        Fail(DBSALVAGE_CANTOPEN, std::strerror(errno));
        return;
    }
    unsigned char header[kDatabaseHeaderSize] = {};
    const std::size_t got = std::fread(header, 1, sizeof header, file);
    const bool readFailed = std::ferror(file) != 0;
    const int readError = errno;
    const std::int64_t fileSize = FileSizeOf(file);
    std::fclose(file);
    if (readFailed) {
        Fail(DBSALVAGE_CANTOPEN, std::strerror(readError));
        return;
    }
    if (!HasSqliteMagic(header, got)) {
        Fail(DBSALVAGE_NOTADB, "not a SQLite 3 database (no SQLite header)");
        return;
    }

    info = ReadDatabaseInfo(path, header, fileSize);
    info.path = path.c_str();
    catalogue = std::make_unique<CMasterTable>(widePath);
    catalogue->LoadMasterTable();
    tables = DescribeTables(*catalogue, path);
    opened = true;
    Succeed();
}

const TableDescription* dbsalvage::Find(const char* name) const {
    if (name == nullptr) return nullptr;
    for (const auto& table : tables) {
        if (platform::stricmp(table->name.c_str(), name) == 0) return table.get();
    }
    return nullptr;
}

// The freelist pages the scan of `table` will visit, out of `freelistPages` in all: none when
// the host's driver leaves its freelist phase out.
std::uint64_t dbsalvage::FreelistPagesFor(const TableDescription& table,
                                          std::uint64_t freelistPages) const {
    if (!freelist || info.freelist_first_trunk < 1) return 0;
    if (restricted && Contains(table.name, "Chat_")) return 0;
    return freelistPages;
}

// The pages of the freelist, as the freelist scan's own walk lists them.
std::uint64_t dbsalvage::FreelistPageCount() const {
    const std::int64_t trunk = info.freelist_first_trunk;
    if (!freelist || trunk < 1 || trunk > INT32_MAX) return 0;
    CFreePagesParser walk(widePath, nullptr, nullptr);
    walk.GetFreeListPages(nullptr, std::string(), static_cast<int>(trunk),
                          static_cast<int>(info.page_size));
    return walk.leafPages.size() + walk.branchPages.size();
}

int dbsalvage::Run() {
    if (!opened) return Fail(DBSALVAGE_MISUSE, "the database was not opened");
    if (extended) {
        ExtendedRun run;
        run.path = path;
        run.widePath = widePath;
        run.info = &info;
        run.tables = &tables;
        run.selected = selected;
        run.discovered = &discovered;
        run.freelist = freelist;
        run.liveCopies = liveCopies;
        run.callbacks = &callbacks;
        run.context = context;
        run.stop = &stop;
        const int code = RunExtended(run);
        if (code == DBSALVAGE_INTERRUPTED) return Fail(code, "the scan was stopped");
        if (code == DBSALVAGE_CANTOPEN) return Fail(code, "the database could not be read");
        return code == DBSALVAGE_OK ? Succeed() : Fail(code, "the scan failed");
    }
    std::vector<const TableDescription*> order = selected;
    if (order.empty()) {
        for (const auto& table : tables) {
            const bool hasRowidTree =
                (table->table.flags & (DBSALVAGE_TABLE_VIRTUAL | DBSALVAGE_TABLE_WITHOUT_ROWID)) ==
                0;
            if (hasRowidTree && table->table.root_page > 0) order.push_back(table.get());
        }
    }

    StopFlagCallback callback(stop);
    std::unique_ptr<CDbFileClass, DbFileRelease> dbFile(new CDbFileClass(widePath));
    dbFile->announceNotSqlite = false;
    dbFile->InitDbFile(&callback);
    if (dbFile->pageSize == 0) {
        return Fail(DBSALVAGE_NOTADB, "not a SQLite 3 database (no SQLite header)");
    }

    RowStream stream(callbacks, context, stop, static_cast<std::uint32_t>(dbFile->pageSize),
                     static_cast<std::uint32_t>(order.size()));
    const std::uint64_t freelistPages = FreelistPageCount();
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        // The check the host's scan makes before each table.
        if (callback.Notify(30, 0, 0, 0, 0, 0) == -1) break;
        const TableDescription& table = *order[i];
        stream.BeginTable(table.table, i, FreelistPagesFor(table, freelistPages));
        dbFile->ScanTable(table.name, restricted, freelist, &stream);
        // The driver holds nothing the run still needs: its rows went to the stream.
        dbFile->tableParsers.pop_back();
        stream.EndTable();
    }
    if (stop.load()) return Fail(DBSALVAGE_INTERRUPTED, "the scan was stopped");
    return Succeed();
}

extern "C" {

const char* dbsalvage_version(void) { return DBSALVAGE_VERSION; }

dbsalvage* dbsalvage_open(const char* path) {
    dbsalvage* db = new (std::nothrow) dbsalvage();
    if (db == nullptr) return nullptr;
    try {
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

void dbsalvage_close(dbsalvage* db) { delete db; }

int dbsalvage_errcode(const dbsalvage* db) { return db != nullptr ? db->errcode : DBSALVAGE_NOMEM; }

const char* dbsalvage_errmsg(const dbsalvage* db) {
    if (db == nullptr) return "out of memory";
    return db->errmsg.c_str();
}

const dbsalvage_info* dbsalvage_get_info(const dbsalvage* db) {
    return db != nullptr && db->opened ? &db->info : nullptr;
}

uint32_t dbsalvage_table_count(const dbsalvage* db) {
    return db != nullptr ? static_cast<std::uint32_t>(db->tables.size()) : 0;
}

const dbsalvage_table* dbsalvage_table_at(const dbsalvage* db, uint32_t index) {
    if (db == nullptr || index >= db->tables.size()) return nullptr;
    return &db->tables[index]->table;
}

const dbsalvage_table* dbsalvage_find_table(const dbsalvage* db, const char* name) {
    if (db == nullptr) return nullptr;
    const TableDescription* table = db->Find(name);
    return table != nullptr ? &table->table : nullptr;
}

int64_t dbsalvage_table_page_count(dbsalvage* db, const dbsalvage_table* table) {
    if (db == nullptr || table == nullptr || !db->opened) return -1;
    if (table->root_page < 1 || table->root_page > INT32_MAX) return 0;
    try {
        CFreeBlockPagesParser walk(db->widePath, nullptr, nullptr);
        if (walk.GetTablePages(nullptr, table->name, static_cast<int>(table->root_page),
                               static_cast<int>(db->info.page_size)) != 0) {
            return -1;
        }
        return static_cast<std::int64_t>(walk.leafPages.size() + walk.branchPages.size());
    } catch (...) {
        return -1;
    }
}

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
        default:
            return db->Fail(DBSALVAGE_MISUSE, "unknown option");
    }
}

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

int dbsalvage_set_callbacks(dbsalvage* db, const dbsalvage_callbacks* callbacks, void* context) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    db->callbacks = callbacks != nullptr ? *callbacks : dbsalvage_callbacks{};
    db->context = context;
    return db->Succeed();
}

int dbsalvage_run(dbsalvage* db) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    try {
        return db->Run();
    } catch (const std::bad_alloc&) {
        return db->Fail(DBSALVAGE_NOMEM, "out of memory");
    } catch (...) {
        return db->Fail(DBSALVAGE_ERROR, "the scan failed");
    }
}

void dbsalvage_stop(dbsalvage* db) {
    if (db != nullptr) db->stop.store(true);
}

const char* dbsalvage_region_name(int region) {
    static constexpr const char* kNames[] = {"",         "freeblock", "gap",
                                             "interior", "freelist",  "orphan"};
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

const char* dbsalvage_image_name(int image) {
    static constexpr const char* kNames[] = {"main", "wal", "journal"};
    return NameOf(kNames, image);
}

const char* dbsalvage_state_name(int state) {
    static constexpr const char* kNames[] = {"",      "committed", "uncommitted",
                                             "stale", "invalid",   "journaled"};
    return NameOf(kNames, state);
}

const char* dbsalvage_attribution_name(int attribution) {
    static constexpr const char* kNames[] = {"", "btree", "fit", "root-page", "none"};
    return NameOf(kNames, attribution);
}

}  // extern "C"
