// The caller's cipher settings as a request of the page cipher, and the cipher's digests as the
// caller's DBSALVAGE_DIGEST_* codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dbsalvage_stream.h"
#include "recovery/Cipher.h"

// The DBSALVAGE_DIGEST_* of a digest.
std::int32_t DigestCode(CipherDigest digest);

// The request a caller's cipher settings make; nothing, with the reason in `problem`, when they
// are out of range. The key's bytes are copied into memory that is wiped when let go.
std::optional<CipherRequest> RequestOf(const dbsalvage_cipher& cipher, std::string* problem);
