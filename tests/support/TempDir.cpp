/*
 * Gives tests a private directory to work in and the means to look closely at what happens to
 * files there. A directory object and an environment scope each undo in their destructor what
 * their constructor did. File contents move as whole strings of bytes, and times are read through
 * one function, which also supplies the result after they are set back. Outside Windows, the open
 * files of a process are found by listing its descriptors and keeping those whose name is gone.
 * Most failures are thrown, while reading a file or listing a directory answers empty.
 */
#include "tests/support/TempDir.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/File.h"
#include "platform/WidePath.h"

TempDir::TempDir() {
    // When this fails the constructor throws, so the destructor does not run and RemoveTree is
    // never given an empty path.
    const std::optional<std::string> made = platform::MakePrivateDirectory("dbsalvage-test-");
    if (!made)
        throw std::runtime_error(std::string("no temporary directory: ") + std::strerror(errno));
    path_ = *made;
}

TempDir::~TempDir() { platform::RemoveTree(path_); }

std::string ReadFileBytes(const std::string& path) {
    std::FILE* in = platform::wfopen(platform::PathBytesToWide(path), "rb");
    if (in == nullptr) return "";
    std::string bytes;
    char buffer[1 << 16];
    // Only the bytes got are appended: 150000 bytes arrive as 65536, 65536 and 18928, then a count
    // of 0 ends the loop.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        bytes.append(buffer, got);
    }
    std::fclose(in);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::FILE* out = platform::CreateOutputFile(path, true);
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first in the condition so that the stream is closed even after a short write.
    // It also flushes the buffer, so a full disk may show only here.
    if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return platform::StatusOf(path, false).has_value(); }

namespace {

#if defined(_WIN32)
constexpr const char* kTemporaryVariables[] = {"TMP", "TEMP"};
void SetVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
// On Windows an empty value removes the variable.
void UnsetVariable(const char* name) { _putenv_s(name, ""); }
#else
constexpr const char* kTemporaryVariables[] = {"TMPDIR"};
void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void UnsetVariable(const char* name) { unsetenv(name); }
#endif

}  // namespace

namespace {

bool Same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileTimes::operator==(const FileTimes& other) const {
    // On POSIX systems the change time also moves when the other two are set, so an access time
    // moved and put back still compares unequal.
    return Same(accessed, other.accessed) && Same(modified, other.modified) &&
           Same(changed, other.changed);
}

FileTimes TimesOf(const std::string& path) {
    const std::optional<platform::FileStatus> status = platform::StatusOf(path);
    if (!status) throw std::runtime_error("cannot stat " + path);
    auto at = [](std::int64_t seconds, std::int64_t nanoseconds) {
        timespec time{};
        // The casts take the member types from timespec itself, since they differ between
        // platforms.
        time.tv_sec = static_cast<decltype(time.tv_sec)>(seconds);
        time.tv_nsec = static_cast<decltype(time.tv_nsec)>(nanoseconds);
        return time;
    };
    return {at(status->accessedSeconds, status->accessedNanoseconds),
            at(status->modifiedSeconds, status->modifiedNanoseconds),
            at(status->changedSeconds, status->changedNanoseconds)};
}

FileTimes SetTimesLongAgo(const std::string& path) {
#if defined(_WIN32)
    // 2001-09-09, as below, in 100 ns units since 1601; a handle that may write the attributes.
    const std::wstring wide = platform::PathBytesToWide(path);
    HANDLE file = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const std::uint64_t ticks = (1000000000ull + 11644473600ull) * 10000000ull;
    // FILETIME holds the 64-bit count as two halves, the low 32 bits first.
    FILETIME longAgo{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The null pointer leaves the creation time as it is.
    const bool set = file != INVALID_HANDLE_VALUE && SetFileTime(file, nullptr, &longAgo, &longAgo);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!set) throw std::runtime_error("cannot set the times of " + path);
#else
    const timespec longAgo[] = {{1000000000, 0}, {1000000000, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), longAgo, 0) != 0) {
        throw std::runtime_error("cannot set the times of " + path);
    }
#endif
    // Read back rather than assumed: the file system may round the times, and setting them moves
    // the change time.
    return TimesOf(path);
}

std::string Describe(const FileTimes& times) {
    auto one = [](const timespec& t) {
        return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
    };
    return "accessed " + one(times.accessed) + ", modified " + one(times.modified) + ", changed " +
           one(times.changed);
}

TemporaryDirectoryScope::TemporaryDirectoryScope(const std::string& directory) {
    for (const char* name : kTemporaryVariables) {
        const char* value = std::getenv(name);
        // The value is copied before SetVariable runs, which may invalidate the pointer from
        // getenv. Whether it was set is kept apart, so that an unset variable is not restored as
        // an empty one.
        saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        SetVariable(name, directory);
    }
}

TemporaryDirectoryScope::~TemporaryDirectoryScope() {
    for (const Saved& saved : saved_) {
        if (saved.set) {
            SetVariable(saved.name, saved.value);
        } else {
            UnsetVariable(saved.name);
        }
    }
}

#if !defined(_WIN32)
std::vector<UnnamedFile> UnnamedFilesIn(pid_t pid, const std::string& directory) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // The slash keeps a sibling out: "/tmp/a/" does not match "/tmp/ab/x".
    const std::string inside = directory + "/";
    const std::string gone = " (deleted)";
    std::vector<UnnamedFile> files;
    for (const std::string& fd : EntriesOf(fds)) {
        UnnamedFile file;
        file.path = fds + "/" + fd;
        char target[4096];
        const ssize_t length = ::readlink(file.path.c_str(), target, sizeof target);
        // A descriptor may have been closed since the listing; it is skipped, as are those stat
        // fails on below.
        if (length <= 0) continue;
        const std::string link(target, static_cast<std::size_t>(length));
        if (link.compare(0, inside.size(), inside) != 0 || link.size() < gone.size() ||
            link.compare(link.size() - gone.size(), gone.size(), gone) != 0) {
            continue;
        }
        struct stat status {};
        // stat follows the /proc link to the open file itself, so it works although no name is
        // left.
        if (::stat(file.path.c_str(), &status) != 0) continue;
        file.size = static_cast<std::int64_t>(status.st_size);
        file.mode = status.st_mode & 07777;
        files.push_back(file);
    }
    return files;
}
#endif

std::vector<std::string> EntriesOf(const std::string& directory) {
    // A directory that cannot be listed gives the same empty result as an empty one.
    std::vector<std::string> names =
        platform::ListDirectory(directory).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
}
