// What the Windows files of the platform layer share (never included elsewhere): the UTF-16 path
// a wide call takes for the library's path bytes, and errno from the last Windows error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// `path` (UTF-8) as an absolute UTF-16 path with the \\?\ prefix (\\?\UNC\ for a share), which
// lifts the 260-character limit and passes every name through unchanged; empty when `path`
// names nothing.
std::wstring SystemPath(const std::string& path);

// Sets errno from GetLastError() (ENOENT, EACCES, EEXIST, ...; EIO for the rest).
void SetErrnoFromLastError();

// A stdio stream over an open HANDLE, in binary mode; the stream owns the handle from then on.
// Null (the handle closed) when it cannot be made.
std::FILE* StreamOfHandle(void* handle, bool writing);

// What the private files (PrivateFilesWindows.cpp) tell the engine's routed calls
// (EngineFilesWindows.cpp):
// `path` as names are compared: absolute, without the \\?\ prefix, in upper case.
std::wstring Comparable(const wchar_t* path);
// Whether `path` is a private folder of this process or lies in one.
bool InPrivateFolder(const wchar_t* path);
// Whether a write or a truncation that makes the open file `file` (a HANDLE) end at `end` bytes
// keeps it within the size limit of the private file it is (true for every other file); a
// refusal is noted as the limit reached.
bool WithinPrivateLimit(void* file, std::int64_t end);

}  // namespace platform
