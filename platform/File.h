// Files as the library reads them: the one way evidence is opened, and reads and writes at
// offsets. Opening refuses, without blocking, whatever is not a regular file (a FIFO would hold
// the open forever, a device gives bytes no file holds), and asks the system not to move the
// file's access time where it allows that (to the file's owner, or with the right to act as
// one). A name of a private file (see PrivateFiles.h) opens that file.
//
// The interface names no type of one system: FilePosix.cpp stands behind it on Linux and
// FileWindows.cpp on Windows, where paths are UTF-8 made into absolute UTF-16 paths with the
// \\?\ prefix (so long paths and every name NTFS holds are reached) and every open lets others
// read, write and delete the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens the file at `path` (bytes as the file system names it) for reading only. On failure
    // the object is not ok() and error() says why in plain words: the system's reason, or what
    // the path names instead of a regular file ("is a directory", "is a FIFO (named pipe), not a
    // regular file", "is a device, not a regular file").
    static File OpenForReading(const std::string& path);

    bool ok() const { return handle_ >= 0; }
    const std::string& error() const { return error_; }
    // Whether reading it leaves its access time as it was: false when the system refused that
    // (not the file's owner) and the file was opened all the same.
    bool accessTimeKept() const { return accessTimeKept_; }

    // The size in bytes now; -1 when it cannot be had.
    std::int64_t Size() const;
    // Reads exactly `size` bytes at `offset`; false when they are not all there or a read fails.
    bool ReadAt(std::int64_t offset, void* into, std::size_t size) const;
    // Reads up to `size` bytes at `offset`: the number read (fewer at the end of the file), or -1
    // when a read fails.
    std::int64_t ReadUpTo(std::int64_t offset, void* into, std::size_t size) const;
    // Writes exactly `size` bytes at `offset` (files made private, which are open for writing).
    bool WriteAt(std::int64_t offset, const void* from, std::size_t size) const;

    // The file as a C stream for binary reading, which then owns it; this object is left closed.
    // Null (and the file closed) when no stream can be made.
    std::FILE* IntoStream();

private:
    friend class PrivateFolder;
    File(std::intptr_t handle, bool shared) : handle_(handle), shared_(shared) {}
    void Close();

    std::intptr_t handle_ = -1;
    // A handle shared with the file's other readers (a private file): a stream made of it keeps
    // its own position.
    bool shared_ = false;
    bool accessTimeKept_ = false;
    std::string error_;
};

// Copies the first `size` bytes of `from` to `to`, a chunk at a time; false when a read or a
// write fails.
bool CopyBytes(const File& from, const File& to, std::int64_t size);

// The library's other files, named by path bytes as above: the record spill's temporary files
// (bare handles, which its threads share), the command's outputs, statuses and listings. A
// failed call leaves the reason in errno, so that std::strerror(errno) names it on both systems.
//
// An open file: a descriptor on Linux, a HANDLE on Windows; kNoFile when there is none.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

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
// Writes out what the stream holds back and cuts its file to nothing, the position at its start.
bool EmptyStream(std::FILE* stream);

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
// Removes a directory and everything in it; quietly does what it can.
void RemoveTree(const std::string& path);
// The absolute path, links resolved where they exist, in the library's path bytes.
std::string CanonicalPath(const std::string& path);

}  // namespace platform
