#include "recovery/PrivateDirectory.h"

#include <cerrno>
#include <cstring>

#include "platform/File.h"

std::string TemporaryDirectory() { return platform::TemporaryFolder(); }

PrivateDirectory::~PrivateDirectory() {
    if (path_.empty()) return;
    platform::RemoveTree(path_);
}

bool PrivateDirectory::Make(const std::string& prefix, std::string* error) {
    // The directory is the user's alone (mode 0700 on Linux, in the user's temporary folder on
    // Windows), so no other user can reach the copies.
    const std::optional<std::string> made = platform::MakePrivateDirectory(prefix);
    if (!made) {
        *error = std::string("cannot make a private directory: ") + std::strerror(errno);
        return false;
    }
    path_ = *made;
    return true;
}
