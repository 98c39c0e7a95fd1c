// The POSIX file behind PrivateFiles.h: unnamed files in the temporary directory, and the table
// that gives each a name inside the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/PosixFiles.h"
#include "platform/PrivateFiles.h"

namespace platform {

namespace {

// Every private folder's name begins so; no other name is looked up in the table.
constexpr char kFolderPrefix[] = "/dbsalvage-private-";

struct PrivateEntry {
    int fd = -1;  // the table's own descriptor; the file lives as long as it is open
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t limit = -1;  // bytes the engine may make it; negative: no limit
    bool limitReached = false;
};

// The private folders and files of the process, by name. Made once and never destroyed, so that
// an engine call on another thread during the process's exit still finds it.
struct PrivateTable {
    std::mutex mutex;
    std::set<std::string> folders;
    std::map<std::string, PrivateEntry> files;
    std::atomic<int> limited{0};  // entries with a limit: while none, writes are not looked at
};

PrivateTable& Table() {
    static PrivateTable* const table = new PrivateTable;
    return *table;
}

// The folder part of `name`: up to its last '/'.
std::string FolderOf(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : name.substr(0, slash);
}

// A descriptor of `fd` numbered 3 or more, closed on exec.
int Duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// The entry of the private file `name`, the table's lock held; null, with errno ENOENT, when
// there is none.
PrivateEntry* Find(PrivateTable& table, const std::string& name) {
    const auto found = table.files.find(name);
    if (found != table.files.end()) return &found->second;
    errno = ENOENT;
    return nullptr;
}

void SetLimit(PrivateTable& table, PrivateEntry& entry, std::int64_t bytes) {
    const bool had = entry.limit >= 0;
    entry.limit = bytes < 0 ? -1 : bytes;
    if (had != (entry.limit >= 0)) table.limited += had ? -1 : 1;
}

}  // namespace

std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

namespace posix {

int OpenUnnamedFile() {
    const std::string directory = TemporaryDirectory();
#ifdef O_TMPFILE
    const int unnamed =
        ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (unnamed >= 0) return unnamed;
#endif
    // No O_TMPFILE here: a file made with mode 0600 and unlinked before anything is written.
    std::string pattern = directory + "/dbsalvage-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.data());
    return fd;
}

bool InPrivateFolder(const char* path) {
    if (path == nullptr || std::strncmp(path, kFolderPrefix, sizeof kFolderPrefix - 1) != 0) {
        return false;
    }
    const std::string name = path;
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    return table.folders.count(name) != 0 || table.folders.count(FolderOf(name)) != 0;
}

int DuplicatePrivate(const char* name) {
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const PrivateEntry* entry = Find(table, name);
    return entry != nullptr ? Duplicate(entry->fd) : -1;
}

int CreatePrivate(const char* name) {
    PrivateTable& table = Table();
    {
        const std::lock_guard<std::mutex> lock(table.mutex);
        if (table.folders.count(FolderOf(name)) == 0) {
            errno = ENOENT;
            return -1;
        }
        if (table.files.count(name) != 0) {
            errno = EEXIST;
            return -1;
        }
    }
    PrivateEntry entry;
    entry.fd = OpenUnnamedFile();
    if (entry.fd < 0) return -1;
    struct stat status {};
    int answer = -1;
    if (::fstat(entry.fd, &status) == 0) answer = Duplicate(entry.fd);
    if (answer < 0) {
        const int code = errno;
        ::close(entry.fd);
        errno = code;
        return -1;
    }
    entry.device = status.st_dev;
    entry.inode = status.st_ino;
    const std::lock_guard<std::mutex> lock(table.mutex);
    // The folder went, or another thread made the name, meanwhile.
    if (table.folders.count(FolderOf(name)) == 0 || !table.files.emplace(name, entry).second) {
        ::close(entry.fd);
        ::close(answer);
        errno = ENOENT;
        return -1;
    }
    return answer;
}

bool StatPrivate(const char* name, struct stat* status) {
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const PrivateEntry* entry = Find(table, name);
    return entry != nullptr && ::fstat(entry->fd, status) == 0;
}

bool RemovePrivate(const char* name) {
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    PrivateEntry* entry = Find(table, name);
    if (entry == nullptr) return false;
    SetLimit(table, *entry, -1);
    ::close(entry->fd);
    table.files.erase(name);
    return true;
}

bool WithinPrivateLimit(int fd, std::int64_t end) {
    PrivateTable& table = Table();
    if (table.limited.load() == 0) return true;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return true;
    const std::lock_guard<std::mutex> lock(table.mutex);
    for (auto& [name, entry] : table.files) {
        if (entry.limit < 0 || entry.device != status.st_dev || entry.inode != status.st_ino) {
            continue;
        }
        if (end <= entry.limit) return true;
        entry.limitReached = true;
        return false;
    }
    return true;
}

}  // namespace posix

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const std::string inside = path_ + "/";
    for (auto it = table.files.lower_bound(inside);
         it != table.files.end() && it->first.compare(0, inside.size(), inside) == 0;) {
        SetLimit(table, it->second, -1);
        ::close(it->second.fd);
        it = table.files.erase(it);
    }
    table.folders.erase(path_);
}

void PrivateFolder::Make() {
    static std::atomic<unsigned long> next{0};
    path_ = kFolderPrefix + std::to_string(::getpid()) + "-" + std::to_string(++next);
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    table.folders.insert(path_);
}

File PrivateFolder::Create(const std::string& name) {
    const int fd = posix::CreatePrivate(FileName(name).c_str());
    if (fd < 0) {
        File failed;
        failed.error_ = "the temporary directory " + TemporaryDirectory() +
                        " cannot hold a private file: " + std::strerror(errno);
        return failed;
    }
    File file(fd, true);
    file.accessTimeKept_ = true;
    return file;
}

bool PrivateFolder::Holds(const std::string& name) const {
    struct stat status {};
    return posix::StatPrivate(FileName(name).c_str(), &status);
}

void PrivateFolder::LimitSize(const std::string& name, std::int64_t bytes) {
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    if (PrivateEntry* entry = Find(table, FileName(name))) {
        SetLimit(table, *entry, bytes);
        entry->limitReached = false;
    }
}

bool PrivateFolder::SizeLimitReached(const std::string& name) const {
    PrivateTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    const PrivateEntry* entry = Find(table, FileName(name));
    return entry != nullptr && entry->limitReached;
}

}  // namespace platform
