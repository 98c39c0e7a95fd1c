// What the SQLite engine shows of a database together with its write-ahead log, or after rolling
// its hot journal back: obtained from the engine itself, on private copies. The database and its
// log or journal are copied into a fresh temporary directory (the evidence is only read), the
// engine opens the copy, which replays the log or rolls the journal back, and the copy is then
// checkpointed, so that it alone holds the live view. The directory goes with the object.
#pragma once

#include <string>

#include "recovery/PrivateDirectory.h"

class LiveView {
public:
    LiveView() = default;
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Makes the view of `database` with the log at `wal` and the journal at `journal` (either
    // empty for none). False, with the reason in `error`, when a copy or the engine fails.
    bool Make(const std::string& database, const std::string& wal, const std::string& journal,
              std::string* error);

    // The private copy that holds the live view, in the form of a database without a log.
    const std::string& path() const { return path_; }
    // Whether the engine rolled the journal back into the view.
    bool journalRolledBack() const { return journalRolledBack_; }

private:
    PrivateDirectory directory_;
    std::string path_;
    bool journalRolledBack_ = false;
};
