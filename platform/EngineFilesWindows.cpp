// The SQLite engine's own opens of files on Windows, routed through this layer: the win32 VFS
// lets the system calls it makes be replaced (xSetSystemCall), and the library replaces
// CreateFileW and the two calls that make a file larger (WriteFile, SetEndOfFile).
//   - An open of a file in a private folder (see PrivateFiles.h) shares deletion, which the
//     private files, deleted when closed, demand of every open.
//   - An open for reading inside an EvidenceOpening is an open of evidence: it shares reading,
//     writing and deletion with everyone, and refuses a pipe or a device.
//   - A write or truncation past a private file's size limit fails (ERROR_DISK_FULL).
// Every other call goes to the engine's own function unchanged.
// clang-format off
#include <windows.h>
// clang-format on
#include <sqlite3.h>

#include <cstdint>
#include <mutex>

#include "platform/EngineFiles.h"
#include "platform/EngineSystemCalls.h"
#include "platform/WindowsPath.h"

namespace platform {

namespace {

using CreateFileCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                       HANDLE);
using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using SetEndOfFileCall = BOOL(WINAPI*)(HANDLE);

struct EngineCalls {
    CreateFileCall createFile = nullptr;
    WriteFileCall writeFile = nullptr;
    SetEndOfFileCall setEndOfFile = nullptr;
};
EngineCalls engine;

thread_local int evidenceOpenings = 0;

HANDLE WINAPI CreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD creation, DWORD flags, HANDLE model) {
    if (name != nullptr && InPrivateFolder(name)) {
        return engine.createFile(name, access, share | FILE_SHARE_DELETE, security, creation, flags,
                                 model);
    }
    if (evidenceOpenings > 0 && (access & (GENERIC_WRITE | FILE_WRITE_DATA)) == 0 &&
        creation == OPEN_EXISTING) {
        HANDLE file =
            engine.createFile(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              security, creation, flags, model);
        if (file != INVALID_HANDLE_VALUE && GetFileType(file) != FILE_TYPE_DISK) {
            CloseHandle(file);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return file;
    }
    return engine.createFile(name, access, share, security, creation, flags, model);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD written,
                      LPOVERLAPPED where) {
    std::int64_t at = 0;
    if (where != nullptr) {
        at = static_cast<std::int64_t>(std::uint64_t{where->OffsetHigh} << 32 | where->Offset);
    } else {
        LARGE_INTEGER position{};
        LARGE_INTEGER none{};
        if (SetFilePointerEx(file, none, &position, FILE_CURRENT)) at = position.QuadPart;
    }
    if (!WithinPrivateLimit(file, at + count)) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return engine.writeFile(file, bytes, count, written, where);
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
    LARGE_INTEGER position{};
    LARGE_INTEGER none{};
    if (SetFilePointerEx(file, none, &position, FILE_CURRENT) &&
        !WithinPrivateLimit(file, position.QuadPart)) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return engine.setEndOfFile(file);
}

using enginecalls::Replace;
using enginecalls::Take;

bool Route() {
    sqlite3_vfs* vfs = enginecalls::ReplaceableVfs("win32");
    if (vfs == nullptr) return false;
    EngineCalls taken;
    if (!Take(vfs, "CreateFileW", taken.createFile) || !Take(vfs, "WriteFile", taken.writeFile) ||
        !Take(vfs, "SetEndOfFile", taken.setEndOfFile)) {
        return false;
    }
    engine = taken;
    // The calls that resize files first, then the open: a private file is never reachable
    // before its limit holds.
    return Replace(vfs, "WriteFile", WriteFile) && Replace(vfs, "SetEndOfFile", SetEndOfFile) &&
           Replace(vfs, "CreateFileW", CreateFile);
}

}  // namespace

bool RouteEngineFiles() {
    static std::once_flag once;
    static bool routed = false;
    std::call_once(once, [] { routed = Route(); });
    return routed;
}

EvidenceOpening::EvidenceOpening() { ++evidenceOpenings; }

EvidenceOpening::~EvidenceOpening() { --evidenceOpenings; }

}  // namespace platform
