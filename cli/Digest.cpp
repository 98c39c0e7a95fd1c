/*
 * Computes SHA-256 sums of files and of bytes in memory, and gives them as text. FileSha256 feeds
 * one running digest block by block, so memory use does not grow with the file, and it says why it
 * failed through `error`. The in-memory functions share one helper and differ only in how they
 * encode its result.
 */
#include "cli/Digest.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/Text.h"
#include "platform/Crypto.h"
#include "platform/File.h"

namespace cli {

// `stopped` may be null, but `error` must not be: each failure writes to it unchecked. It is left
// untouched on success.
std::optional<std::string> FileSha256(const std::string& path, bool (*stopped)(),
                                      std::string* error) {
    const platform::File file = platform::File::OpenForReading(path);
    if (!file.ok()) {
        *error = file.error();
        return std::nullopt;
    }
    const std::unique_ptr<platform::Digest> digest =
        platform::Digest::Make(platform::HashKind::Sha256);
    if (digest == nullptr) {
        *error = "the digest could not be set up";
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(1u << 20);
    for (std::int64_t at = 0;;) {
        // Asked before each read, so an interruption waits for at most one block of 1 MiB.
        if (stopped != nullptr && stopped()) {
            *error = "interrupted before its end";
            return std::nullopt;
        }
        const std::int64_t got = file.ReadUpTo(at, buffer.data(), buffer.size());
        if (got < 0) {
            *error = std::strerror(errno);
            return std::nullopt;
        }
        // Only 0 means the end of the file. A short read is not an end: `at` advances by what was
        // got and the loop reads on.
        if (got == 0) break;
        // Only `got` bytes are hashed, since the rest of the buffer may hold an earlier block.
        digest->Update(buffer.data(), static_cast<std::size_t>(got));
        at += got;
    }
    unsigned char sum[platform::kMaxDigestSize];
    if (!digest->Finish(sum)) {
        *error = "the digest could not be completed";
        return std::nullopt;
    }
    // `sum` has room for the largest digest, so the length must be cut to SHA-256's 32 bytes.
    return Hex(std::string_view(reinterpret_cast<const char*>(sum),
                                platform::DigestSize(platform::HashKind::Sha256)));
}

namespace {

// The SHA-256 of `bytes`, as 32 bytes; empty when the digest cannot be had.
std::string Sha256(std::string_view bytes) {
    unsigned char sum[platform::kMaxDigestSize];
    if (!platform::HashBytes(platform::HashKind::Sha256, bytes.data(), bytes.size(), sum)) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(sum),
                       platform::DigestSize(platform::HashKind::Sha256));
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) { return Hex(Sha256(bytes)); }

// A failed digest gives an empty string, as the loop then never runs. Otherwise 32 bytes make ten
// full groups and one of two bytes: 44 characters, the last one "=".
std::string Sha256Base64(std::string_view bytes) {
    const std::string sum = Sha256(bytes);
    // Base64 (RFC 4648), padded.
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < sum.size(); i += 3) {
        const std::size_t left = sum.size() - i;
        auto byte = [&](std::size_t k) {
            // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
            // overwrite the other bytes of the group.
            return static_cast<unsigned int>(static_cast<unsigned char>(sum[i + k]));
        };
        // Missing bytes count as zero bits. With 0x4D 0x61 left, the group is 0x4D6100, whose
        // indices 19, 22 and 4 give "TWE" and then one "=".
        const unsigned int group =
            byte(0) << 16 | (left > 1 ? byte(1) << 8 : 0u) | (left > 2 ? byte(2) : 0u);
        encoded += kAlphabet[group >> 18 & 63];
        encoded += kAlphabet[group >> 12 & 63];
        encoded += left > 1 ? kAlphabet[group >> 6 & 63] : '=';
        encoded += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return encoded;
}

}  // namespace cli
