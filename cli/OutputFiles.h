// Where the command may write. Evidence is only ever read: no output may be a database the run
// reads, nor a file SQLite would take as that database's rollback journal, write-ahead log or
// shared memory, and an existing file is replaced only when the user says so (--force).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace cli {

class OutputFiles {
public:
    explicit OutputFiles(bool force) : force_(force) {}

    // The database at `path` is evidence, and so are its "-journal", "-wal" and "-shm" files.
    void AddEvidence(const std::string& path);

    // Why `path` may not be written, or nothing when it may.
    std::optional<std::string> Refusal(const std::string& path) const;
    // Why a SQLite database may not be written at `path`: the path itself, and the journal and
    // log the engine keeps beside it, which must not exist (the engine would take an existing
    // one as its own and roll it into the output) and must not be evidence.
    std::optional<std::string> DatabaseRefusal(const std::string& path) const;
    // Why standard output may not carry the output (it is redirected into evidence), or nothing.
    std::optional<std::string> StandardOutputRefusal() const;

    // Creates `path` for writing: a new file, or with --force an existing regular file cut to
    // nothing. Null with the reason in `error` when it is refused or cannot be created.
    std::FILE* Create(const std::string& path, std::string* error) const;
    // Makes way for a new database at `path`: with --force an existing file there is removed.
    bool PrepareDatabase(const std::string& path, std::string* error) const;

private:
    using Identity = platform::FileIdentity;
    struct EvidenceFile {
        std::string canonical;  // the absolute path, symbolic links resolved where they exist
        std::string shown;      // as the user named it
        bool sideFile;          // a journal, log or shared-memory name, not the database
    };
    std::optional<std::string> EvidenceRefusal(const std::string& path) const;
    std::optional<std::string> IdentityRefusal(const Identity& id) const;

    bool force_;
    std::vector<EvidenceFile> evidence_;
    std::vector<std::pair<Identity, std::string>> identities_;
};

// `name` made safe as one file name: every byte outside [A-Za-z0-9._-] percent-encoded, a
// leading dot too, so that it names a file in the directory it is put in and nothing else.
std::string SafeFileName(const std::string& name);

}  // namespace cli
