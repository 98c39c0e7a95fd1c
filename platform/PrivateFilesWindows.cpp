// Private files on Windows. Windows has no nameless files: a private folder is a directory of
// its own in the user's temporary folder (GetTempPathW, which only that user can read), and each
// private file in it is made with FILE_FLAG_DELETE_ON_CLOSE and held open by the folder, so that
// the system deletes it when the process lets go of it, however the process ends (a crash or a
// kill closes its handles too). The engine reaches the files by their names through the win32
// VFS, whose CreateFileW is routed (EngineFilesWindows.cpp) to share deletion, which a file
// marked for deletion on close demands of every other open. A file the engine makes in a folder
// itself (the journal of a write) is an ordinary file there, removed with the folder.
// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/PrivateFiles.h"
#include "platform/WidePath.h"
#include "platform/WindowsPath.h"

namespace platform {

namespace {

struct PrivateEntry {
    HANDLE handle = INVALID_HANDLE_VALUE;  // the folder's own; the file lives while it is open
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::int64_t limit = -1;  // bytes the engine may make it; negative: no limit
    bool limitReached = false;
};

struct PrivateTable {
    std::mutex mutex;
    std::set<std::wstring> folders;             // comparable forms (see Comparable)
    std::map<std::string, PrivateEntry> files;  // by the name FileName gives
    std::atomic<int> limited{0};
};

PrivateTable& Table() {
    static PrivateTable* const table = new PrivateTable;
    return *table;
}

void SetLimit(PrivateTable& table, PrivateEntry& entry, std::int64_t bytes) {
    const bool had = entry.limit >= 0;
    entry.limit = bytes < 0 ? -1 : bytes;
    if (had != (entry.limit >= 0)) table.limited += had ? -1 : 1;
}

bool IdentityOf(HANDLE file, std::uint64_t* volume, std::uint64_t* index) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) return false;
    *volume = information.dwVolumeSerialNumber;
    *index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
    return true;
}

}  // namespace

std::wstring Comparable(const wchar_t* path) {
    wchar_t full[32768];
    const DWORD length = GetFullPathNameW(path, 32768, full, nullptr);
    std::wstring result = length > 0 && length < 32768 ? std::wstring(full, length) : path;
    if (result.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        result = L"\\\\" + result.substr(8);
    } else if (result.rfind(L"\\\\?\\", 0) == 0) {
        result = result.substr(4);
    }
    CharUpperBuffW(result.data(), static_cast<DWORD>(result.size()));
    return result;
}

bool InPrivateFolder(const wchar_t* path) {
    PrivateTable& table = Table();
    {
        const std::lock_guard<std::mutex> lock(table.mutex);
        if (table.folders.empty()) return false;
    }
    const std::wstring name = Comparable(path);
    const std::size_t slash = name.rfind(L'\\');
    const std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
    const std::lock_guard<std::mutex> lock(table.mutex);
    return table.folders.count(name) != 0 || table.folders.count(folder) != 0;
}

bool WithinPrivateLimit(void* file, std::int64_t end) {
    PrivateTable& table = Table();
    if (table.limited.load() == 0) return true;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    if (!IdentityOf(static_cast<HANDLE>(file), &volume, &index)) return true;
    const std::lock_guard<std::mutex> lock(table.mutex);
    for (auto& [name, entry] : table.files) {
        if (entry.limit < 0 || entry.volume != volume || entry.index != index) continue;
        if (end <= entry.limit) return true;
        entry.limitReached = true;
        return false;
    }
    return true;
}

std::string TemporaryDirectory() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    if (length == 0 || length > MAX_PATH + 1) return ".";
    std::wstring folder(buffer, length);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return WideToPathBytes(folder).value_or(".");
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    PrivateTable& table = Table();
    {
        const std::lock_guard<std::mutex> lock(table.mutex);
        const std::string inside = path_ + "/";
        for (auto it = table.files.lower_bound(inside);
             it != table.files.end() && it->first.compare(0, inside.size(), inside) == 0;) {
            SetLimit(table, it->second, -1);
            CloseHandle(it->second.handle);
            it = table.files.erase(it);
        }
        table.folders.erase(Comparable(PathBytesToWide(path_).c_str()));
    }
    RemoveTree(path_);
}

void PrivateFolder::Make() {
    static std::atomic<unsigned long> next{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = TemporaryDirectory() + "\\dbsalvage-private-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++next);
        if (MakeDirectory(path)) {
            path_ = path;
            break;
        }
        if (errno != EEXIST) break;
    }
    if (path_.empty()) return;
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    table.folders.insert(Comparable(PathBytesToWide(path_).c_str()));
}

File PrivateFolder::Create(const std::string& name) {
    File failed;
    const std::string path = FileName(name);
    const std::wstring system = path_.empty() ? std::wstring() : SystemPath(path);
    HANDLE handle =
        system.empty() ? INVALID_HANDLE_VALUE
                       : CreateFileW(system.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (system.empty()) {
            errno = ENOENT;
        } else {
            SetErrnoFromLastError();
        }
        failed.error_ = "the temporary directory " + TemporaryDirectory() +
                        " cannot hold a private file: " + std::strerror(errno);
        return failed;
    }
    PrivateEntry entry;
    entry.handle = handle;
    HANDLE answer = INVALID_HANDLE_VALUE;
    if (!IdentityOf(handle, &entry.volume, &entry.index) ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &answer, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        SetErrnoFromLastError();
        CloseHandle(handle);
        failed.error_ = std::string("a private file cannot be made: ") + std::strerror(errno);
        return failed;
    }
    PrivateTable& table = Table();
    {
        const std::lock_guard<std::mutex> lock(table.mutex);
        table.files[path] = entry;
    }
    File file(reinterpret_cast<std::intptr_t>(answer), true);
    file.accessTimeKept_ = true;
    return file;
}

bool PrivateFolder::Holds(const std::string& name) const {
    if (path_.empty()) return false;
    const std::wstring system = SystemPath(FileName(name));
    // A file the engine deleted while the folder still holds it is pending deletion: its name
    // no longer opens, and it is not held.
    return !system.empty() && GetFileAttributesW(system.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void PrivateFolder::LimitSize(const std::string& name, std::int64_t bytes) {
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.files.find(FileName(name));
    if (found == table.files.end()) return;
    SetLimit(table, found->second, bytes);
    found->second.limitReached = false;
}

bool PrivateFolder::SizeLimitReached(const std::string& name) const {
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const auto found = table.files.find(FileName(name));
    return found != table.files.end() && found->second.limitReached;
}

}  // namespace platform
