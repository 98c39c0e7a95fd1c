#include "tests/support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/File.h"
#include "platform/WidePath.h"

TempDir::TempDir() {
    const std::optional<std::string> made = platform::MakePrivateDirectory("dbsalvage-test-");
    if (!made)
        throw std::runtime_error(std::string("no temporary directory: ") + std::strerror(errno));
    path_ = *made;
}

TempDir::~TempDir() { platform::RemoveTree(path_); }

std::string ReadFileBytes(const std::string& path) {
    std::FILE* in = platform::wfopen(platform::PathBytesToWide(path), "rb");
    if (in == nullptr) return "";
    std::string bytes;
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        bytes.append(buffer, got);
    }
    std::fclose(in);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::FILE* out = platform::CreateOutputFile(path, true);
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return platform::StatusOf(path, false).has_value(); }

namespace {

#if defined(_WIN32)
constexpr const char* kTemporaryVariables[] = {"TMP", "TEMP"};
void SetVariable(const char* name, const std::string& value) { _putenv_s(name, value.c_str()); }
void UnsetVariable(const char* name) { _putenv_s(name, ""); }
#else
constexpr const char* kTemporaryVariables[] = {"TMPDIR"};
void SetVariable(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
void UnsetVariable(const char* name) { unsetenv(name); }
#endif

}  // namespace

ScopedTemporaryFolder::ScopedTemporaryFolder(const std::string& path) {
    for (const char* name : kTemporaryVariables) {
        const char* value = std::getenv(name);
        saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
        SetVariable(name, path);
    }
}

ScopedTemporaryFolder::~ScopedTemporaryFolder() {
    for (const Saved& saved : saved_) {
        if (saved.set) {
            SetVariable(saved.name, saved.value);
        } else {
            UnsetVariable(saved.name);
        }
    }
}
