#include "cli/Digest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/Text.h"
#include "platform/File.h"

namespace cli {

namespace {

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

}  // namespace

std::optional<std::string> FileSha256(const std::string& path, bool (*stopped)(),
                                      std::string* error) {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) {
        *error = file.error();
        return std::nullopt;
    }
    Context context(EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        *error = "the digest could not be set up";
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(1u << 20);
    for (std::int64_t at = 0;;) {
        if (stopped != nullptr && stopped()) {
            *error = "interrupted before its end";
            return std::nullopt;
        }
        const std::int64_t got = file.ReadUpTo(at, buffer.data(), buffer.size());
        if (got < 0) {
            *error = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
        at += got;
    }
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
