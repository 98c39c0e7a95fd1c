// What the POSIX files of platform/ share below their interfaces: opening a regular file for
// reading without blocking and without moving its access time, and the table of private files
// by name (see PrivateFiles.h), which the engine's replaced system calls consult.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform::posix {

// Opens the regular file at `path` with `flags` (a read-only open) and answers a descriptor of
// 3 or more. Nothing that is not a regular file is opened, and none blocks: the path is looked
// at first, the open is made with O_NONBLOCK, and the descriptor is looked at again (the path
// may have changed between) before O_NONBLOCK is cleared. O_NOATIME is asked for; where the
// system refuses it (EPERM: not the owner), the file is opened without it and `accessTimeKept`
// is set false. -1 with errno set, and the reason in words in `error`, on failure.
int OpenRegularForReading(const char* path, int flags, bool* accessTimeKept, std::string* error);

// A new file in the temporary directory that no name leads to, open for reading and writing
// (O_TMPFILE, or a file unlinked the moment it is made); -1 with errno set when none can be made.
int OpenUnnamedFile();

// Whether `path` is a private folder of this process or lies in one.
bool InPrivateFolder(const char* path);
// A new descriptor (3 or more, closed on exec) of the private file `name`; -1 with errno ENOENT
// when no private file has that name.
int DuplicatePrivate(const char* name);
// Makes the private file `name` in its folder, empty, and answers a descriptor of it as
// DuplicatePrivate does; -1 with errno set when `name` is in no private folder or the file
// cannot be made.
int CreatePrivate(const char* name);
// The status of the private file `name`; false (errno ENOENT) when there is none.
bool StatPrivate(const char* name, struct stat* status);
// Closes and forgets the private file `name`; false (errno ENOENT) when there is none.
bool RemovePrivate(const char* name);
// Whether a write or a truncation that makes descriptor `fd` end at `end` bytes keeps it within
// the size limit of the private file it is (true for every other file); a refusal is noted as
// the limit reached.
bool WithinPrivateLimit(int fd, std::int64_t end);

}  // namespace platform::posix
