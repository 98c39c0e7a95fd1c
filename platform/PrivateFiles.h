// Private files: the copies the recovery makes of evidence (the plaintext of an encrypted
// database, the live view of a database with its log or journal) live in files that no name on
// disk leads to, held open by this process alone, so that nothing of them is left behind however
// the process ends: not on an error, a signal, a closed pipe, a second Ctrl-C that ends it at
// once, nor on SIGKILL or a crash, where no code runs. Each is made in the temporary directory
// with O_TMPFILE (or, on a file system without it, unlinked the moment it is made, while still
// empty), and the system frees it when its last descriptor goes.
//
// Inside the process each is reached by a name in a private folder, "/dbsalvage-private-PID-N/
// NAME": a folder that exists on no file system (the root directory is not the library's to
// write), which File::OpenForReading and the SQLite engine's opens (see EngineFiles.h) resolve
// to the file. The engine derives the names of a database's log and journal from the database's
// own, so a copy, its "-wal" and its "-journal" sit in one folder as they would in a directory;
// a file the engine creates in the folder (the journal of a write) is private too, and the
// engine's unlink of it closes it.
//
// Memory was the other place for the copies (the engine's sqlite3_deserialize): it leaves
// nothing on disk either, but a database of gigabytes would then sit in memory, while the
// library keeps its peak memory at tens of MB whatever the size of the file. One kind of private
// file serves every size.
#pragma once

#include <cstdint>
#include <string>

#include "platform/File.h"

namespace platform {

// The directory temporary files go in: TMPDIR when it is set and not empty, otherwise /tmp.
std::string TemporaryDirectory();

class PrivateFolder {
public:
    PrivateFolder() = default;
    // Closes every file of the folder, those the engine made in it included: their space is
    // freed, and their names lead nowhere again.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Takes a fresh folder name. Nothing is made on disk.
    void Make();
    // The folder's name; empty until Make.
    const std::string& path() const { return path_; }
    // The name of the file `name` in the folder.
    std::string FileName(const std::string& name) const { return path_ + "/" + name; }

    // Makes the file `name` in the folder, empty, and answers it open for reading and writing;
    // not ok(), with the reason in its error(), when the temporary directory cannot take it.
    File Create(const std::string& name);
    // Whether the folder holds a file `name` (the engine removes the journals it is done with).
    bool Holds(const std::string& name) const;

    // Refuses every write and truncation by the engine that would take the file `name` past
    // `bytes` bytes; a negative `bytes` lifts the limit.
    void LimitSize(const std::string& name, std::int64_t bytes);
    // Whether the engine was refused a write for the limit on `name`.
    bool SizeLimitReached(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace platform
