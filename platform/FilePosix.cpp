// Files, directories and their status through POSIX calls (Linux).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/File.h"

namespace platform {
namespace {

int Descriptor(FileHandle file) { return static_cast<int>(file); }

FileStatus StatusFrom(const struct stat& status) {
    FileStatus out;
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
    out.identity = {static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino)};
    return out;
}

}  // namespace

FileHandle OpenForReading(const std::string& path) {
    // O_NONBLOCK: opening a FIFO or a device must not wait; it is cleared once the file is open.
    const int opening = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
#ifdef O_NOATIME
    // Not moving the access time is allowed to the owner (and to CAP_FOWNER); others get EPERM.
    fd = ::open(path.c_str(), opening | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), opening);
#else
    fd = ::open(path.c_str(), opening);
#endif
    if (fd < 0) return kNoFile;
    // A directory, a FIFO or a device is no file to read as a database (Windows refuses them
    // the same way).
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return kNoFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

FileHandle CreatePrivateFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    return fd < 0 ? kNoFile : fd;
}

FileHandle OpenTemporaryFile(const std::string& directory) {
#ifdef O_TMPFILE
    const int unnamed =
        ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (unnamed >= 0) return unnamed;
#endif
    std::string name = directory + "/dbsalvage-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return kNoFile;
    ::unlink(name.c_str());
    return fd;
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) ::close(Descriptor(file));
}

std::int64_t ReadAt(FileHandle file, std::int64_t offset, void* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::pread(Descriptor(file), into, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(got);
    }
}

bool WriteFully(FileHandle file, std::int64_t offset, const void* from, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(Descriptor(file), static_cast<const char*>(from) + done, size - done,
                     static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::int64_t SizeOf(FileHandle file) {
    struct stat status {};
    if (::fstat(Descriptor(file), &status) != 0) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

bool SeekStream(std::FILE* stream, std::int64_t offset, int origin) {
    return ::fseeko(stream, static_cast<off_t>(offset), origin) == 0;
}

std::int64_t StreamPosition(std::FILE* stream) {
    return static_cast<std::int64_t>(::ftello(stream));
}

std::FILE* CreateOutputFile(const std::string& path, bool replace) {
    // A new file is made exclusively, so nothing (a link planted meanwhile, say) is followed.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC | O_NOFOLLOW : O_EXCL);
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
    const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (result != 0) return std::nullopt;
    return StatusFrom(status);
}

std::optional<FileStatus> StandardOutputStatus() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return StatusFrom(status);
}

bool MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

std::optional<std::size_t> LongestFileName(const std::string& directory) {
    const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest <= 0) return std::nullopt;
    return static_cast<std::size_t>(longest);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

std::optional<std::string> MakePrivateDirectory(const std::string& prefix) {
    std::string pattern = TemporaryFolder() + "/" + prefix + "XXXXXX";
    // mkdtemp makes the directory with mode 0700, so no other user can reach what it holds.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string CanonicalPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error) return std::filesystem::absolute(path, error).lexically_normal().string();
    return canonical.string();
}

}  // namespace platform
