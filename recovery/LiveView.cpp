#include "recovery/LiveView.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

bool Exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

// Copies `from` to the new file `to`, reading `from` only.
bool CopyInto(const std::string& from, const std::string& to, std::string* error) {
    std::error_code code;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, code);
    if (code) *error = from + ": " + code.message();
    return !code;
}

}  // namespace

LiveView::~LiveView() {
    if (directory_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

bool LiveView::Make(const std::string& database, const std::string& wal, const std::string& journal,
                    std::string* error) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dbsalvage-view-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        *error = std::string("cannot make a private directory: ") + std::strerror(errno);
        return false;
    }
    directory_ = buffer.data();
    path_ = directory_ + "/view.db";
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
