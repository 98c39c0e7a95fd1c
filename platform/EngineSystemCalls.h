// The engine's VFS system-call table, as both platforms' routing of the engine's file calls reads
// and replaces it (xGetSystemCall / xSetSystemCall, VFS version 3 and later).
#pragma once

#include <sqlite3.h>

namespace platform {
namespace enginecalls {

// The VFS `name` when it lets its system calls be replaced; null otherwise.
inline sqlite3_vfs* ReplaceableVfs(const char* name) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(name);
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr ||
        vfs->xSetSystemCall == nullptr) {
        return nullptr;
    }
    return vfs;
}

// Reads the VFS's current `name` call into `into`; false when it has none.
template <class Call>
bool Take(sqlite3_vfs* vfs, const char* name, Call& into) {
    into = reinterpret_cast<Call>(vfs->xGetSystemCall(vfs, name));
    return into != nullptr;
}

// Makes `with` the VFS's `name` call.
template <class Call>
bool Replace(sqlite3_vfs* vfs, const char* name, Call with) {
    return vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(with)) == SQLITE_OK;
}

}  // namespace enginecalls
}  // namespace platform
