// What the SQLite engine shows of a database together with its write-ahead log, or after rolling
// its hot journal back: obtained from the engine itself, on private copies. The database and its
// log or journal are copied into private files (platform/PrivateFiles.h: nothing of them stays on
// disk, however the process ends; the evidence is only read), the engine opens the copy, which
// replays the log or rolls the journal back, and the copy is then checkpointed, so that it alone
// holds the live view. The copies go with the object.
//
// The copy never grows past the evidence's size plus its log's or journal's: a rollback puts
// back pages the journal holds and a checkpoint writes pages the log holds, so a larger size can
// only come from a damaged or crafted field (a journal header giving the database 2^32 - 1 pages
// before its transaction would have the engine extend the copy to 16 TiB). The journal's header
// is checked before the engine sees it, and every write of the engine past the bound is refused;
// the view is then not made, and the reason says which field asked for what.
#pragma once

#include <string>

#include "platform/PrivateFiles.h"

class LiveView {
public:
    LiveView() = default;
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Makes the view of `database` with the log at `wal` and the journal at `journal` (either
    // empty for none). False, with the reason in `error`, when a copy or the engine fails or the
    // engine would grow the copy past the bound.
    bool Make(const std::string& database, const std::string& wal, const std::string& journal,
              std::string* error);

    // The private copy that holds the live view, in the form of a database without a log.
    const std::string& path() const { return path_; }
    // Whether the engine rolled the journal back into the view.
    bool journalRolledBack() const { return journalRolledBack_; }

private:
    bool Copy(const std::string& from, const std::string& name, std::int64_t* size,
              std::string* error);
    bool RunEngine(bool hadJournal, std::string* error);

    platform::PrivateFolder folder_;
    std::string path_;
    bool journalRolledBack_ = false;
};
