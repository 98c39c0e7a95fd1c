#include "tests/support/TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dbsalvage-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

namespace {

bool Same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool FileTimes::operator==(const FileTimes& other) const {
    return Same(accessed, other.accessed) && Same(modified, other.modified) &&
           Same(changed, other.changed);
}

FileTimes TimesOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + path);
    return {status.st_atim, status.st_mtim, status.st_ctim};
}

FileTimes SetTimesLongAgo(const std::string& path) {
    const timespec longAgo[] = {{1000000000, 0}, {1000000000, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), longAgo, 0) != 0) {
        throw std::runtime_error("cannot set the times of " + path);
    }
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
    const char* now = std::getenv("TMPDIR");
    had_ = now != nullptr;
    if (had_) previous_ = now;
    ::setenv("TMPDIR", directory.c_str(), 1);
}

TemporaryDirectoryScope::~TemporaryDirectoryScope() {
    if (had_) {
        ::setenv("TMPDIR", previous_.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

std::vector<UnnamedFile> UnnamedFilesIn(pid_t pid, const std::string& directory) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string inside = directory + "/";
    const std::string gone = " (deleted)";
    std::vector<UnnamedFile> files;
    for (const std::string& fd : EntriesOf(fds)) {
        UnnamedFile file;
        file.path = fds + "/" + fd;
        char target[4096];
        const ssize_t length = ::readlink(file.path.c_str(), target, sizeof target);
        if (length <= 0) continue;
        const std::string link(target, static_cast<std::size_t>(length));
        if (link.compare(0, inside.size(), inside) != 0 || link.size() < gone.size() ||
            link.compare(link.size() - gone.size(), gone.size(), gone) != 0) {
            continue;
        }
        struct stat status {};
        if (::stat(file.path.c_str(), &status) != 0) continue;
        file.size = static_cast<std::int64_t>(status.st_size);
        file.mode = status.st_mode & 07777;
        files.push_back(file);
    }
    return files;
}

std::vector<std::string> EntriesOf(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
