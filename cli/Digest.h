// SHA-256 digests, with the system's cryptographic library (platform/Crypto.h): of an evidence
// file, read read-only from start to end, and of bytes the report holds (for its
// Content-Security-Policy).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cli {

// The lower-case hex SHA-256 of the file at `path`, which is opened as all evidence is
// (platform/File.h: a regular file only, without moving its access time where the system
// allows) and only read. Nothing, with the reason in
// `error`, when it cannot be read or `stopped` answers true before the end.
std::optional<std::string> FileSha256(const std::string& path, bool (*stopped)(),
                                      std::string* error);

// The lower-case hex SHA-256 of `bytes`.
std::string Sha256Hex(std::string_view bytes);

// The SHA-256 of `bytes` in base64, as a Content-Security-Policy hash source names it.
std::string Sha256Base64(std::string_view bytes);

}  // namespace cli
