#include "recovery/stream/FaithfulRun.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IParseCallback.h"
#include "dbfile/DbFile.h"
#include "parser/FreePagesParser.h"
#include "recovery/RowStream.h"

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

// The freelist pages the scan of `table` will visit, out of `freelistPages` in all: none when
// the host's driver leaves its freelist phase out.
std::uint64_t FreelistPagesFor(const OpenedDatabase& database, const RunSettings& settings,
                               const TableDescription& table, std::uint64_t freelistPages) {
    const bool scans = CTableParser::ScansFreeList(
        table.name, settings.restricted, settings.freelist, database.info.freelist_first_trunk);
    return scans ? freelistPages : 0;
}

// The pages of the freelist, as the freelist scan's own walk lists them.
std::uint64_t FreelistPageCount(const OpenedDatabase& database, const RunSettings& settings) {
    const std::int64_t trunk = database.info.freelist_first_trunk;
    if (!settings.freelist || trunk < 1 || trunk > INT32_MAX) return 0;
    CFreePagesParser walk(database.readWide, nullptr, nullptr);
    walk.GetFreeListPages(nullptr, std::string(), static_cast<int>(trunk),
                          static_cast<int>(database.info.page_size));
    return walk.leafPages.size() + walk.branchPages.size();
}

// The tables the run scans, in order: those the caller added, or every table with a rowid
// b-tree of its own.
std::vector<const TableDescription*> TablesToScan(const OpenedDatabase& database,
                                                  const RunSettings& settings) {
    std::vector<const TableDescription*> order = settings.selected;
    if (order.empty()) {
        for (const auto& table : database.tables) {
            const bool hasRowidTree =
                (table->table.flags & (DBSALVAGE_TABLE_VIRTUAL | DBSALVAGE_TABLE_WITHOUT_ROWID)) ==
                0;
            if (hasRowidTree && table->table.root_page > 0) order.push_back(table.get());
        }
    }
    return order;
}

// What the host's way of reading cannot give of this database: it reads the schema whole or
// not at all, and its pages at the header's size.
void WarnOfTheHostsReading(const OpenedDatabase& database, const CDbFileClass& dbFile,
                           StreamStatus& status) {
    if (!database.fileSchemaWhole && dbFile.masterTable->entries.empty() &&
        !database.tables.empty()) {
        status.Warn(
            "the faithful scan reads the schema as the host interface does, whole or not at all, "
            "and the engine refuses it: it recovers no row of this database (the extended "
            "recovery reads the tables past what the engine refuses)");
    }
    if (static_cast<std::uint32_t>(dbFile.pageSize) != database.info.page_size) {
        status.Warn("the faithful scan reads pages of the size the header gives (" +
                    std::to_string(dbFile.pageSize) +
                    " bytes), as the host interface does, not of the size the file's pages show (" +
                    std::to_string(database.info.page_size) + "): it reads no page as it stands");
    }
}

}  // namespace

int RunFaithful(const OpenedDatabase& database, const RunSettings& settings,
                std::atomic<bool>& stop, StreamStatus& status) {
    const std::vector<const TableDescription*> order = TablesToScan(database, settings);
    StopFlagCallback callback(stop);
    std::unique_ptr<CDbFileClass, DbFileRelease> dbFile(new CDbFileClass(database.readWide));
    dbFile->announceNotSqlite = false;
    dbFile->InitDbFile(&callback);
    if (dbFile->pageSize == 0) {
        return status.Fail(DBSALVAGE_NOTADB,
                           "the header's page size field is 0: the faithful scan, which takes the "
                           "page size from the header as the host interface does, can read no "
                           "page");
    }
    WarnOfTheHostsReading(database, *dbFile, status);

    RowStream stream(settings.callbacks, settings.context, stop,
                     static_cast<std::uint32_t>(dbFile->pageSize),
                     static_cast<std::uint32_t>(order.size()), database.info.text_encoding);
    const std::uint64_t freelistPages = FreelistPageCount(database, settings);
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        // The check the host's scan makes before each table.
        if (callback.Notify(30, 0, 0, 0, 0, 0) == -1) break;
        const TableDescription& table = *order[i];
        stream.BeginTable(table.table, i,
                          FreelistPagesFor(database, settings, table, freelistPages));
        dbFile->ScanTable(table.name, settings.restricted, settings.freelist, &stream);
        // The driver holds nothing the run still needs: its rows went to the stream.
        dbFile->tableParsers.pop_back();
        stream.EndTable();
    }
    if (stop.load()) return status.Fail(DBSALVAGE_INTERRUPTED, "the scan was stopped");
    return status.Succeed();
}
