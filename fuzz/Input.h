// What the fuzz targets share to turn an input into files: a scratch path per target and
// process, the writing of bytes to it, and the split of an input that holds a database and the
// log or journal beside it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

// A path in TMPDIR (or /tmp) that only this target in this process writes.
inline std::string ScratchPath(const char* target, const char* suffix) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/dbsalvage-" + target +
           "-" + std::to_string(::getpid()) + suffix;
}

// Writes `size` bytes to a new or emptied file at `path`; nothing if it cannot be opened.
inline void WriteScratch(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    if (size != 0) std::fwrite(bytes, 1, size, file);
    std::fclose(file);
}

// An input laid out as a 4-byte big-endian length N, N bytes of database, one byte of flags,
// then the bytes of a log or journal.
struct DatabaseAndLog {
    const std::uint8_t* database;
    std::size_t databaseSize;
    std::uint8_t flags;
    const std::uint8_t* log;
    std::size_t logSize;
};

// The parts of `input`; nothing when it is too short for the length it states.
inline std::optional<DatabaseAndLog> SplitDatabaseAndLog(const std::uint8_t* input,
                                                         std::size_t size) {
    if (size < 5) return std::nullopt;
    const std::size_t length = std::size_t{input[0]} << 24 | std::size_t{input[1]} << 16 |
                               std::size_t{input[2]} << 8 | input[3];
    if (length > size - 5) return std::nullopt;
    return DatabaseAndLog{input + 4, length, input[4 + length], input + 4 + length + 1,
                          size - 4 - length - 1};
}
