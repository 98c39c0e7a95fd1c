// The POSIX file behind EngineFiles.h: the replaced system calls of SQLite's unix VFS. Each
// keeps the signature the VFS calls it with (see its table of system calls): open(path, flags,
// mode), stat and lstat(path, status), access(path, mode), unlink(path), ftruncate(fd, size)
// and pwrite64(fd, bytes, count, offset), with 64-bit file offsets.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/EngineFiles.h"
#include "platform/EngineSystemCalls.h"
#include "platform/PosixFiles.h"

namespace platform {

namespace {

using OpenCall = int (*)(const char*, int, int);
using StatCall = int (*)(const char*, struct stat*);
using AccessCall = int (*)(const char*, int);
using UnlinkCall = int (*)(const char*);
using TruncateCall = int (*)(int, off_t);
using WriteCall = ssize_t (*)(int, const void*, std::size_t, off64_t);

// The engine's own functions, taken before they are replaced.
struct EngineCalls {
    OpenCall open = nullptr;
    StatCall stat = nullptr;
    StatCall lstat = nullptr;
    AccessCall access = nullptr;
    UnlinkCall unlink = nullptr;
    TruncateCall ftruncate = nullptr;
    WriteCall pwrite64 = nullptr;
};
EngineCalls engine;

thread_local int evidenceOpenings = 0;

int Open(const char* path, int flags, int mode) {
    if (posix::InPrivateFolder(path)) {
        int fd = posix::DuplicatePrivate(path);
        if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
            ::close(fd);
            errno = EEXIST;
            return -1;
        }
        if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) fd = posix::CreatePrivate(path);
        if (fd >= 0 && (flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
            const int code = errno;
            ::close(fd);
            errno = code;
            return -1;
        }
        return fd;
    }
    if (evidenceOpenings > 0 && (flags & O_ACCMODE) == O_RDONLY && (flags & O_CREAT) == 0) {
        bool kept = false;
        return posix::OpenRegularForReading(path, flags, &kept, nullptr);
    }
    return engine.open(path, flags, mode);
}

int Stat(const char* path, struct stat* status) {
    if (posix::InPrivateFolder(path)) return posix::StatPrivate(path, status) ? 0 : -1;
    return engine.stat(path, status);
}

// The engine looks at every part of a path for symbolic links; a private folder and its files
// are none.
int Lstat(const char* path, struct stat* status) {
    if (posix::InPrivateFolder(path)) return posix::StatPrivate(path, status) ? 0 : -1;
    return engine.lstat(path, status);
}

int Access(const char* path, int mode) {
    if (posix::InPrivateFolder(path)) {
        struct stat status {};
        return posix::StatPrivate(path, &status) ? 0 : -1;
    }
    return engine.access(path, mode);
}

int Unlink(const char* path) {
    if (posix::InPrivateFolder(path)) return posix::RemovePrivate(path) ? 0 : -1;
    return engine.unlink(path);
}

int Truncate(int fd, off_t size) {
    if (!posix::WithinPrivateLimit(fd, static_cast<std::int64_t>(size))) {
        errno = EFBIG;
        return -1;
    }
    return engine.ftruncate(fd, size);
}

ssize_t Write(int fd, const void* bytes, std::size_t count, off64_t offset) {
    const auto end = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(count);
    if (offset < 0 || !posix::WithinPrivateLimit(fd, end)) {
        errno = offset < 0 ? EINVAL : EFBIG;
        return -1;
    }
    return engine.pwrite64(fd, bytes, count, offset);
}

using enginecalls::Replace;
using enginecalls::Take;

bool Route() {
    sqlite3_vfs* vfs = enginecalls::ReplaceableVfs("unix");
    if (vfs == nullptr) return false;
    EngineCalls taken;
    if (!Take(vfs, "open", taken.open) || !Take(vfs, "stat", taken.stat) ||
        !Take(vfs, "lstat", taken.lstat) || !Take(vfs, "access", taken.access) ||
        !Take(vfs, "unlink", taken.unlink) || !Take(vfs, "ftruncate", taken.ftruncate) ||
        !Take(vfs, "pwrite64", taken.pwrite64)) {
        return false;
    }
    engine = taken;
    // The calls that resize files first, then those that name files: a private file is never
    // reachable before its limit holds.
    return Replace(vfs, "ftruncate", Truncate) && Replace(vfs, "pwrite64", Write) &&
           Replace(vfs, "stat", Stat) && Replace(vfs, "lstat", Lstat) &&
           Replace(vfs, "access", Access) && Replace(vfs, "unlink", Unlink) &&
           Replace(vfs, "open", Open);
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
