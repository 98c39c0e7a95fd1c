// A fresh directory under the system's temporary directory, removed with everything in it.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // `name` inside the directory.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole content of a file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// The three times of a file, to the nanosecond.
struct FileTimes {
    timespec accessed{};
    timespec modified{};
    timespec changed{};
    bool operator==(const FileTimes& other) const;
};
FileTimes TimesOf(const std::string& path);
// Sets the access and modification times of `path` to a moment long past (so that any read not
// asked to keep the access time moves it, even on a relatime mount) and answers the times as
// they then stand.
FileTimes SetTimesLongAgo(const std::string& path);
std::string Describe(const FileTimes& times);

// Makes `directory` the temporary directory (TMPDIR on Linux; TMP and TEMP, which
// GetTempPathW reads, on Windows) for as long as the object lives, then puts it back.
class TemporaryDirectoryScope {
public:
    explicit TemporaryDirectoryScope(const std::string& directory);
    ~TemporaryDirectoryScope();
    TemporaryDirectoryScope(const TemporaryDirectoryScope&) = delete;
    TemporaryDirectoryScope& operator=(const TemporaryDirectoryScope&) = delete;

private:
    struct Saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

#if !defined(_WIN32)
// A file that process `pid` holds open in `directory` while no name leads to it (made with
// O_TMPFILE, or unlinked since), as /proc/PID/fd shows it; `path` reaches its bytes.
struct UnnamedFile {
    std::string path;  // "/proc/PID/fd/N"
    std::int64_t size = 0;
    unsigned mode = 0;  // the permission bits
};
std::vector<UnnamedFile> UnnamedFilesIn(pid_t pid, const std::string& directory);
#endif
// The names in `directory`, "." and ".." left out, sorted.
std::vector<std::string> EntriesOf(const std::string& directory);
