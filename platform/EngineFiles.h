// The SQLite engine's own opens of files, routed through this layer: its unix VFS lets the
// system calls it makes be replaced (xSetSystemCall), and the library replaces those that name
// files (open, stat, lstat, access, unlink) and those that make a file larger (ftruncate,
// pwrite64).
//   - A name of a private file (see PrivateFiles.h) reaches that file; a file the engine
//     creates in a private folder is private, and its unlink closes it.
//   - An open for reading inside an EvidenceOpening is an open of evidence: it refuses what is
//     not a regular file without blocking, and keeps the access time where the system allows.
//   - A write or truncation past a private file's size limit fails (EFBIG).
// Every other call goes to the engine's own function unchanged: the process may use SQLite for
// other work (a host program, a Python interpreter).
#pragma once

namespace platform {

// Replaces the system calls, once in the process; later calls do nothing. Call it before the
// engine opens a private file or evidence. False when the engine has no unix VFS whose calls can
// be replaced: private files are then out of the engine's reach.
bool RouteEngineFiles();

// While an object of this class lives, the opens for reading that the engine makes on this
// thread are opens of evidence.
class EvidenceOpening {
public:
    EvidenceOpening();
    ~EvidenceOpening();
    EvidenceOpening(const EvidenceOpening&) = delete;
    EvidenceOpening& operator=(const EvidenceOpening&) = delete;
};

}  // namespace platform
