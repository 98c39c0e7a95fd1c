// The POSIX file behind File.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "platform/File.h"
#include "platform/PosixFiles.h"
#include "platform/PrivateFiles.h"

namespace platform {

namespace posix {

namespace {

// What a path names when it is not a regular file, in words.
std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO (named pipe), not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// Sets errno last, as the string's assignment may change it, and answers -1 so that callers can
// return the result directly. `error` may be null when only errno is wanted.
int Refuse(std::string* error, int code, std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    errno = code;
    return -1;
}

}  // namespace

int OpenRegularForReading(const char* path, int flags, bool* accessTimeKept, std::string* error) {
    *accessTimeKept = false;
    struct stat status {};
    // Looking before opening keeps the open itself from acting on a device or FIFO. stat follows
    // links, so a link to a regular file is accepted.
    if (::stat(path, &status) != 0) return Refuse(error, errno, std::strerror(errno));
    if (!S_ISREG(status.st_mode)) {
        return Refuse(error, S_ISDIR(status.st_mode) ? EISDIR : EINVAL, NotRegular(status.st_mode));
    }
    // Should the path become a FIFO after the look above, O_NONBLOCK lets its open return at once
    // instead of waiting for a writer. O_NOCTTY keeps a terminal from becoming the process's
    // controlling terminal.
    const int nonBlocking = flags | O_NONBLOCK | O_NOCTTY;
    bool kept = false;
    int fd = -1;
#ifdef O_NOATIME
    // The system answers EPERM to O_NOATIME when the caller neither owns the file nor has the
    // right to act as its owner. The file is then opened without the flag, and `kept` stays false
    // to report it.
    fd = ::open(path, nonBlocking | O_NOATIME);
    kept = fd >= 0;
    if (fd < 0 && errno == EPERM) fd = ::open(path, nonBlocking);
#else
    fd = ::open(path, nonBlocking);
#endif
    if (fd < 0) return Refuse(error, errno, std::strerror(errno));
    // The path may name something else now than when it was looked at.
    if (::fstat(fd, &status) != 0) {
        // The reason is saved first because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return Refuse(error, code, std::strerror(code));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return Refuse(error, EINVAL, NotRegular(status.st_mode));
    }
    // Non-blocking mode was needed for the open only, so it is taken off again unless the caller
    // asked for it.
    if ((flags & O_NONBLOCK) == 0) {
        const int now = ::fcntl(fd, F_GETFL);
        if (now == -1 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) == -1) {
            const int code = errno;
            ::close(fd);
            return Refuse(error, code, std::strerror(code));
        }
    }
    // Descriptors 0 to 2 are left to the standard streams.
    if (fd <= STDERR_FILENO) {
        // A process started with standard input closed would get descriptor 0 here, and whatever
        // uses standard input would then read this file. F_DUPFD picks the lowest free number from
        // 3 up. A duplicate doesn't inherit close-on-exec, so that is asked for again when the
        // flags had it.
        const int moved = ::fcntl(fd, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
        const int code = errno;
        ::close(fd);
        if (moved < 0) return Refuse(error, code, std::strerror(code));
        fd = moved;
    }
    *accessTimeKept = kept;
    return fd;
}

}  // namespace posix

namespace {

// A private file's descriptor is shared by its readers, so a stream of it reads at a position
// of its own, with pread.
struct SharedStream {
    // Owned by the stream: SharedClose closes it together with freeing this struct.
    int fd;
    off64_t position;
};

ssize_t SharedRead(void* cookie, char* buffer, std::size_t size) {
    auto* stream = static_cast<SharedStream*>(cookie);
    ssize_t got = -1;
    do {
        got = ::pread(stream->fd, buffer, size, static_cast<off_t>(stream->position));
    } while (got < 0 && errno == EINTR);
    // At the end of the file (0) or on failure (-1) the position stays, so a later read tries the
    // same place again.
    if (got > 0) stream->position += got;
    return got;
}

// The seek function fopencookie expects: `offset` comes in as the distance from `whence` and goes
// out as the new position from the start. A refused seek leaves the position unchanged.
int SharedSeek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<SharedStream*>(cookie);
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = stream->position;
    } else if (whence == SEEK_END) {
        struct stat status {};
        if (::fstat(stream->fd, &status) != 0) return -1;
        base = status.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    // The first test comes before any sum is formed, as signed overflow is undefined; `base` is
    // not negative, so a negative offset can't overflow. From position 100, a SEEK_CUR of -150
    // would give -50 and is refused, while a place past the end is accepted and reads there give 0
    // bytes.
    if ((*offset > 0 && base > INT64_MAX - *offset) || base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    stream->position = base + *offset;
    *offset = stream->position;
    return 0;
}

int SharedClose(void* cookie) {
    auto* stream = static_cast<SharedStream*>(cookie);
    const int rc = ::close(stream->fd);
    delete stream;
    return rc;
}

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

void File::Close() {
    if (handle_ >= 0) ::close(Descriptor(handle_));
    // Makes a second Close() do nothing, which matters because the destructor calls it too.
    handle_ = -1;
}

File File::OpenForReading(const std::string& path) {
    File file;
    if (posix::InPrivateFolder(path.c_str())) {
        // The duplicate belongs to the File made below, which closes it without closing the
        // descriptor it was taken from.
        const int fd = posix::DuplicatePrivate(path.c_str());
        if (fd < 0) {
            file.error_ = std::strerror(errno);
            return file;
        }
        // `shared_` set to true makes IntoStream build a stream that reads with pread, since
        // duplicates of a descriptor have one file position in common.
        file = File(fd, true);
        file.accessTimeKept_ = true;  // a file of the process's own
        return file;
    }
    bool kept = false;
    const int fd =
        posix::OpenRegularForReading(path.c_str(), O_RDONLY | O_CLOEXEC, &kept, &file.error_);
    // On failure the handle is still -1, so ok() is false, and the call has already put the reason
    // in error_.
    if (fd < 0) return file;
    file.handle_ = fd;
    file.accessTimeKept_ = kept;
    return file;
}

std::int64_t File::Size() const {
    struct stat status {};
    if (handle_ < 0 || ::fstat(Descriptor(handle_), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

// Repeats pread until `size` bytes are there or the file ends. With 100 bytes in the file, 20
// asked at offset 90 give 10, then 0, and the answer is 10. A failure answers -1 even when earlier
// rounds read something.
std::int64_t File::ReadUpTo(std::int64_t offset, void* into, std::size_t size) const {
    if (handle_ < 0 || offset < 0) return -1;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(Descriptor(handle_), static_cast<char*>(into) + done, size - done,
                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool File::WriteAt(std::int64_t offset, const void* from, std::size_t size) const {
    if (handle_ < 0 || offset < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(Descriptor(handle_), static_cast<const char*>(from) + done, size - done,
                     static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since going on without progress could loop forever.
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::FILE* File::IntoStream() {
    if (handle_ < 0) return nullptr;
    const int fd = Descriptor(handle_);
    // From here the object no longer owns the descriptor: the stream closes it, or the close below
    // does when no stream was made.
    handle_ = -1;
    std::FILE* stream = nullptr;
    if (shared_) {
        // The nothrow form turns lack of memory into a null stream, so the descriptor is still
        // closed below; an exception would leak it.
        auto* cookie = new (std::nothrow) SharedStream{fd, 0};
        if (cookie != nullptr) {
            const cookie_io_functions_t functions{SharedRead, nullptr, SharedSeek, SharedClose};
            stream = ::fopencookie(cookie, "rb", functions);
            // A failed fopencookie never calls SharedClose, so the cookie is freed here and the
            // descriptor after it.
            if (stream == nullptr) delete cookie;
        }
    } else {
        stream = ::fdopen(fd, "rb");
    }
    if (stream == nullptr) ::close(fd);
    return stream;
}

// --- the library's other files ---------------------------------------------------------------
namespace {

int HandleDescriptor(FileHandle file) { return static_cast<int>(file); }

FileStatus StatusFrom(const struct stat& status) {
    FileStatus out;
    // Link can come only from a status taken with lstat, as stat and fstat never describe a link
    // itself.
    out.kind = S_ISREG(status.st_mode)   ? FileKind::Regular
               : S_ISDIR(status.st_mode) ? FileKind::Directory
               : S_ISLNK(status.st_mode) ? FileKind::Link
                                         : FileKind::Other;
    out.size = static_cast<std::int64_t>(status.st_size);
    out.modifiedSeconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    out.modifiedNanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
    out.changedSeconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
    out.changedNanoseconds = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
    out.accessedSeconds = static_cast<std::int64_t>(status.st_atim.tv_sec);
    out.accessedNanoseconds = static_cast<std::int64_t>(status.st_atim.tv_nsec);
    // Inode numbers are unique only within one file system, so the device is part of the identity.
    out.identity = {static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
    return out;
}

}  // namespace

FileHandle OpenTemporaryFile(const std::string& directory) {
#ifdef O_TMPFILE
    // Not every file system supports O_TMPFILE; when this open fails for whatever reason, the
    // named way below is tried.
    const int unnamed =
        ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (unnamed >= 0) return unnamed;
#endif
    std::string name = directory + "/dbsalvage-XXXXXX";
    // mkostemp writes the random characters over the six X in `name`, which is then the path to
    // unlink. The file lives on without a name until its descriptor is closed.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return kNoFile;
    ::unlink(name.c_str());
    return fd;
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) ::close(HandleDescriptor(file));
}

// Makes one successful pread at most, so the count may be short before the end of the file;
// ReadFully repeats it for an exact size.
std::int64_t ReadAt(FileHandle file, std::int64_t offset, void* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::pread(HandleDescriptor(file), into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(got);
    }
}

bool WriteFully(FileHandle file, std::int64_t offset, const void* from, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(HandleDescriptor(file), static_cast<const char*>(from) + done, size - done,
                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::int64_t SizeOf(FileHandle file) {
    struct stat status {};
    if (::fstat(HandleDescriptor(file), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

bool SeekStream(std::FILE* stream, std::int64_t offset, int origin) {
    return ::fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t StreamPosition(std::FILE* stream) {
    return static_cast<std::int64_t>(::ftello(stream));
}

bool EmptyStream(std::FILE* stream) {
    // The order matters: bytes still in the buffer would otherwise be written after the cut.
    // ftruncate doesn't move the position, so without the seek a stream at 500 would next write
    // there, leaving 500 zero bytes in front.
    return std::fflush(stream) == 0 && ::ftruncate(::fileno(stream), 0) == 0 &&
           SeekStream(stream, 0, SEEK_SET);
}

std::FILE* CreateOutputFile(const std::string& path, bool replace) {
    // A new file is made exclusively, so nothing (a link planted meanwhile, say) is followed.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC | O_NOFOLLOW : O_EXCL);
    // Without `replace` an existing name fails with EEXIST; with it, a link as the last part of
    // the path fails with ELOOP. The process's umask narrows the mode 0666.
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

std::optional<FileStatus> StatusOf(const std::string& path, bool followLinks) {
    struct stat status {};
    // For a link whose target is gone, stat fails with ENOENT while lstat still describes the
    // link.
    const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (result != 0) return std::nullopt;
    return StatusFrom(status);
}

std::optional<FileStatus> StandardOutputStatus() {
    struct stat status {};
    // A terminal or pipe on standard output gives nothing, just as a failed call does.
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return StatusFrom(status);
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

std::optional<std::size_t> LongestFileName(const std::string& directory) {
    const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    // pathconf answers -1 both for an error and for a system that sets no limit.
    if (longest <= 0) return std::nullopt;
    return static_cast<std::size_t>(longest);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied at once, because the next readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::optional<std::string> MakePrivateDirectory(const std::string& prefix) {
    // mkdtemp needs the six X at the end and replaces them in place, so `pattern` becomes the path
    // of the new directory.
    std::string pattern = TemporaryDirectory() + "/" + prefix + "XXXXXX";
    // mkdtemp makes the directory with mode 0700, so no other user can reach what it holds.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    // remove_all deletes a symbolic link itself, not what it leads to. The error_code form reports
    // file system errors there instead of throwing.
    std::filesystem::remove_all(path, ignored);
}

std::string CanonicalPath(const std::string& path) {
    std::error_code error;
    // Resolves links in the leading part that exists and tidies the rest as text, so the path of a
    // file not yet made works too. With /a/link leading to /b and no "new" there, /a/link/new/../x
    // becomes /b/x.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    // When links can't be resolved, the path is still made absolute and freed of "." and ".." by
    // its text alone.
    if (error) return std::filesystem::absolute(path, error).lexically_normal().string();
    return canonical.string();
}

}  // namespace platform
