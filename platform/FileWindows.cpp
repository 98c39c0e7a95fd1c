// Files, directories and their status through the wide-character Windows calls.
//
// Every open of a file the library reads shares reading, writing and deletion with everyone
// (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), so that a running application or
// another examiner's tool is never locked out. Access times: Windows can be told not to move a
// file's access time only through a handle opened for writing its attributes, which evidence
// never is; they are left to the volume's own setting (off by default since Windows Vista).
// clang-format off
#include <windows.h>
// clang-format on
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/File.h"
#include "platform/PrivateFiles.h"
#include "platform/WidePath.h"
#include "platform/WindowsPath.h"

namespace platform {
namespace {

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle Handle(HANDLE file) { return reinterpret_cast<FileHandle>(file); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Seconds and nanoseconds since 1970 of a time in 100 ns units since 1601.
void UnixTimeOf(std::int64_t windowsTicks, std::int64_t* seconds, std::int64_t* nanoseconds) {
    const std::int64_t ticks = windowsTicks - 116444736000000000LL;
    std::int64_t whole = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        whole -= 1;
    }
    *seconds = whole;
    *nanoseconds = rest * 100;
}

std::optional<FileStatus> StatusOfHandle(HANDLE file, bool asLink) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        SetErrnoFromLastError();
        return std::nullopt;
    }
    FileStatus status;
    const DWORD attributes = information.dwFileAttributes;
    if (asLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status.kind = FileKind::Link;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        status.kind = FileKind::Directory;
    } else {
        status.kind = GetFileType(file) == FILE_TYPE_DISK ? FileKind::Regular : FileKind::Other;
    }
    status.size = static_cast<std::int64_t>(std::uint64_t{information.nFileSizeHigh} << 32 |
                                            information.nFileSizeLow);
    // The change time is kept only in the basic information (Windows Vista and later).
    FILE_BASIC_INFO times{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        UnixTimeOf(times.LastWriteTime.QuadPart, &status.modifiedSeconds,
                   &status.modifiedNanoseconds);
        UnixTimeOf(times.ChangeTime.QuadPart, &status.changedSeconds, &status.changedNanoseconds);
        UnixTimeOf(times.LastAccessTime.QuadPart, &status.accessedSeconds,
                   &status.accessedNanoseconds);
    } else {
        auto ticks = [](const FILETIME& time) {
            return static_cast<std::int64_t>(std::uint64_t{time.dwHighDateTime} << 32 |
                                             time.dwLowDateTime);
        };
        UnixTimeOf(ticks(information.ftLastWriteTime), &status.modifiedSeconds,
                   &status.modifiedNanoseconds);
        UnixTimeOf(ticks(information.ftLastWriteTime), &status.changedSeconds,
                   &status.changedNanoseconds);
        UnixTimeOf(ticks(information.ftLastAccessTime), &status.accessedSeconds,
                   &status.accessedNanoseconds);
    }
    status.identity = {information.dwVolumeSerialNumber,
                       std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
    return status;
}

// A name no other file has: the process, a counter and the clock.
std::wstring UniqueName(const std::wstring& prefix) {
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER clock{};
    QueryPerformanceCounter(&clock);
    wchar_t suffix[64];
    swprintf(suffix, 64, L"%08lx%04x%08llx", GetCurrentProcessId(), counter.fetch_add(1) & 0xFFFFu,
             static_cast<unsigned long long>(clock.QuadPart) & 0xFFFFFFFFull);
    return prefix + suffix;
}

std::wstring Joined(const std::wstring& directory, const std::wstring& name) {
    if (!directory.empty() && (directory.back() == L'\\' || directory.back() == L'/')) {
        return directory + name;
    }
    return directory + L"\\" + name;
}

// CreateFileW on the UTF-16 form of `path`; INVALID_HANDLE_VALUE with errno set on failure.
HANDLE OpenPath(const std::string& path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
    const std::wstring system = SystemPath(path);
    if (system.empty()) {
        errno = ENOENT;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(system.c_str(), access, share, nullptr, creation, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) SetErrnoFromLastError();
    return file;
}

// `call` (a wide call answering a BOOL) on the UTF-16 form of `path`; false with errno set when
// it fails.
template <class Call>
bool OnPath(const std::string& path, Call call) {
    const std::wstring system = SystemPath(path);
    if (system.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!call(system.c_str())) {
        SetErrnoFromLastError();
        return false;
    }
    return true;
}

}  // namespace

// --- the one evidence open ---------------------------------------------------------------------
void File::Close() {
    if (handle_ >= 0) CloseHandle(Native(handle_));
    handle_ = -1;
}

File File::OpenForReading(const std::string& path) {
    File file;
    HANDLE handle = OpenPath(path, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        // A directory opens only with backup semantics: say what it is.
        const std::optional<FileStatus> status = StatusOf(path);
        file.error_ =
            status && status->kind == FileKind::Directory ? "is a directory" : std::strerror(errno);
        if (status && status->kind == FileKind::Directory) errno = EISDIR;
        return file;
    }
    // A pipe or a device is no file to read as a database.
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(handle);
        file.error_ = type == FILE_TYPE_PIPE ? "is a named pipe, not a regular file"
                                             : "is a device, not a regular file";
        errno = EINVAL;
        return file;
    }
    file.handle_ = Handle(handle);
    // Windows moves an access time only through the volume's own setting, which a reader cannot
    // change without opening the file for writing its attributes: not said to be kept.
    file.accessTimeKept_ = false;
    return file;
}

std::int64_t File::Size() const { return handle_ >= 0 ? SizeOf(handle_) : -1; }

std::int64_t File::ReadUpTo(std::int64_t offset, void* into, std::size_t size) const {
    if (handle_ < 0 || offset < 0) return -1;
    std::size_t done = 0;
    while (done < size) {
        const std::int64_t got = platform::ReadAt(handle_, offset + static_cast<std::int64_t>(done),
                                                  static_cast<char*>(into) + done, size - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool File::WriteAt(std::int64_t offset, const void* from, std::size_t size) const {
    return handle_ >= 0 && offset >= 0 && WriteFully(handle_, offset, from, size);
}

std::FILE* File::IntoStream() {
    if (handle_ < 0) return nullptr;
    HANDLE handle = Native(handle_);
    handle_ = -1;
    // Every open of a file here is a handle of its own, with a position of its own.
    return StreamOfHandle(handle, false);
}

// --- the library's other files ---------------------------------------------------------------
FileHandle OpenTemporaryFile(const std::string& directory) {
    const std::wstring folder = SystemPath(directory);
    if (folder.empty()) {
        errno = ENOENT;
        return kNoFile;
    }
    // Windows has no nameless files: the file is deleted when its handle is closed, whatever
    // ends the process, and no one else may open it meanwhile.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = Joined(folder, UniqueName(L"dbsalvage-"));
        HANDLE file =
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) return Handle(file);
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    SetErrnoFromLastError();
    return kNoFile;
}

void CloseFile(FileHandle file) {
    if (file != kNoFile) CloseHandle(Native(file));
}

std::int64_t ReadAt(FileHandle file, std::int64_t offset, void* into, std::size_t size) {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    const DWORD wanted = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD got = 0;
    if (!ReadFile(Native(file), into, wanted, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        SetErrnoFromLastError();
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

bool WriteFully(FileHandle file, std::int64_t offset, const void* from, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = size - done;
        const DWORD wanted = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD put = 0;
        if (!WriteFile(Native(file), static_cast<const char*>(from) + done, wanted, &put, &where) ||
            put == 0) {
            SetErrnoFromLastError();
            return false;
        }
        done += put;
    }
    return true;
}

std::int64_t SizeOf(FileHandle file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(Native(file), &size)) {
        SetErrnoFromLastError();
        return -1;
    }
    return static_cast<std::int64_t>(size.QuadPart);
}

bool SeekStream(std::FILE* stream, std::int64_t offset, int origin) {
    return _fseeki64(stream, offset, origin) == 0;
}

std::int64_t StreamPosition(std::FILE* stream) { return _ftelli64(stream); }

bool EmptyStream(std::FILE* stream) {
    return std::fflush(stream) == 0 && _chsize_s(_fileno(stream), 0) == 0 &&
           SeekStream(stream, 0, SEEK_SET);
}

std::FILE* CreateOutputFile(const std::string& path, bool replace) {
    // A new file is made exclusively; with `replace` an existing file is opened as itself (never
    // through a link) and cut.
    HANDLE file = OpenPath(path, GENERIC_WRITE, FILE_SHARE_READ, replace ? OPEN_ALWAYS : CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | (replace ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    if (replace && !SetEndOfFile(file)) {
        SetErrnoFromLastError();
        CloseHandle(file);
        return nullptr;
    }
    return StreamOfHandle(file, true);
}

std::optional<FileStatus> StatusOf(const std::string& path, bool followLinks) {
    // No access asked for: the handle only reads the file's attributes. Directories need
    // backup semantics to be opened at all.
    HANDLE file =
        OpenPath(path, 0, kShareAll, OPEN_EXISTING,
                 FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT));
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileStatus> status = StatusOfHandle(file, !followLinks);
    CloseHandle(file);
    return status;
}

std::optional<FileStatus> StandardOutputStatus() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    std::optional<FileStatus> status = StatusOfHandle(out, false);
    if (status && status->kind != FileKind::Regular) return std::nullopt;
    return status;
}

bool MakeDirectory(const std::string& path) {
    return OnPath(path, [](const wchar_t* system) { return CreateDirectoryW(system, nullptr); });
}

std::optional<std::size_t> LongestFileName(const std::string& directory) {
    // The volume's limit is in UTF-16 units; a unit takes up to three bytes of UTF-8.
    const std::wstring system = SystemPath(directory);
    wchar_t root[MAX_PATH + 1];
    DWORD longest = 0;
    if (system.empty() || !GetVolumePathNameW(system.c_str(), root, MAX_PATH + 1) ||
        !GetVolumeInformationW(root, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) ||
        longest == 0) {
        return std::nullopt;
    }
    return std::size_t{longest};
}

bool RemoveFile(const std::string& path) {
    return OnPath(path, [](const wchar_t* system) { return DeleteFileW(system); });
}

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
    const std::wstring system = SystemPath(directory);
    if (system.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    WIN32_FIND_DATAW entry{};
    HANDLE search = FindFirstFileExW(Joined(system, L"*").c_str(), FindExInfoBasic, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return std::nullopt;
    }
    std::vector<std::string> names;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        if (std::optional<std::string> bytes = WideToPathBytes(name)) names.push_back(*bytes);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

std::optional<std::string> MakePrivateDirectory(const std::string& prefix) {
    const std::wstring folder = SystemPath(TemporaryDirectory());
    if (folder.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    // The user's temporary folder is the user's own; what is made in it inherits that.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = UniqueName(PathBytesToWide(prefix));
        if (CreateDirectoryW(Joined(folder, name).c_str(), nullptr)) {
            return TemporaryDirectory() + "\\" + WideToPathBytes(name).value_or("");
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    SetErrnoFromLastError();
    return std::nullopt;
}

void RemoveTree(const std::string& path) {
    const std::wstring system = SystemPath(path);
    if (system.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(system), ignored);
}

std::string CanonicalPath(const std::string& path) {
    const std::wstring system = SystemPath(path);
    if (system.empty()) return path;
    std::wstring result = system;
    HANDLE file = CreateFileW(system.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        wchar_t buffer[32768];
        const DWORD length = GetFinalPathNameByHandleW(file, buffer, 32768, FILE_NAME_NORMALIZED);
        if (length > 0 && length < 32768) result.assign(buffer, length);
        CloseHandle(file);
    }
    // Case does not tell names apart on Windows: compare them in one case.
    CharUpperBuffW(result.data(), static_cast<DWORD>(result.size()));
    return WideToPathBytes(result).value_or(path);
}

}  // namespace platform
