// The streaming interface's C functions: each checks its arguments, calls into the opened
// database or a run, and keeps the error code and message on the handle.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dbsalvage_stream.h"
#include "recovery/TableCatalogue.h"
#include "recovery/stream/CipherSettings.h"
#include "recovery/stream/ExtendedRun.h"
#include "recovery/stream/FaithfulRun.h"
#include "recovery/stream/FreeSpaceRun.h"
#include "recovery/stream/OpenedDatabase.h"
#include "recovery/stream/PageMapping.h"
#include "recovery/stream/RunSettings.h"
#include "recovery/stream/Status.h"

#ifndef DBSALVAGE_VERSION
// Stands in when the build defines no version of its own, so the file still compiles.
#define DBSALVAGE_VERSION "0.0.0"
#endif

// The handle, opaque to the caller: the database opened, what a run is asked, and what the
// calls leave on it.
struct dbsalvage {
    StreamStatus status;
    // Initialised from `status`, which must therefore stay declared above it: members are
    // constructed in declaration order.
    OpenedDatabase database{status};
    // `settings.selected` holds pointers to descriptions that `database.Find` gave, so those must
    // stay in place for as long as the selection is used.
    RunSettings settings;
    TableDescriptions discovered;  // dropped tables and the like an extended run found
    // Unset means not mapped yet, which keeps that apart from a map that came out with no pages.
    std::optional<std::vector<dbsalvage_page>> pages;  // the page map, once made
    // Atomic because dbsalvage_stop may raise it from another thread while a run is reading it.
    std::atomic<bool> stop{false};

    int Fail(int code, std::string message) { return status.Fail(code, std::move(message)); }
    int Succeed() { return status.Succeed(); }
};

extern "C" {

const char* dbsalvage_version(void) { return DBSALVAGE_VERSION; }

dbsalvage* dbsalvage_open(const char* path) { return dbsalvage_open_with(path, nullptr, nullptr); }

dbsalvage* dbsalvage_open_with(const char* path, const char* walPath, const char* journalPath) {
    return dbsalvage_open_with_cipher(path, walPath, journalPath, nullptr);
}

// Null comes back when the handle itself cannot be allocated. The failures caught after that leave
// a code and message on a handle the caller still gets, so it can read why and must close it as
// usual.
dbsalvage* dbsalvage_open_with_cipher(const char* path, const char* walPath,
                                      const char* journalPath, const dbsalvage_cipher* cipher) {
    dbsalvage* db = new (std::nothrow) dbsalvage();
    if (db == nullptr) return nullptr;
    try {
        OpenRequest request;
        if (cipher != nullptr) {
            std::string problem;
            // The cipher settings are judged before the path, and settings out of range end the
            // call here: the database is not tried without them.
            request.cipher = RequestOf(*cipher, &problem);
            if (!request.cipher) {
                db->Fail(DBSALVAGE_MISUSE, problem);
                return db;
            }
        }
        // A null name leaves the field as OpenRequest made it, while an empty string is assigned
        // as a name, so Open can tell the two apart.
        if (walPath != nullptr) request.wal = std::string(walPath);
        if (journalPath != nullptr) request.journal = std::string(journalPath);
        // Has to come before the assignment below, since building a std::string from a null
        // pointer is undefined.
        if (path == nullptr || *path == '\0') {
            db->Fail(DBSALVAGE_MISUSE, "no path given");
            return db;
        }
        request.path = path;
        // Nothing is returned early on the outcome: later calls look at `database.opened` before
        // they use what was read.
        db->database.Open(std::move(request));
    } catch (const std::bad_alloc&) {
        // No exception may leave a function called from C, so each one is turned into a code on
        // the handle.
        db->Fail(DBSALVAGE_NOMEM, "out of memory");
    } catch (...) {
        db->Fail(DBSALVAGE_ERROR, "the database could not be read");
    }
    return db;
}

// Frees everything the handle owns, so the messages, facts, images and tables handed out as
// pointers end with it. A null handle is allowed, as delete ignores it.
void dbsalvage_close(dbsalvage* db) { delete db; }

// A null handle reads as out of memory because that is when the open functions return one.
int dbsalvage_errcode(const dbsalvage* db) {
    return db != nullptr ? db->status.code : DBSALVAGE_NOMEM;
}

// The text belongs to the handle and changes with its status, so a caller that wants to keep it
// past the next call must copy it.
const char* dbsalvage_errmsg(const dbsalvage* db) {
    if (db == nullptr) return "out of memory";
    return db->status.message.c_str();
}

uint32_t dbsalvage_warning_count(const dbsalvage* db) {
    return db != nullptr ? static_cast<std::uint32_t>(db->status.warnings.size()) : 0;
}

// Points into the warning list, which a run can add to and so move; copy the text before starting
// a run. An index at or past the count gives null.
const char* dbsalvage_warning_at(const dbsalvage* db, uint32_t index) {
    if (db == nullptr || index >= db->status.warnings.size()) return nullptr;
    return db->status.warnings[index].c_str();
}

// Null until an open has succeeded, so half-read facts are not shown.
const dbsalvage_info* dbsalvage_get_info(const dbsalvage* db) {
    return db != nullptr && db->database.opened ? &db->database.info : nullptr;
}

const dbsalvage_cipher_info* dbsalvage_get_cipher_info(const dbsalvage* db) {
    return db != nullptr && db->database.opened ? &db->database.cipherInfo : nullptr;
}

uint32_t dbsalvage_image_count(const dbsalvage* db) {
    return db != nullptr ? static_cast<std::uint32_t>(db->database.images.size()) : 0;
}

// With three images, indexes 0 to 2 answer and 3 gives null.
const dbsalvage_image* dbsalvage_image_at(const dbsalvage* db, uint32_t index) {
    if (db == nullptr || index >= db->database.images.size()) return nullptr;
    return &db->database.images[index];
}

uint32_t dbsalvage_table_count(const dbsalvage* db) {
    return db != nullptr ? static_cast<std::uint32_t>(db->database.tables.size()) : 0;
}

const dbsalvage_table* dbsalvage_table_at(const dbsalvage* db, uint32_t index) {
    if (db == nullptr || index >= db->database.tables.size()) return nullptr;
    return &db->database.tables[index]->table;
}

const dbsalvage_table* dbsalvage_find_table(const dbsalvage* db, const char* name) {
    if (db == nullptr) return nullptr;
    const TableDescription* table = db->database.Find(name);
    return table != nullptr ? &table->table : nullptr;
}

// Answers -1 for a missing argument, an unopened database or a count that throws, and sets no
// error code here, so the caller has only the return value to go by.
int64_t dbsalvage_table_page_count(dbsalvage* db, const dbsalvage_table* table) {
    if (db == nullptr || table == nullptr || !db->database.opened) return -1;
    try {
        return TablePageCount(db->database, *table);
    } catch (...) {
        return -1;
    }
}

// Returns how many pages the map has, not how many were written. With 250 pages mapped and room
// for 10, the first 10 are filled and 250 comes back; a count of 0, with `pages` null if wished,
// asks just for the size.
int64_t dbsalvage_page_map(dbsalvage* db, dbsalvage_page* pages, int64_t count) {
    if (db == nullptr) return -1;
    if (count < 0 || (count > 0 && pages == nullptr)) {
        db->Fail(DBSALVAGE_MISUSE, "no room for the pages");
        return -1;
    }
    if (!db->database.opened) {
        db->Fail(DBSALVAGE_MISUSE, "the database was not opened");
        return -1;
    }
    try {
        // Made on the first call and kept, so asking for the size and then for the pages maps the
        // database once. A failed attempt leaves it unset, and the next call tries again.
        if (!db->pages) db->pages = MapPages(db->database);
        if (!db->pages) {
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
    // The smaller of room and map, compared as signed 64-bit values to match the caller's count.
    const auto filled = std::min<std::int64_t>(count, static_cast<std::int64_t>(map.size()));
    std::copy_n(map.begin(), static_cast<std::size_t>(filled), pages);
    db->Succeed();
    return static_cast<std::int64_t>(map.size());
}

// A refused value or option leaves the earlier setting as it was. For the on/off options, anything
// but 0 turns them on.
int dbsalvage_set_option(dbsalvage* db, int option, int64_t value) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    switch (option) {
        case DBSALVAGE_OPTION_RESTRICTED:
            db->settings.restricted = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_FREELIST:
            db->settings.freelist = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_EXTENDED:
            db->settings.extended = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_LIVE_COPIES:
            db->settings.liveCopies = value != 0;
            return db->Succeed();
        case DBSALVAGE_OPTION_THREADS:
            // The range is checked before the cast to int: 4294967297 cast first would turn into 1
            // and pass.
            if (value < 1 || value > 64) {
                return db->Fail(DBSALVAGE_MISUSE, "threads must be from 1 to 64");
            }
            db->settings.threads = static_cast<int>(value);
            return db->Succeed();
        case DBSALVAGE_OPTION_CERTAINTY:
            if (value < DBSALVAGE_CERTAINTY_CERTAIN || value > DBSALVAGE_CERTAINTY_POSSIBLE) {
                return db->Fail(DBSALVAGE_MISUSE, "the certainty must be from 1 to 3");
            }
            db->settings.certainty = static_cast<int>(value);
            return db->Succeed();
        default:
            return db->Fail(DBSALVAGE_MISUSE, "unknown option");
    }
}

// The first table added narrows the run: with none selected the faithful run takes every table
// with a rowid tree, afterwards just those added, in the order of the calls.
int dbsalvage_add_table(dbsalvage* db, const char* name) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    if (!db->database.opened) return db->Fail(DBSALVAGE_MISUSE, "the database was not opened");
    const TableDescription* table = db->database.Find(name);
    if (table == nullptr) {
        // A null name is written as nothing, since adding a null pointer to a std::string is
        // undefined.
        return db->Fail(DBSALVAGE_NOTFOUND, std::string("no table named ") +
                                                (name != nullptr ? name : "") + " in the schema");
    }
    try {
        db->settings.selected.push_back(table);
    } catch (const std::bad_alloc&) {
        return db->Fail(DBSALVAGE_NOMEM, "out of memory");
    }
    return db->Succeed();
}

int dbsalvage_set_callbacks(dbsalvage* db, const dbsalvage_callbacks* callbacks, void* context) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    // The structure is copied, so the caller's may go once this returns; the context is kept as a
    // bare pointer and must last through the run. Null callbacks reset all of them to zero.
    db->settings.callbacks = callbacks != nullptr ? *callbacks : dbsalvage_callbacks{};
    db->settings.context = context;
    return db->Succeed();
}

int dbsalvage_run(dbsalvage* db) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    try {
        // Tested inside the try because building the message allocates and may itself throw.
        if (!db->database.opened) return db->Fail(DBSALVAGE_MISUSE, "the database was not opened");
        // The extended run alone is given `discovered`: its rows point into those descriptions, so
        // they live on the handle rather than in the run.
        if (db->settings.extended) {
            return RunExtendedRecovery(db->database, db->settings, db->discovered, db->stop,
                                       db->status);
        }
        return RunFaithful(db->database, db->settings, db->stop, db->status);
    } catch (const std::bad_alloc&) {
        return db->Fail(DBSALVAGE_NOMEM, "out of memory");
    } catch (...) {
        return db->Fail(DBSALVAGE_ERROR, "the scan failed");
    }
}

// Raises the flag and touches nothing else, so it does not race with a run writing its status. The
// run ends at its next check, not at once.
void dbsalvage_stop(dbsalvage* db) {
    if (db != nullptr) db->stop.store(true);
}
// Runs the walk to its end unless `visit` returns something other than 0, which ends it as
// interrupted.
int dbsalvage_free_space(dbsalvage* db, int (*visit)(void*, const dbsalvage_page_image*),
                         void* context) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    if (visit == nullptr) return db->Fail(DBSALVAGE_MISUSE, "no function to visit the pages");
    try {
        if (!db->database.opened) return db->Fail(DBSALVAGE_MISUSE, "the database was not opened");
        return WalkFreeSpace(db->database, visit, context, db->status);
    } catch (const std::bad_alloc&) {
        return db->Fail(DBSALVAGE_NOMEM, "out of memory");
    } catch (...) {
        return db->Fail(DBSALVAGE_ERROR, "the free space could not be read");
    }
}

int dbsalvage_view_page(dbsalvage* db, int32_t image, int64_t frame, int64_t page, int64_t offset,
                        void (*visit)(void*, const dbsalvage_page_image*, uint32_t,
                                      const dbsalvage_part*),
                        void* context) {
    if (db == nullptr) return DBSALVAGE_MISUSE;
    if (visit == nullptr) return db->Fail(DBSALVAGE_MISUSE, "no function to visit the page");
    // An offset of -1 asks for the parts of the whole page, and 0 or more for those of the cell at
    // that offset; the upper bound waits until the page's size is known.
    if (offset < -1) return db->Fail(DBSALVAGE_MISUSE, "no such offset");
    try {
        if (!db->database.opened) return db->Fail(DBSALVAGE_MISUSE, "the database was not opened");
        return ViewPage(db->database, image, frame, page, offset, visit, context, db->status);
    } catch (const std::bad_alloc&) {
        return db->Fail(DBSALVAGE_NOMEM, "out of memory");
    } catch (...) {
        return db->Fail(DBSALVAGE_ERROR, "the page could not be read");
    }
}
}  // extern "C"
