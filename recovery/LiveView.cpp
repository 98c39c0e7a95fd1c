#include "recovery/LiveView.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/File.h"

namespace {

bool Exists(const std::string& path) { return platform::StatusOf(path).has_value(); }

// Copies `from` to the new file `to`, reading `from` only.
bool CopyInto(const std::string& from, const std::string& to, std::string* error) {
    const platform::FileHandle in = platform::OpenForReading(from);
    if (in == platform::kNoFile) {
        *error = from + ": " + std::strerror(errno);
        return false;
    }
    const platform::FileHandle out = platform::CreatePrivateFile(to);
    if (out == platform::kNoFile) {
        *error = to + ": " + std::strerror(errno);
        platform::CloseFile(in);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 20);
    std::int64_t at = 0;
    bool copied = true;
    for (;;) {
        const std::int64_t got = platform::ReadAt(in, at, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0 ||
            !platform::WriteFully(out, at, buffer.data(), static_cast<std::size_t>(got))) {
            *error = (got < 0 ? from : to) + ": " + std::strerror(errno);
            copied = false;
            break;
        }
        at += got;
    }
    platform::CloseFile(out);
    platform::CloseFile(in);
    return copied;
}

}  // namespace

bool LiveView::Make(const std::string& database, const std::string& wal, const std::string& journal,
                    std::string* error) {
    if (!directory_.Make("dbsalvage-view-", error)) return false;
    path_ = directory_.path() + "/view.db";
    if (!CopyInto(database, path_, error)) return false;
    if (!wal.empty() && !CopyInto(wal, path_ + "-wal", error)) return false;
    if (!journal.empty() && !CopyInto(journal, path_ + "-journal", error)) return false;

    // The engine opens the copy as any client would: it replays the log, or rolls a hot journal
    // back; the checkpoint and the close then leave the view in the copy alone.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return false;
    }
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
    journalRolledBack_ = !journal.empty() && !Exists(path_ + "-journal");
    sqlite3_close(db);
    return true;
}
