// Files as the library reads them: the one way evidence is opened, and reads and writes at
// offsets. Opening refuses, without blocking, whatever is not a regular file (a FIFO would hold
// the open forever, a device gives bytes no file holds), and asks the system not to move the
// file's access time where it allows that (to the file's owner, or with the right to act as
// one). A name of a private file (see PrivateFiles.h) opens that file.
//
// The interface names no type of one system: the POSIX file stands behind it now, and a Windows
// one (wide paths, share modes that let others read and write) can stand beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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

}  // namespace platform
