// Files, directories and their status, as the system offers them: POSIX calls on Linux
// (FilePosix.cpp), the wide-character Windows calls on Windows (FileWindows.cpp).
//
// Paths are the library's path bytes: what the kernel takes on Linux, UTF-8 on Windows (turned
// into UTF-16, absolute and with the \\?\ prefix, so that every name the file system holds and
// paths longer than 260 characters are reached). A failed call leaves the reason in errno, so
// that std::strerror(errno) names it on both systems.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// An open file: a descriptor on Linux, a HANDLE on Windows; kNoFile when there is none.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// Opens an existing regular file to read it and nothing else: never created, never written,
// never locked against other readers or writers, and on Linux without moving its access time
// where the system allows. A directory, a FIFO or a device is refused, without waiting.
FileHandle OpenForReading(const std::string& path);
// Creates a new file that only its owner may read, refusing one that exists (or a link there).
FileHandle CreatePrivateFile(const std::string& path);
// A new file in `directory` for reading and writing that no name leads to, or that goes away
// when it is closed (where the system cannot make it nameless).
FileHandle OpenTemporaryFile(const std::string& directory);
void CloseFile(FileHandle file);

// Up to `size` bytes at `offset`: the number read, 0 at the end, -1 on failure. Safe to call
// from several threads on one file.
std::int64_t ReadAt(FileHandle file, std::int64_t offset, void* into, std::size_t size);
// Exactly `size` bytes at `offset`, or false.
bool ReadFully(FileHandle file, std::int64_t offset, void* into, std::size_t size);
bool WriteFully(FileHandle file, std::int64_t offset, const void* from, std::size_t size);
// The size in bytes, -1 when it cannot be had.
std::int64_t SizeOf(FileHandle file);

// 64-bit positions in a stdio stream, whatever the width of long: seeks to `offset` from
// `origin` (SEEK_SET, SEEK_END), and the position (-1 on failure).
bool SeekStream(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t StreamPosition(std::FILE* stream);

// Creates `path` for the command's output in binary mode (no line-end translation): a new file,
// or with `replace` an existing regular file cut to nothing, never following a link there.
std::FILE* CreateOutputFile(const std::string& path, bool replace);

enum class FileKind { Regular, Directory, Link, Other };

// Which file a path names, for telling whether two paths name the same one.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && index == other.index;
    }
};

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::int64_t size = 0;
    // Times since 1970 (UTC): of the last change of the content, of the last change of the
    // file's metadata (ctime on Linux, the change time on Windows) and of the last access.
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    std::int64_t accessedSeconds = 0;
    std::int64_t accessedNanoseconds = 0;
    FileIdentity identity;
};

// The status of what `path` names; with `followLinks` false, a symbolic link (or a Windows
// reparse point) is described as itself. Nothing, with errno set, when it cannot be had (ENOENT:
// nothing is there).
std::optional<FileStatus> StatusOf(const std::string& path, bool followLinks = true);
// The status of the file standard output writes to, when it is a regular file.
std::optional<FileStatus> StandardOutputStatus();

bool MakeDirectory(const std::string& path);
// The longest name, in bytes, one file in `directory` may have; nothing when the system does not
// say.
std::optional<std::size_t> LongestFileName(const std::string& directory);
bool RemoveFile(const std::string& path);
// The names in `directory`, "." and ".." left out, in no particular order; nothing on failure.
std::optional<std::vector<std::string>> ListDirectory(const std::string& directory);
// A new directory under the user's temporary folder, `prefix` followed by random characters,
// that only the user can reach; nothing on failure.
std::optional<std::string> MakePrivateDirectory(const std::string& prefix);
// The user's temporary folder: TMPDIR (or /tmp) on Linux, GetTempPathW's on Windows.
std::string TemporaryFolder();
// Removes a directory and everything in it; quietly does what it can.
void RemoveTree(const std::string& path);
// The absolute path, links resolved where they exist, in the library's path bytes.
std::string CanonicalPath(const std::string& path);

}  // namespace platform
