// A run drives the host's own scan (the database file object and a table driver per table,
// with the same options), with a RowStream attached to every page parser, so the rows it
// delivers are exactly the host's, in the host's order, while none of them is kept.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "IParseCallback.h"
#include "dbfile/DbFile.h"
#include "parser/FreePagesParser.h"
#include "recovery/ExtendedScan.h"
#include "recovery/RowStream.h"
#include "recovery/stream/Handle.h"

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

}  // namespace

// The freelist pages the scan of `table` will visit, out of `freelistPages` in all: none when
// the host's driver leaves its freelist phase out.
std::uint64_t dbsalvage::FreelistPagesFor(const TableDescription& table,
                                          std::uint64_t freelistPages) const {
    const bool scans =
        CTableParser::ScansFreeList(table.name, restricted, freelist, info.freelist_first_trunk);
    return scans ? freelistPages : 0;
}

// The pages of the freelist, as the freelist scan's own walk lists them.
std::uint64_t dbsalvage::FreelistPageCount() const {
    const std::int64_t trunk = info.freelist_first_trunk;
    if (!freelist || trunk < 1 || trunk > INT32_MAX) return 0;
    CFreePagesParser walk(readWide, nullptr, nullptr);
    walk.GetFreeListPages(nullptr, std::string(), static_cast<int>(trunk),
                          static_cast<int>(info.page_size));
    return walk.leafPages.size() + walk.branchPages.size();
}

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
    std::unique_ptr<CDbFileClass, DbFileRelease> dbFile(new CDbFileClass(readWide));
    dbFile->announceNotSqlite = false;
    dbFile->InitDbFile(&callback);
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

    RowStream stream(callbacks, context, stop, static_cast<std::uint32_t>(dbFile->pageSize),
                     static_cast<std::uint32_t>(order.size()), info.text_encoding);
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
