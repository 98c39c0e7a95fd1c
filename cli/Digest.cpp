#include "cli/Digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/Text.h"

namespace cli {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Opens `path` read-only, asking the system not to move its access time; a file of another
// owner refuses that (EPERM) and is opened plainly.
int OpenForReading(const std::string& path) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
#ifdef O_NOATIME
    const int fd = ::open(path.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return ::open(path.c_str(), flags);
}

}  // namespace

std::optional<std::string> FileSha256(const std::string& path, bool (*stopped)(),
                                      std::string* error) {
    const int fd = OpenForReading(path);
    if (fd < 0) {
        *error = std::strerror(errno);
        return std::nullopt;
    }
    Context context(EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        ::close(fd);
        *error = "the digest could not be set up";
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(1u << 20);
    for (;;) {
        if (stopped != nullptr && stopped()) {
            ::close(fd);
            *error = "interrupted before its end";
            return std::nullopt;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        *error = "the digest could not be completed";
        return std::nullopt;
    }
    return Hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

namespace {

// The SHA-256 of `bytes`, as 32 bytes.
std::string Sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) { return Hex(Sha256(bytes)); }

std::string Sha256Base64(std::string_view bytes) {
    const std::string digest = Sha256(bytes);
    const auto length = digest.size();
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int written = EVP_EncodeBlock(
        encoded, reinterpret_cast<const unsigned char*>(digest.data()), static_cast<int>(length));
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
}

}  // namespace cli
