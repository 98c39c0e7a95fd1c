#include "recovery/LiveView.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "format/DatabaseHeader.h"
#include "format/JournalRecord.h"
#include "platform/EngineFiles.h"

namespace {

constexpr char kView[] = "view.db";
constexpr char kViewWal[] = "view.db-wal";
constexpr char kViewJournal[] = "view.db-journal";
// The engine reads the journal's first header (format/JournalRecord.h) before it rolls back,
// cuts or extends the database to the size it gives, and then writes back only records of pages
// within that size.
// The lock-byte page, at 1 GiB, counts in the size of a database that reaches past it, yet no
// log or journal holds it: the bound leaves room for it (the largest page size).
constexpr std::int64_t kLockBytePage = 65536;

// The first bytes of the private file `name`, or nothing.
std::optional<std::vector<unsigned char>> Start(const platform::PrivateFolder& folder,
                                                const char* name, std::size_t size) {
    const platform::File file = platform::File::OpenForReading(folder.FileName(name));
    std::vector<unsigned char> bytes(size);
    if (!file.ReadAt(0, bytes.data(), size)) return std::nullopt;
    return bytes;
}

bool HasJournalMagic(const std::optional<std::vector<unsigned char>>& header) {
    return header && JournalHeader::HasMagic(header->data(), header->size());
}

// Why rolling back the journal whose header is `header` would take the database past `bound`
// bytes; nothing when it would not, or when the engine would not roll it back at all (no magic,
// or a page size it refuses: the limit on writes still stands behind those).
std::optional<std::string> OversizedJournal(const std::vector<unsigned char>& header,
                                            std::int64_t bound) {
    const JournalHeader fields = JournalHeader::Read(header.data(), header.size());
    if (!fields.ok || !IsPageSize(fields.pageSize)) return std::nullopt;
    const std::uint32_t pages = fields.initialPages;
    const std::uint32_t pageSize = fields.pageSize;
    if (std::int64_t{pages} * pageSize <= bound) return std::nullopt;
    return "the journal's header gives an original size of " + std::to_string(pages) +
           " pages of " + std::to_string(pageSize) + " bytes, more than the " +
           std::to_string(bound) + " bytes the database and its journal hold";
}

}  // namespace

bool LiveView::Copy(const std::string& from, const std::string& name, std::int64_t* size,
                    std::string* error) {
    const platform::File in = platform::File::OpenForReading(from);
    if (!in.ok()) {
        *error = from + ": " + in.error();
        return false;
    }
    const platform::File out = folder_.Create(name);
    if (!out.ok()) {
        *error = out.error();
        return false;
    }
    *size = in.Size();
    if (*size < 0 || !platform::CopyBytes(in, out, *size)) {
        *error = from + ": " + std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool LiveView::Make(const std::string& database, const std::string& wal, const std::string& journal,
                    std::string* error) {
    if (!platform::RouteEngineFiles()) {
        *error = "the engine offers no way to reach private copies";
        return false;
    }
    folder_.Make();
    path_ = folder_.FileName(kView);
    std::int64_t bound = kLockBytePage;
    std::int64_t size = 0;
    if (!Copy(database, kView, &size, error)) return false;
    bound += size;
    if (!wal.empty()) {
        if (!Copy(wal, kViewWal, &size, error)) return false;
        bound += size;
    }
    std::optional<std::vector<unsigned char>> journalHeader;
    if (!journal.empty()) {
        if (!Copy(journal, kViewJournal, &size, error)) return false;
        bound += size;
        journalHeader = Start(folder_, kViewJournal, JournalHeader::kSize);
        if (HasJournalMagic(journalHeader)) {
            if (std::optional<std::string> oversized = OversizedJournal(*journalHeader, bound)) {
                *error = *oversized;
                return false;
            }
        }
    }

    folder_.LimitSize(kView, bound);
    const bool made = RunEngine(HasJournalMagic(journalHeader), error);
    const bool withinBound = !folder_.SizeLimitReached(kView);
    folder_.LimitSize(kView, -1);
    if (!withinBound) {
        *error = "the engine would grow the copy of the database past " + std::to_string(bound) +
                 " bytes, the database's size with its log's and journal's";
    }
    return made && withinBound;
}

bool LiveView::RunEngine(bool hadJournal, std::string* error) {
    // The engine opens the copy as any client would: it replays the log, or rolls a hot journal
    // back; the checkpoint and the close then leave the view in the copy alone. In exclusive
    // locking mode the log's index lives in the connection's memory, so no -shm file is made.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return false;
    }
    sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    char* message = nullptr;
    const int read =
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &message);
    if (read != SQLITE_OK) {
        *error = message != nullptr ? message : "the engine cannot read the live view";
        sqlite3_free(message);
        sqlite3_close(db);
        return false;
    }
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // A journal rolled back is removed, or in exclusive locking mode its header zeroed.
    journalRolledBack_ =
        hadJournal && !HasJournalMagic(Start(folder_, kViewJournal, sizeof JournalHeader::kMagic));
    return true;
}
