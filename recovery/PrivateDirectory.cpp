#include "recovery/PrivateDirectory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

std::string TemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    return base != nullptr && *base != '\0' ? base : "/tmp";
}

PrivateDirectory::~PrivateDirectory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool PrivateDirectory::Make(const std::string& prefix, std::string* error) {
    const std::string pattern = TemporaryDirectory() + "/" + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the directory with mode 0700, so no other user can reach the copies.
    if (::mkdtemp(buffer.data()) == nullptr) {
        *error = std::string("cannot make a private directory: ") + std::strerror(errno);
        return false;
    }
    path_ = buffer.data();
    return true;
}
