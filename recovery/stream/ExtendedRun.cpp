/*
 * Gathers the opened database and the run's settings into the one record the extended scan takes,
 * then turns the code it returns into a message on the status. The images, facts, tables,
 * callbacks, discovered tables and stop flag go in as pointers, so their owners must outlive the
 * call.
 */
#include "recovery/stream/ExtendedRun.h"

#include <atomic>

#include "recovery/extended/ExtendedScan.h"

int RunExtendedRecovery(const OpenedDatabase& database, const RunSettings& settings,
                        TableDescriptions& discovered, std::atomic<bool>& stop,
                        StreamStatus& status) {
    // Checked first, because page positions cannot be worked out from a size of 0.
    if (database.info.page_size == 0) {
        return status.Fail(DBSALVAGE_CANTOPEN,
                           "no page size is known (the header gives none SQLite writes and no "
                           "page of the file shows one), so no page can be read");
    }
    ExtendedRun run;
    run.path = database.readPath;
    run.livePath = database.LivePath();
    run.livePageLimit = database.livePageLimit;
    run.schemaWhole = database.schemaWhole;
    run.liveRowsTrusted = database.engineReadsPages;
    run.walPath = database.readWal;
    run.journalPath = database.readJournal;
    run.images = &database.logImages;
    run.widePath = database.readWide;
    run.info = &database.info;
    run.tables = &database.tables;
    run.selected = settings.selected;
    run.discovered = &discovered;
    run.freelist = settings.freelist;
    run.liveCopies = settings.liveCopies;
    run.threads = settings.threads;
    run.certainty = settings.certainty;
    run.callbacks = &settings.callbacks;
    run.context = settings.context;
    run.stop = &stop;
    const int code = RunExtended(run);
    // A stop and an unreadable database get their own messages; other failures keep their code
    // under a general one.
    if (code == DBSALVAGE_INTERRUPTED) return status.Fail(code, "the scan was stopped");
    if (code == DBSALVAGE_CANTOPEN) return status.Fail(code, "the database could not be read");
    return code == DBSALVAGE_OK ? status.Succeed() : status.Fail(code, "the scan failed");
}
