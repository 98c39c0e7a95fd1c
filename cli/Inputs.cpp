#include "cli/Inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/File.h"

namespace cli {

namespace {

constexpr char kMagic[] = "SQLite format 3";  // and the zero byte after it

enum class Sniff { Database, NotDatabase, Unreadable };

// Reads the first 16 bytes of the file, and nothing else.
Sniff SniffFile(const std::string& path, std::string* reason) {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) {
        *reason = file.error();
        return Sniff::Unreadable;
    }
    char header[sizeof kMagic] = {};
    const std::int64_t got = file.ReadUpTo(0, header, sizeof header);
    if (got < 0) {
        *reason = std::strerror(errno);
        return Sniff::Unreadable;
    }
    const bool magic = got == static_cast<std::int64_t>(sizeof header) &&
                       std::memcmp(header, kMagic, sizeof kMagic) == 0;
    return magic ? Sniff::Database : Sniff::NotDatabase;
}

void Skip(Inputs& inputs, const std::string& path, const char* counted, const char* reason) {
    ++inputs.skipped[counted];
    inputs.skippedFiles.push_back(path + ": skipped: " + reason);
}

void Search(const std::string& directory, Inputs& inputs) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        inputs.errors.push_back({directory, std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());

    const std::string prefix =
        directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            inputs.errors.push_back({path, std::strerror(errno)});
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            Search(path, inputs);
        } else if (S_ISLNK(status.st_mode)) {
            Skip(inputs, path, "symbolic links not followed", "a symbolic link, not followed");
        } else if (!S_ISREG(status.st_mode)) {
            Skip(inputs, path, "not regular files", "not a regular file");
        } else {
            std::string reason;
            switch (SniffFile(path, &reason)) {
                case Sniff::Database:
                    inputs.databases.push_back({path, false});
                    break;
                case Sniff::NotDatabase:
                    Skip(inputs, path, "files not SQLite 3", "not a SQLite 3 database");
                    break;
                case Sniff::Unreadable:
                    inputs.errors.push_back({path, reason});
                    break;
            }
        }
    }
}

}  // namespace

Inputs FindInputs(const std::vector<std::string>& paths) {
    Inputs inputs;
    for (const std::string& path : paths) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            Search(path, inputs);
        } else {
            // Named files are opened by the library, which says what is wrong with them.
            inputs.databases.push_back({path, true});
        }
    }
    return inputs;
}

}  // namespace cli
