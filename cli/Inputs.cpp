/*
 * Turns the paths of a run into a list of databases to open, along with what was passed over and
 * what could not be read. FindInputs hands directories to Search, which calls itself for
 * subdirectories and sorts regular files by their first bytes through SniffFile. Results gather in
 * one Inputs object passed down by reference, so a failure is recorded there and the walk goes on.
 */
#include "cli/Inputs.h"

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
    // A file shorter than the header, an empty one included, is not a database rather than an
    // error. The comparison covers the closing zero byte as well.
    const bool magic = got == static_cast<std::int64_t>(sizeof header) &&
                       std::memcmp(header, kMagic, sizeof kMagic) == 0;
    return magic ? Sniff::Database : Sniff::NotDatabase;
}

// Records the file twice: under the plural phrase for the totals, where a new key starts from
// zero, and as a line of its own with the singular reason.
void Skip(Inputs& inputs, const std::string& path, const char* counted, const char* reason) {
    ++inputs.skipped[counted];
    inputs.skippedFiles.push_back(path + ": skipped: " + reason);
}

void Search(const std::string& directory, Inputs& inputs) {
    std::optional<std::vector<std::string>> listed = platform::ListDirectory(directory);
    if (!listed) {
        inputs.errors.push_back({directory, std::strerror(errno)});
        return;
    }
    std::vector<std::string> names = std::move(*listed);
    std::sort(names.begin(), names.end());

    // "/data" becomes "/data/" while "/data/" stays as it is, so joined paths get no doubled
    // slash.
    const std::string prefix =
        directory.empty() || directory.back() == '/' ? directory : directory + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        // The false makes a link show up as a link, not as its target; otherwise a link to a
        // parent directory could make the recursion endless.
        const std::optional<platform::FileStatus> status = platform::StatusOf(path, false);
        if (!status) {
            inputs.errors.push_back({path, std::strerror(errno)});
            continue;
        }
        if (status->kind == platform::FileKind::Directory) {
            Search(path, inputs);
        } else if (status->kind == platform::FileKind::Link) {
            Skip(inputs, path, "symbolic links not followed", "a symbolic link, not followed");
        } else if (status->kind != platform::FileKind::Regular) {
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
        // A path whose status cannot be read also goes to the else branch, so it stays in the
        // list. A path given twice is listed twice.
        const std::optional<platform::FileStatus> status = platform::StatusOf(path);
        if (status && status->kind == platform::FileKind::Directory) {
            Search(path, inputs);
        } else {
            // Named files are opened by the library, which says what is wrong with them.
            inputs.databases.push_back({path, true});
        }
    }
    return inputs;
}

}  // namespace cli
